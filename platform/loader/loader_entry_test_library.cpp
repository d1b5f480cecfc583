// A library with an entry, for the loader's tests ("LoaderEntryLib.dll"): each call appends its reason
// to the file that LOADER_ENTRY_LOG names; LOADER_ENTRY_REFUSE makes the attach answer FALSE.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int DllMain(void* /*module*/, unsigned long reason,
                                                              void* /*reserved*/) {
  if (const char* log = std::getenv("LOADER_ENTRY_LOG"); log != nullptr) {
    if (std::FILE* file = std::fopen(log, "a"); file != nullptr) {
      std::fprintf(file, "%lu\n", reason);
      std::fclose(file);
    }
  }
  return reason == 1 && std::getenv("LOADER_ENTRY_REFUSE") != nullptr ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) int LoaderEntryAnswer() {
  return 42;
}
