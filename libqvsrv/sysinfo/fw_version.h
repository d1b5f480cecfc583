// Firmware version values with an optional release date: read from the many texts firmware and the
// management processor produce (dotted numbers, hexadecimal codes, texts with dates in three notations,
// the processor's own version line), printed back in one style, and ordered.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/types.h"

namespace qvsrv {

class FwVersion {
 public:
  static const WCHAR* const DefaultMajorMinorFormat;  // "%d.%02d"
  static const FwVersion NullVersion;                 // a cleared value

  // Formats the parser and the queries install.
  static const WCHAR* const kFormatThreeParts;       // "%d.%d.%d"
  static const WCHAR* const kFormatFourParts;        // "%d.%d.%d.%d"
  static const WCHAR* const kFormatPassBuild;        // "%d.%02d.%d"
  static const WCHAR* const kFormatThreePartsBuild;  // "%d.%d.%d build %d"

  FwVersion() = default;
  // Parses the text; a text that doesn't parse gives the cleared value.
  explicit FwVersion(const char* text);
  explicit FwVersion(const WCHAR* text);
  FwVersion(const FwVersion&) = default;
  FwVersion& operator=(const FwVersion&) = default;
  void CopyFrom(const FwVersion& other) { *this = other; }

  void Clear() { *this = FwVersion(); }
  // The numbers, codes and generation (flags and format stay).
  void ClearVersion();
  void ClearDate();
  bool IsValid() const;

  // Narrow text is converted with the runtime's multibyte rules first; a null text counts as empty.
  bool Parse(const char* text);
  bool Parse(const WCHAR* text);
  bool SetVersion(const WCHAR* text);
  bool SetVersionByte(const WCHAR* text);
  bool SetVersionWord(const WCHAR* text);
  bool SetDate(const WCHAR* text);

  // The system-ROM index: a 16-bit packed date (bits 0-4 day, 5-8 month, 9-15 year - 1992).
  void SetDateFromSysRomIndex(int index);
  int GetSysRomIndex() const;

  std::u16string ToString() const;
  std::u16string ToStringW() const { return ToString(); }
  std::string ToStringA() const;

  static int Compare(const FwVersion& a, const FwVersion& b);
  static int CompareVersion(const FwVersion& a, const FwVersion& b);
  static int CompareDate(const FwVersion& a, const FwVersion& b);
  bool operator<(const FwVersion& other) const { return Compare(*this, other) < 0; }
  bool operator>(const FwVersion& other) const { return Compare(*this, other) > 0; }
  bool operator==(const FwVersion& other) const { return Compare(*this, other) == 0; }

  std::uint32_t versionByte = 0;
  std::uint32_t versionWord = 0;
  std::uint32_t generation = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t revision = 0;
  std::uint32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  bool hasBuild = false;
  bool hasRevision = false;
  bool dateFirst = false;
  const WCHAR* format = DefaultMajorMinorFormat;

 private:
  bool ParseString(std::u16string text);
};

}  // namespace qvsrv
