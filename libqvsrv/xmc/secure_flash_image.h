// Secure flash packages: the file that carries device firmware for flashing through the management
// processor. Image locates the parts of a package held in memory; ImageFile loads one from disk (or a
// signature file followed by a component file). The library checks the structure only: the processor
// verifies the signature of the whole package, signature block included, which is what the flasher
// sends.
//
// Layout (offsets from the header, which follows the optional signature block; little-endian):
//   0     8     magic "QVIMAGE\0"
//   8     1     header major version (must be 1)    9   1   minor version
//   12    16    device type GUID                    28  4   flag word
//   64    32    version text                        96  64  package name
//   160   1024  sub-target block (not interpreted)
//   1184  4     target count n (1..256)             1188 16n target GUIDs
//   +16n  4     instruction length m                then m instruction bytes, then the payload
//
// Signature block: the begin marker line, the fingerprint, the end marker line (each marker line may end
// in CR, LF or both), then any number of PEM certificates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "libqvsrv/sysinfo/fw_version.h"
#include "libqvsrv/util/file_data.h"
#include "platform/base/types.h"

namespace XMC::SecureFlash {

struct PKG_HEADER_1_1 {
  char magic[8];
  BYTE majorVersion;
  BYTE minorVersion;
  BYTE reserved1[2];
  GUID deviceType;
  DWORD flags;
  BYTE reserved2[32];
  char version[32];
  char name[64];
};
static_assert(sizeof(PKG_HEADER_1_1) == 160);
static_assert(offsetof(PKG_HEADER_1_1, deviceType) == 12);
static_assert(offsetof(PKG_HEADER_1_1, flags) == 28);
static_assert(offsetof(PKG_HEADER_1_1, version) == 64);
static_assert(offsetof(PKG_HEADER_1_1, name) == 96);

using PKG_FLAGS = DWORD;
struct PKG_SUB_TARGET {
  BYTE data[1024];
};
struct PKG_TARGETS {
  DWORD count;
  GUID targets[1];
};
struct PKG_INSTRUCTIONS {
  DWORD length;
  BYTE data[1];
};

constexpr char kMagic[8] = {'Q', 'V', 'I', 'M', 'A', 'G', 'E', 0};
constexpr std::size_t kHeaderSize = 160;
constexpr std::size_t kSubTargetSize = 1024;
constexpr std::uint32_t kMaxTargets = 256;
inline constexpr char kSignatureBegin[] = "--=</Begin QV Signed File Fingerprint\\>=--";
inline constexpr char kSignatureEnd[] = "--=</End QV Signed File Fingerprint\\>=--";
inline constexpr char kCertificateBegin[] = "-----BEGIN CERTIFICATE-----";
inline constexpr char kCertificateEnd[] = "-----END CERTIFICATE-----";

class Image {
 public:
  Image() = default;
  explicit Image(const qvsrv::BinaryFileData& data) { Parse(data); }
  Image(const void* data, int size) { Parse(data, size); }

  // False (every field cleared) when the bytes are no package.
  bool Parse(const qvsrv::BinaryFileData& data);
  bool Parse(const void* data, int size);

  bool IsValid() const { return header_ != nullptr; }
  bool IsFlagSet(DWORD mask) const { return header_ != nullptr && (GetFlagBits() & mask) != 0; }

  const BYTE* GetImageData() const { return data_; }
  int GetImageSize() const { return size_; }
  const PKG_HEADER_1_1* GetHeader() const { return header_; }
  const PKG_SUB_TARGET* GetSubTarget() const { return subTarget_; }
  const PKG_INSTRUCTIONS* GetInstructions() const { return instructions_; }
  const BYTE* GetPayloadBuffer() const { return payload_; }
  int GetPayloadSize() const { return payloadSize_; }
  const BYTE* GetSignature() const { return signature_; }
  int GetSignatureSize() const { return signatureSize_; }

  std::string GetName() const;
  std::string GetVersionString() const;
  qvsrv::FwVersion GetVersion() const;
  const PKG_FLAGS* GetFlags() const;
  DWORD GetFlagBits() const;
  const GUID* GetDeviceType() const;
  std::uint32_t GetTargetCount() const;
  const BYTE* GetTargets() const { return targets_; }
  // GUID number index for 0 <= index < count, else null.
  const GUID* GetTarget(int index) const;

 private:
  bool Fail(const WCHAR* line);
  bool Fail(const WCHAR* line, int a, int b);
  void Reset();

  const BYTE* data_ = nullptr;
  int size_ = 0;
  const BYTE* signature_ = nullptr;
  const PKG_HEADER_1_1* header_ = nullptr;
  const PKG_SUB_TARGET* subTarget_ = nullptr;
  const BYTE* targets_ = nullptr;  // the count, then the GUIDs
  const PKG_INSTRUCTIONS* instructions_ = nullptr;
  const BYTE* payload_ = nullptr;
  int signatureSize_ = 0;
  int payloadSize_ = 0;
};

class ImageFile {
 public:
  bool Load(const WCHAR* path);
  bool Load(const WCHAR* signaturePath, const WCHAR* componentPath);
  const Image& GetImage() const { return image_; }
  Image& GetImage() { return image_; }

 private:
  qvsrv::BinaryFileData data_;
  Image image_;
};

}  // namespace XMC::SecureFlash
