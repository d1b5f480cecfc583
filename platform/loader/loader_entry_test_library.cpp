// A library with an entry, for the loader's tests ("LoaderEntryLib.dll"): each call appends its reason
// to the file that LOADER_ENTRY_LOG names; LOADER_ENTRY_REFUSE makes the attach answer FALSE;
// LOADER_ENTRY_DELAY_MS makes the attach take that long, and then log "attached".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void Log(const char* line) {
  if (const char* log = std::getenv("LOADER_ENTRY_LOG"); log != nullptr) {
    if (std::FILE* file = std::fopen(log, "a"); file != nullptr) {
      std::fprintf(file, "%s\n", line);
      std::fclose(file);
    }
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int DllMain(void* /*module*/, unsigned long reason,
                                                              void* /*reserved*/) {
  Log(std::to_string(reason).c_str());
  if (reason != 1) return 1;
  if (const char* delay = std::getenv("LOADER_ENTRY_DELAY_MS"); delay != nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    Log("attached");
  }
  return std::getenv("LOADER_ENTRY_REFUSE") != nullptr ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) int LoaderEntryAnswer() {
  return 42;
}
