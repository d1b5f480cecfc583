/*
 * Finds the parts of a flash package in a buffer and records where they are, without copying them.
 * An optional signature block with certificates comes first, then a header, sub-target, target
 * list, instructions and payload; Parse walks them with one offset and checks each size against
 * what is left. An Image therefore points into memory owned by someone else and is good only as
 * long as that memory is unchanged. ImageFile keeps the file data and the Image together and
 * parses after each successful load.
 */
#include "libqvsrv/xmc/secure_flash_image.h"

#include <cstddef>
#include <cstring>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/util/text.h"

namespace XMC::SecureFlash {
namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;
using qvsrv::kLogInfo;

// Copies because the package's numbers can lie at any address; the bytes are taken in the host's
// order.
std::uint32_t LoadU32(const BYTE* p) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

// The length is tested first so that the comparison cannot read past the bytes left.
bool StartsWith(const BYTE* p, std::size_t left, const char* text) {
  const std::size_t n = std::strlen(text);
  return left >= n && std::memcmp(p, text, n) == 0;
}

// Searches forward one byte at a time for `text`; the position just after it, or npos.
std::size_t FindAfter(const BYTE* data, std::size_t from, std::size_t size, const char* text) {
  const std::size_t n = std::strlen(text);
  for (std::size_t at = from; at + n <= size; ++at)
    if (std::memcmp(data + at, text, n) == 0) return at + n;
  return static_cast<std::size_t>(-1);
}

// Skips one line end at most, whether CR, LF or CR LF, and nothing if there is none: of two CR LF
// pairs the second stays.
std::size_t SkipLineEnd(const BYTE* data, std::size_t at, std::size_t size) {
  if (at < size && data[at] == '\r') ++at;
  if (at < size && data[at] == '\n') ++at;
  return at;
}

// A fixed field's text up to its first NUL.
std::string FieldText(const char* field, std::size_t size) {
  const void* end = std::memchr(field, 0, size);
  return std::string(field,
                     end == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(end) - field));
}

// The header sits wherever the signature block ends: its fields are reached by byte offsets and GUIDs
// copied, never through a member access that assumes alignment.
const char* HeaderField(const PKG_HEADER_1_1* header, std::size_t offset) {
  return reinterpret_cast<const char*>(header) + offset;
}

GUID LoadGuid(const void* p) {
  GUID guid;
  std::memcpy(&guid, p, sizeof guid);
  return guid;
}

}  // namespace

void Image::Reset() {
  *this = Image();
}

// Returns false in each case so that Parse can return it directly. The reset drops whatever was
// recorded so far, so a failed parse leaves an empty image.
bool Image::Fail(const WCHAR* line) {
  DebugLine(kLogFailure, line);
  Reset();
  return false;
}

bool Image::Fail(const WCHAR* line, int a, int b) {
  DebugLine(kLogFailure, line, a, b);
  Reset();
  return false;
}

// The image keeps pointing into data, which must outlive it and must not be reloaded meanwhile.
bool Image::Parse(const qvsrv::BinaryFileData& data) {
  return Parse(data.Data(), static_cast<int>(data.Length()));
}

// Throughout, the offset stays at or below total, so total - at cannot wrap. The header, list and
// payload pointers are set only after the last check has passed.
bool Image::Parse(const void* buffer, int size) {
  Reset();
  if (buffer == nullptr || size < 0) return Fail(u"SecureFlash: Can't locate package header\n");
  data_ = static_cast<const BYTE*>(buffer);
  size_ = size;
  DebugLine(kLogInfo, u"SecureFlash: Image size = %d bytes\n", size);
  const auto total = static_cast<std::size_t>(size);
  std::size_t at = 0;

  // Without the opening marker the package is taken as unsigned and the header is expected at
  // offset 0.
  if (total > std::strlen(kSignatureBegin) && StartsWith(data_, total, kSignatureBegin)) {
    signature_ = data_;
    at = FindAfter(data_, std::strlen(kSignatureBegin), total, kSignatureEnd);
    if (at == static_cast<std::size_t>(-1)) return Fail(u"SecureFlash: Can't find signature end marker\n");
    at = SkipLineEnd(data_, at, total);
    // Takes any number of certificates, including none, as long as they follow one another
    // directly.
    while (total - at >= std::strlen(kCertificateBegin) + 1 &&
           StartsWith(data_ + at, total - at, kCertificateBegin)) {
      at = FindAfter(data_, at + std::strlen(kCertificateBegin), total, kCertificateEnd);
      if (at == static_cast<std::size_t>(-1))
        return Fail(u"SecureFlash: Can't find certificate end marker\n");
      at = SkipLineEnd(data_, at, total);
    }
    // Covers the certificates and skipped line ends too, so it is also the header's offset.
    signatureSize_ = static_cast<int>(at);
  }

  if (total - at < kHeaderSize || std::memcmp(data_ + at, kMagic, sizeof(kMagic)) != 0)
    return Fail(u"SecureFlash: Can't locate package header\n");
  // Only the first version byte is restricted; the second is just printed. Both are within the
  // header size checked above.
  if (data_[at + 8] != 1)
    return Fail(u"SecureFlash: Invalid header version (%d.%d)\n", data_[at + 8], data_[at + 9]);
  const std::size_t header_at = at;
  at += kHeaderSize;
  if (total - at < kSubTargetSize) return Fail(u"SecureFlash: Can't locate Sub-Target info\n");
  const std::size_t sub_target_at = at;
  at += kSubTargetSize;
  if (total - at < 4) return Fail(u"SecureFlash: Can't locate target list\n");
  const std::uint32_t count = LoadU32(data_ + at);
  if (count == 0 || count > kMaxTargets) {
    DebugLine(kLogFailure, u"SecureFlash: Invalid target count (%lu)\n", count);
    Reset();
    return false;
  }
  // A 4-byte count and 16 bytes for each GUID: 3 targets take 52 bytes.
  const std::size_t list_size = 4 + 16 * static_cast<std::size_t>(count);
  if (list_size > total - at)
    return Fail(u"SecureFlash: TargetListSize > ImageSize (%d > %d)\n", static_cast<int>(list_size),
                static_cast<int>(total - at));
  const std::size_t targets_at = at;
  at += list_size;
  if (total - at < 4) return Fail(u"SecureFlash: Can't locate instructions\n");
  const std::uint32_t instructions = LoadU32(data_ + at);
  // Compares by subtraction, because adding 4 to a size near the 32-bit limit could wrap. The
  // check above guarantees at least 4 bytes left.
  if (instructions > total - at - 4)
    return Fail(u"SecureFlash: InstructionsSize > ImageSize (%d > %d)\n", static_cast<int>(instructions),
                static_cast<int>(total - at - 4));
  const std::size_t instructions_at = at;
  at += 4 + instructions;

  header_ = reinterpret_cast<const PKG_HEADER_1_1*>(data_ + header_at);
  subTarget_ = reinterpret_cast<const PKG_SUB_TARGET*>(data_ + sub_target_at);
  // Points at the count, not at the first GUID, which is why GetTarget adds 4.
  targets_ = data_ + targets_at;
  instructions_ = reinterpret_cast<const PKG_INSTRUCTIONS*>(data_ + instructions_at);
  payload_ = data_ + at;
  // May be 0: a package that ends after its instructions is accepted.
  payloadSize_ = static_cast<int>(total - at);
  DebugLine(kLogInfo, u"SecureFlash: Payload size = %d bytes\n", payloadSize_);
  if (_DebugPrintEnabled(kLogInfo)) {
    DebugLine(kLogInfo, u"SecureFlash: Device ID = %s\n",
              qvsrv::GUIDtoCStrW(LoadGuid(GetDeviceType()), true).c_str());
    for (std::uint32_t i = 0; i < count; ++i)
      DebugLine(kLogInfo, u"SecureFlash: Target %02d = %s\n", static_cast<int>(i + 1),
                qvsrv::GUIDtoCStrW(LoadGuid(GetTarget(static_cast<int>(i))), true).c_str());
  }
  return true;
}

std::string Image::GetName() const {
  return header_ == nullptr
             ? std::string()
             : FieldText(HeaderField(header_, offsetof(PKG_HEADER_1_1, name)), sizeof(header_->name));
}

std::string Image::GetVersionString() const {
  return header_ == nullptr
             ? std::string()
             : FieldText(HeaderField(header_, offsetof(PKG_HEADER_1_1, version)), sizeof(header_->version));
}

qvsrv::FwVersion Image::GetVersion() const {
  return qvsrv::FwVersion(GetVersionString().c_str());
}

// The pointer may be unaligned; GetFlagBits returns the same field as a copied number.
const PKG_FLAGS* Image::GetFlags() const {
  return header_ == nullptr
             ? nullptr
             : reinterpret_cast<const PKG_FLAGS*>(HeaderField(header_, offsetof(PKG_HEADER_1_1, flags)));
}

DWORD Image::GetFlagBits() const {
  if (header_ == nullptr) return 0;
  return LoadU32(reinterpret_cast<const BYTE*>(header_) + offsetof(PKG_HEADER_1_1, flags));
}

const GUID* Image::GetDeviceType() const {
  return header_ == nullptr
             ? nullptr
             : reinterpret_cast<const GUID*>(HeaderField(header_, offsetof(PKG_HEADER_1_1, deviceType)));
}

std::uint32_t Image::GetTargetCount() const {
  return targets_ == nullptr ? 0 : LoadU32(targets_);
}

// Index is zero-based, while the log above counts from 1. Index 2 lies at byte 4 + 32 = 36 of the
// list; an index out of range gives null. The GUID may be unaligned, so copy it before use.
const GUID* Image::GetTarget(int index) const {
  if (targets_ == nullptr || index < 0 || static_cast<std::uint32_t>(index) >= GetTargetCount())
    return nullptr;
  return reinterpret_cast<const GUID*>(targets_ + 4 + 16 * static_cast<std::size_t>(index));
}

bool ImageFile::Load(const WCHAR* path) {
  if (!data_.Load(path)) {
    DebugLine(kLogFailure, u"SecureFlash: Can't load: %s\n", path);
    // The old image pointed into data_, which the failed load may have changed.
    image_ = Image();
    return false;
  }
  DebugLine(kLogInfo, u"SecureFlash: Image file = %s\n", path);
  return image_.Parse(data_);
}

// Clears the image before data_ is touched, so each failing exit leaves it empty. The signature
// file must be loaded first, since Parse looks for a signature only at the start of the joined
// data.
bool ImageFile::Load(const WCHAR* signaturePath, const WCHAR* componentPath) {
  image_ = Image();
  if (!data_.Load(signaturePath)) {
    DebugLine(kLogFailure, u"SecureFlash: Can't load: %s\n", signaturePath);
    return false;
  }
  if (!data_.LoadAndAppend(componentPath)) {
    DebugLine(kLogFailure, u"SecureFlash: Can't load: %s\n", componentPath);
    return false;
  }
  DebugLine(kLogInfo, u"SecureFlash: Component file = %s\n", componentPath);
  DebugLine(kLogInfo, u"SecureFlash: Signature file = %s\n", signaturePath);
  return image_.Parse(data_);
}

}  // namespace XMC::SecureFlash
