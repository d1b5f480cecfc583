// A library with a shared data section, for the loader's tests: loaded as "SectionTestLib.dll".
#include "platform/loader/shared_section.h"

namespace {

winhost::SharedSection g_section("SectionTestLib", "shared", 64);

}  // namespace

extern "C" __attribute__((visibility("default"))) BYTE* SectionTestData() {
  return g_section.Data();
}
