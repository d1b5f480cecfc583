// A second process for the shared-section tests: loads "SectionTestLib.dll" and works on its section.
//   section_peer read OFFSET          prints the byte at OFFSET
//   section_peer write OFFSET VALUE   stores VALUE at OFFSET
//   section_peer hold OFFSET VALUE    stores VALUE, prints "ready" and keeps the library until killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/loader/loader.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: section_peer read|write|hold OFFSET [VALUE]\n");
    return 2;
  }
  HMODULE library = LoadLibraryA("SectionTestLib.dll");
  if (library == nullptr) {
    std::fprintf(stderr, "section_peer: SectionTestLib.dll: error %u\n", GetLastError());
    return 1;
  }
  auto data = winhost::ProcAs<BYTE* (*)()>(GetProcAddress(library, "SectionTestData"));
  const long offset = std::strtol(argv[2], nullptr, 10);
  if (data == nullptr || offset < 0 || offset >= 64) return 1;
  if (std::strcmp(argv[1], "read") == 0) {
    std::printf("%u\n", data()[offset]);
  } else if (argc == 4) {
    data()[offset] = static_cast<BYTE>(std::strtol(argv[3], nullptr, 10));
    if (std::strcmp(argv[1], "hold") == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
      for (;;)
        pause();
    }
  }
  FreeLibrary(library);
  return 0;
}
