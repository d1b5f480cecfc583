// libFuzzer target: a PE image on the host's drives, as the version-resource calls read it (headers,
// section table, resource directories, the VS_VERSIONINFO tree and its values). The image's resource,
// when one is found, lies inside the input; every query of the block stays inside the block and a text
// it hands out ends inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "platform/files/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<BYTE> image(data, data + size);  // exactly the input: reads past it are caught
  DWORD error = 0;
  const std::optional<std::vector<BYTE>> resource = winhost::files::VersionResourceOfImage(image, &error);
  if (!resource) {
    if (error == 0) std::abort();
    return 0;
  }
  if (resource->size() > size || resource->size() < 6) std::abort();
  std::vector<BYTE> block = winhost::files::VersionBlockOf(*resource);
  const BYTE* begin = block.data();
  const BYTE* end = block.data() + block.size();
  for (const char* query :
       {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904B0\\CompanyName",
        "\\StringFileInfo\\040904E4\\FileDescription", "\\StringFileInfo\\04090000\\ProductName",
        "\\StringFileInfo", "\\StringFileInfo\\040904B0", "\\\\x\\\\"}) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), query, &value, &length)) continue;
    const BYTE* at = static_cast<const BYTE*>(value);
    if (at < begin || at > end) std::abort();
    if (std::strstr(query, "StringFileInfo\\0409") != nullptr) {
      if (std::memchr(at, 0, static_cast<std::size_t>(end - at)) == nullptr) std::abort();
    } else if (static_cast<std::size_t>(end - at) < length) {
      std::abort();
    }
  }
  return 0;
}
