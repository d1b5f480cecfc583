// pimlet.dll's exports: the custom actions and the library entry.
#include "installer/pimlet/actions.h"
#include "platform/loader/loader.h"

// C linkage keeps the exported names unmangled, so the installer can find an action by its plain
// name, and default visibility exports them even when the build hides symbols.
#define PIMLET_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HINSTANCE g_module = nullptr;

}  // namespace

PIMLET_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = module;
  return TRUE;
}

// The qualified call is needed: inside this function a plain DepCheck would name the export itself
// and recurse. The same holds for the other actions.
PIMLET_EXPORT UINT DepCheck(MSIHANDLE session) {
  return pimlet::DepCheck(session);
}

PIMLET_EXPORT UINT PreInstall(MSIHANDLE session) {
  return pimlet::PreInstall(session);
}

PIMLET_EXPORT UINT PostInstall(MSIHANDLE session) {
  return pimlet::PostInstall(session);
}

PIMLET_EXPORT UINT PreUninstall(MSIHANDLE session) {
  return pimlet::PreUninstall(session);
}

PIMLET_EXPORT UINT PostUninstall(MSIHANDLE session) {
  return pimlet::PostUninstall(session);
}
