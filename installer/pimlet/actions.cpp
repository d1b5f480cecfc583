// The custom actions (actions.h).
#include "installer/pimlet/actions.h"

#include <string>
#include <vector>

#include "common/regkey.h"
#include "installer/pimlet/host_checks.h"
#include "installer/pimlet/manifest.h"
#include "installer/pimlet/registry_cleanup.h"
#include "installer/pimlet/services.h"
#include "installer/pimlet/text.h"

namespace pimlet {
namespace {

// Carries out the package's install and uninstall steps on the registry, the services and the
// command-line tools. The actions share no variables: what one leaves for later lies in the
// registry, such as InteractiveMode under this key, or in a session property. Steps run in a fixed
// order and mostly go on after one fails; PreInstall, PreUninstall and PostUninstall return
// success whatever happened.
constexpr char16_t kMainServiceKey[] = u"System\\CurrentControlSet\\Services\\qvetlr";
constexpr char16_t kInteractiveMode[] = u"InteractiveMode";
constexpr char16_t kServerLevelsKey[] =
    u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Server\\ServerLevels";
constexpr char16_t kServerManagerKey[] = u"HKLM:SOFTWARE\\Microsoft\\ServerManager";
constexpr char16_t kOemExtensionValue[] = u"OemExtensionXmlFilePath";
// Kept with %SystemRoot% unexpanded, because PostUninstall compares it as plain text: a value
// spelled with the real folder does not match and stays.
constexpr char16_t kOemExtensionPath[] = u"%SystemRoot%\\system32\\Marlowe-Pendrel\\OOBE\\qv.xml";
constexpr char16_t kManifest[] = u"\\OEM\\TLR\\Service\\tlrevents.man";
constexpr char16_t kOldManifest[] = u"\\Marlowe-Pendrel\\TLR\\Service\\qvktlrevents.man";
constexpr char16_t kControlPanelFolder[] = u"\\OEM\\tlr\\cpl";
constexpr char16_t kMibStoreTree[] = u"System\\CurrentControlSet\\Services\\KSB\\MibStore";
constexpr const char16_t* kVolatileTrees[] = {u"SYSTEM\\QVTLRStorage", u"SYSTEM\\QVTLRNetwork",
                                              u"SYSTEM\\QVTLRRDQ", u"SYSTEM\\QVTLRHOST"};

struct ServiceEntry {
  const char16_t* name;
  const char16_t* display_name;
  const char16_t* image;  // under the expanded %ProgramFiles%
  const char16_t* description;
};

constexpr ServiceEntry kServices[] = {
    {u"tlr", u"Tallyr", u"\\OEM\\TLR\\service\\tlr.exe",
     u"Provides out of band management system with OS-level Tallory information and Reddaq events."},
    {u"ksb", u"Kessbar Service", u"\\OEM\\TLR\\service\\ksb.exe",
     u"Provides OS-level inband and out of band Tallory information and Reddaq events."},
};

// Called by DepCheck (0 when no driver is found) and PreInstall; the later call overwrites the
// earlier value.
void WriteInteractiveMode(DWORD value) {
  RegKey key(kMainServiceKey, MAXIMUM_ALLOWED);
  key.SetValue(kInteractiveMode, value);
}

// A blank and the double-quoted path: `folder` expanded + `tail`, or an empty quoted operand when the
// expansion fails.
std::u16string QuotedOperand(const char16_t* folder, const char16_t* tail, std::u16string* path) {
  std::u16string expanded;
  if (!ExpandEnvironment(folder, &expanded)) {
    // The cleared path is how callers learn of the failure; the returned operand alone still makes
    // a well-formed command.
    path->clear();
    return u" \"\"";
  }
  *path = expanded + tail;
  // The leading blank lets callers append this straight to a command, and the quotes keep a folder
  // such as "Program Files" one operand.
  return u" \"" + *path + u"\"";
}

bool IsServerCore() {
  RegKey levels(kServerLevelsKey, MAXIMUM_ALLOWED);
  const auto level = [&](const char16_t* name) {
    DWORD value = 0;
    // A level that can't be read counts as 0, so a machine without these values is not taken for
    // Server Core.
    return levels.GetValue(name, value) ? value : 0u;
  };
  const DWORD core = level(u"ServerCore");
  level(u"ServerCoreExtended");
  const DWORD gui_management = level(u"Server-Gui-Mgmt");
  const DWORD gui_shell = level(u"Server-Gui-Shell");
  // ServerCore alone is not enough: with ServerCore 1 and Server-Gui-Shell 1 the graphical shell
  // is there, and the answer is false.
  return core == 1 && gui_management == 0 && gui_shell == 0;
}

// A decimal number with optional blanks around it and an optional sign.
bool ParseDecimal(const std::u16string& text, int* value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const std::size_t digits_start = i;
  long long number = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    number = number * 10 + (text[i++] - u'0');
    // Tested after each digit, so the 64-bit number can't overflow however long the text is.
    // 2147483647 passes; 2147483648 is refused, with a minus sign too.
    if (number > 0x7FFFFFFF) return false;
  }
  // Refuses empty text, blanks alone and a bare sign.
  if (i == digits_start) return false;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
    ++i;
  // Anything left after the trailing blanks refuses the whole text, as in "2x" or "2 3".
  if (i != text.size()) return false;
  *value = static_cast<int>(negative ? -number : number);
  return true;
}

}  // namespace

UINT GetUILevel(MSIHANDLE session, int* level) {
  WCHAR empty[1] = {u'\0'};
  DWORD length = 0;
  // With no room given, this call only asks for the length. A property with text answers
  // ERROR_MORE_DATA; an unset one succeeds, leaves the text empty and so fails in ParseDecimal.
  UINT rc = MsiGetPropertyW(session, u"UILevel", empty, &length);
  std::u16string text;
  if (rc == ERROR_MORE_DATA) {
    std::vector<WCHAR> buffer(static_cast<std::size_t>(length) + 1);
    // The length reported excludes the terminating zero, but the size passed in must include it:
    // for "2" that is 1 and then 2.
    DWORD size = length + 1;
    rc = MsiGetPropertyW(session, u"UILevel", buffer.data(), &size);
    if (rc != ERROR_SUCCESS) return ERROR_INSTALL_FAILURE;
    text.assign(buffer.data());
  } else if (rc != ERROR_SUCCESS) {
    return ERROR_INSTALL_FAILURE;
  }
  return ParseDecimal(text, level) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

UINT DepCheck(MSIHANDLE session) {
  // The driver is reached as XMCMPC or, where that is absent, as the shared-ring adapter KpzCiAO0.
  if (IsDevicePresent(u"XMCMPC") || IsDevicePresent(u"KpzCiAO0")) {
    MsiSetPropertyW(session, u"MPCDRIVER", u"YES");
    return ERROR_SUCCESS;
  }
  WriteInteractiveMode(0);
  MsiSetPropertyW(session, u"MPCDRIVER", u"NO");
  return kNoChannelDriver;
}

UINT PreInstall(MSIHANDLE session) {
  int level = 0;
  // An unreadable level leaves InteractiveMode as it was and does not stop the installation.
  if (GetUILevel(session, &level) != ERROR_SUCCESS) return ERROR_SUCCESS;
  WriteInteractiveMode(level == 2 ? 0 : 1);
  return ERROR_SUCCESS;
}

UINT PostInstall(MSIHANDLE) {
  bool created = true;
  for (const ServiceEntry& service : kServices) {
    // Only a result of 1 counts as success; a failure is remembered for the return value while the
    // loop goes on.
    if (CreateServiceIfMissing(service.name, service.image, service.display_name, service.description) != 1)
      created = false;
  }

  std::u16string manifest;
  const std::u16string operand = QuotedOperand(u"%ProgramFiles%", kManifest, &manifest);
  if (!manifest.empty()) {
    // Keeps the trailing backslash, so the image name can be appended directly.
    const std::u16string directory = manifest.substr(0, manifest.find_last_of(u'\\') + 1);
    // Must come before the import below, which registers the image path that the manifest holds at
    // that moment.
    RewriteManifest(manifest, directory + u"tlr.exe");
  }
  // Removes an earlier registration first, so that the import also takes effect on a repeated
  // installation.
  RunCommand(u"wevtutil um" + operand);
  RunCommand(u"wevtutil im" + operand);

  StopServiceAndWait("ksb");
  RunCommand(u"sc config ksb start=disabled");

  if (IsServerCore()) {
    std::u16string folder;
    const std::u16string quoted = QuotedOperand(u"%ProgramFiles%", kControlPanelFolder, &folder);
    // The test keeps a recursive, unprompted delete from running when the folder could not be
    // expanded.
    if (!folder.empty()) RunCommand(u"rmdir /S /Q" + quoted);
  }
  return created ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

UINT PreUninstall(MSIHANDLE) {
  struct Manifest {
    const char16_t* folder;
    const char16_t* tail;
  };
  constexpr Manifest kManifests[] = {{u"%ProgramFiles%", kManifest},
                                     {u"%ProgramFiles%", kOldManifest},
                                     {u"%ProgramFiles(x86)%", kOldManifest}};
  for (const Manifest& m : kManifests) {
    std::u16string path;
    RunCommand(u"wevtutil um" + QuotedOperand(m.folder, m.tail, &path));
  }
  StopAndDeleteService(u"ksb");
  // Asked before the stop, since afterwards the process would be gone and the service would never
  // be started again.
  const bool snmp_ran = IsProcessRunning(u"snmp.exe");
  StopServiceAndWait("SNMP");
  RemoveSnmpAgentRegistration();
  if (snmp_ran) StartServiceAndWait("SNMP");
  StopAndDeleteService(u"tlr");
  return ERROR_SUCCESS;
}

UINT PostUninstall(MSIHANDLE) {
  {
    RegKey server_manager(kServerManagerKey, MAXIMUM_ALLOWED);
    std::u16string path;
    if (server_manager.GetValue(kOemExtensionValue, path) && path == kOemExtensionPath)
      server_manager.DeleteValue(kOemExtensionValue);
  }
  for (const char16_t* tree : kVolatileTrees)
    DeleteRegistryTreeWithRetry(HKEY_LOCAL_MACHINE, tree);
  // tlr writes the MIB store until it has stopped, which PreUninstall only asked for after deleting it.
  DeleteRegistryTreeWithRetry(HKEY_LOCAL_MACHINE, kMibStoreTree);
  return ERROR_SUCCESS;
}

}  // namespace pimlet
