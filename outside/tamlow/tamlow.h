// Tamlow ("Tamlow.dll", libtamlow.so): the stand-in for the outside host-MIB agent, an SNMP extension
// agent that runs the host agent library "dunmore.dll" as its sub-service.
//
//  - Init: loads "dunmore.dll", opens HKLM "System\CurrentControlSet\Services\KzMgHost", calls
//    SubServiceControl(1, &key) (start) and then SubServiceControl(2) (collect), and registers the
//    region tornel.11. A failed load or start leaves the region registered, answering nothing.
//  - Queries: GET and GETNEXT in tornel.11 answer noSuchName (this stand-in serves no object; the host
//    group's values are read from the MIB store by whoever serves them). A SET of tornel.11.9.<item>.0
//    with an octet string goes to SubServiceSetData(item, 0, value), every varbind in order; the
//    library's 0 is noError, 2 (refused) badValue, 3 (not collecting) genErr. Any other name of the
//    region answers noSuchName. The first failing varbind ends the SET with its index.
//  - REG_DWORD "PingSeconds" under "...\KzMgHost\Tamlow" (1 to 86400): a thread sends SubServiceControl(5)
//    that often.
//  - Unload (the library's detach): the ping thread ends, SubServiceControl(4), FreeLibrary.
//
// Every call into dunmore and its result is one JSON line of $WINHOST_ROOT/tamlow/calls.jsonl:
//   {"call":"SubServiceControl","command":1,"result":0}
//   {"call":"SubServiceSetData","item":1142,"result":0}
//   {"call":"LoadLibrary","library":"dunmore.dll","result":0}   (result: 0 or the load's error)
#pragma once

#include "platform/base/types.h"

namespace tamlow {

inline constexpr WCHAR kServiceKey[] = u"System\\CurrentControlSet\\Services\\KzMgHost";
inline constexpr WCHAR kSettingsKey[] = u"System\\CurrentControlSet\\Services\\KzMgHost\\Tamlow";
inline constexpr char kLogFile[] = "tamlow/calls.jsonl";
// The arcs below tornel.11 of the SET items: tornel.11.9.<item>.0.
constexpr UINT kHostGroupArc = 11;
constexpr UINT kSetItemsArc = 9;

}  // namespace tamlow
