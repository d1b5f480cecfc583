// libqvsrv's secure flash package parser on buffers of any bytes: Image::Parse never reads past the
// buffer; a package it accepts has its parts in order inside the buffer, every target inside the list,
// and texts that end inside their fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "libqvsrv/xmc/secure_flash_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 24)) return 0;
  // An exact-size copy, so that a read past the end is caught.
  std::vector<std::uint8_t> bytes(data, data + size);
  const std::uint8_t* begin = bytes.empty() ? nullptr : bytes.data();
  XMC::SecureFlash::Image image;
  const bool ok = image.Parse(begin, static_cast<int>(size));
  if (!ok) {
    if (image.IsValid() || image.GetImageSize() != 0 || image.GetPayloadBuffer() != nullptr) std::abort();
    return 0;
  }
  auto inside = [&](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return b >= begin && b + n <= begin + size;
  };
  if (!inside(image.GetHeader(), XMC::SecureFlash::kHeaderSize)) std::abort();
  if (!inside(image.GetSubTarget(), XMC::SecureFlash::kSubTargetSize)) std::abort();
  if (!inside(image.GetPayloadBuffer(), static_cast<std::size_t>(image.GetPayloadSize()))) std::abort();
  const std::uint32_t count = image.GetTargetCount();
  if (count == 0 || count > XMC::SecureFlash::kMaxTargets) std::abort();
  for (std::uint32_t i = 0; i < count; ++i)
    if (!inside(image.GetTarget(static_cast<int>(i)), 16)) std::abort();
  if (image.GetTarget(static_cast<int>(count)) != nullptr) std::abort();
  if (image.GetSignature() != nullptr &&
      !inside(image.GetSignature(), static_cast<std::size_t>(image.GetSignatureSize())))
    std::abort();
  if (image.GetName().size() > 64 || image.GetVersionString().size() > 32) std::abort();
  (void)image.GetVersion().ToString();
  return 0;
}
