// A library's entry, called by the loader when the library is loaded first and before it is unloaded.
#include "platform/loader/dll_entry.h"

#include <dlfcn.h>

namespace winhost {

bool CallDllEntry(void* handle, DWORD reason) {
  void* symbol = dlsym(handle, kDllEntryExport);
  if (symbol == nullptr) return true;
  auto entry = reinterpret_cast<DllEntryPoint>(symbol);
  return entry(static_cast<HMODULE>(handle), reason, nullptr) != FALSE;
}

}  // namespace winhost
