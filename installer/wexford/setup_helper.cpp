#include "installer/wexford/setup_helper.h"

#include <cstdarg>
#include <string>

#include "common/regkey.h"
#include "installer/pimlet/services.h"
#include "installer/wexford/ksb_log.h"
#include "platform/base/environment.h"
#include "platform/crt/crt.h"
#include "platform/window/message_box.h"

namespace {

std::string Fill(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = crt::FormatV(format, args);
  va_end(args);
  return text;
}

// "mkdir %s" with the path filled in (an existing folder is no error).
void MakeFolder(const std::string& path) {
  crt::system(Fill(kMkdirCommand, path.c_str()).c_str());
}

// Yes: the SNMP feature when its service is missing, then `ksb` on automatic start, and both started.
void EnableBridge() {
  if (crt::system(kQuerySnmpCommand) != 0) {
    crt::system(kEnableSnmpCommand);
    crt::system(kEnableSnmpToolsCommand);
  }
  crt::system(kKsbAutoStartCommand);
  pimlet::StartServiceAndWait("ksb");
  pimlet::StartServiceAndWait("snmp");
}

// No: `ksb` stopped and disabled.
void DisableBridge() {
  pimlet::StopServiceAndWait("ksb");
  crt::system(kKsbDisableCommand);
}

}  // namespace

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  bool dialog_shown = false;
  {
    RegKey key(kMainServiceKey, KEY_ALL_ACCESS);
    DWORD interactive = 0;
    if (key.Create(REG_OPTION_NON_VOLATILE) && key.GetValue(kInteractiveModeValue, interactive)) {
      if (interactive != 0) {
        dialog_shown = true;
        if (MessageBoxW(nullptr, kKsbDialogText, kKsbDialogCaption, kKsbDialogFlags) == IDYES)
          EnableBridge();
        else
          DisableBridge();
      }
      key.DeleteValue(kInteractiveModeValue);
    }
  }  // the key is closed here

  char drive[256];
  const DWORD length = ExpandEnvironmentStringsA("%SystemDrive%", drive, sizeof drive);
  if (length == 0 || length > sizeof drive) return 0;
  const std::string folder = std::string(drive) + kKsbLogFolder;
  MakeFolder(folder);
  MakeFolder(folder + kKsbLogSubfolder);
  WriteKsbLog(folder + kKsbLogSubfolder, dialog_shown);
  return 0;
}
