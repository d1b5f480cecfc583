// wexford, the setup helper the installation runs after its custom actions: decides whether the SNMP
// bridge service `ksb` is enabled. An interactive installation (the InteractiveMode value the custom
// actions left under the main service's key) asks the user; Yes enables the Windows SNMP feature when
// the SNMP service is missing and starts `ksb` and SNMP, No leaves `ksb` stopped and disabled. A silent
// installation asks nothing. Either way the value is deleted and the log "KSBLog.log" under
// "%SystemDrive%\KpzSystem\log" says in one line how the helper ran.
#pragma once

#include "platform/base/types.h"

// The dialog: Yes/No, No the default, without owner window.
inline constexpr char16_t kKsbDialogCaption[] = u"KSB (Kessbar) Option";
inline constexpr char16_t kKsbDialogText[] =
    u"Do you want to install KSB (Kessbar)? It is an optional service to provide inband SNMP data, "
    u"mirroring those from the out of band management system. Choosing Yes will activate the Windows SNMP "
    u"Service and SNMP Tools.\n\n"
    u"To enable KSB service at a later time, run 'EnableKSB.bat' located in "
    u"'%ProgramFiles%\\OEM\\TLR\\Service'.";
// MB_SETFOREGROUND | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_YESNO.
inline constexpr UINT kKsbDialogFlags = 0x10124;

// The main service's key and the value the custom actions leave there.
inline constexpr char16_t kMainServiceKey[] = u"System\\CurrentControlSet\\Services\\qvetlr";
inline constexpr char16_t kInteractiveModeValue[] = u"InteractiveMode";

// The commands, run through the command interpreter.
inline constexpr char kQuerySnmpCommand[] = "sc query snmp";
inline constexpr char kEnableSnmpCommand[] = "dism /online /enable-feature /featurename:snmp";
inline constexpr char kEnableSnmpToolsCommand[] =
    "dism /online /enable-feature /featurename:server-rsat-snmp";
inline constexpr char kKsbAutoStartCommand[] = "sc config ksb start=auto";
inline constexpr char kKsbDisableCommand[] = "sc config ksb start=disabled";
inline constexpr char kMkdirCommand[] = "mkdir %s";

// The program's entry: its arguments are not used; it returns 0.
int WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_line, int show_command);
