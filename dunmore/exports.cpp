// The library's exports, as the host agent calls them ("dunmore.dll", libdunmore.so); everything else of
// the library is local to it (exports.map).
#include "dunmore/sub_service.h"
#include "platform/loader/loader.h"

#define DUNMORE_EXPORT extern "C" __attribute__((visibility("default")))

// 1 start (`argument` points to the host agent's open service key), 2 collect, 3 pause, 4 stop, 5 ping;
// any other command does nothing and answers 0.
DUNMORE_EXPORT DWORD SubServiceControl(WORD command, void* argument) {
  return dunmore::SubServiceControl(command, argument);
}

// A SET item of the host agent: 0 done, 2 refused or failed, 3 the agent is not collecting.
DUNMORE_EXPORT DWORD SubServiceSetData(DWORD item, ULONGLONG reserved, AsnAny* value) {
  return dunmore::SubServiceSetData(item, reserved, value);
}

// The user trap text of any process of the host: 0 or a Windows error code.
DUNMORE_EXPORT DWORD sendKpzUserTrap(const char* text) {
  return dunmore::SendUserTrap(text);
}

// At unload a running worker is stopped and awaited: its code goes with the library.
DUNMORE_EXPORT BOOL DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_DETACH) dunmore::DetachHostAgent();
  return TRUE;
}
