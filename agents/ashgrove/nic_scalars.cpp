// The NIC group's scalars: revision, condition and poll interval from the group key, the interface
// table information byte, and the states of the virus-throttle events.
#include "agents/ashgrove/ashgrove.h"
#include "agents/framework/answers.h"
#include "platform/base/errors.h"
#include "platform/sync/sync.h"

// Answers GET only; other request types get null. The default passed along matches the half of the
// revision that was asked for.
MibValueRecord* GetNicRevision(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  const bool major = item_id == kItemRevMajor;
  return NewRevisionValue(g_ashgrove.open_key, kNicGroupKeyIndex, major,
                          static_cast<LONG>(major ? kNicRevMajorDefault : kNicRevMinorDefault));
}

// An item other than kItemCondition is answered as the number field, so only the condition has to
// be told apart.
MibValueRecord* GetNicStatsScalar(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  return NewMibStatsValue(g_ashgrove.open_key, kNicGroupKeyIndex,
                          item_id == kItemCondition ? MibStatsField::kCondition : MibStatsField::kNumber);
}

MibValueRecord* GetIfTableInformation(UINT /*request_type*/, UINT /*item_id*/, const AsnAny* /*value*/) {
  if (g_ashgrove.open_key == nullptr) return nullptr;
  BYTE information = 0;
  // A failed read gives null, so the zero preset in information is never served as if it had been
  // stored.
  if (!ReadStoreBinary(g_ashgrove.open_key, kNicGroupKeyIndex, u"IfTableInformation", &information, 1))
    return nullptr;
  return NewIntegerValue(information);
}

// Turns a named event into a number: 2 when it is signalled, 1 when it exists but is not, 0 when
// the wait fails, and -1 for an unknown item or an event that can't be opened.
MibValueRecord* GetNicVtEventState(UINT request_type, UINT item_id, const AsnAny* /*value*/) {
  if (request_type != SNMP_PDU_GET) return nullptr;
  const char* name = nullptr;
  switch (item_id) {
    case kItemVtInstalled:
      name = "kpznic.vt.installed";
      break;
    case kItemVtEnabled:
      name = "kpznic.vt.enabled";
      break;
    case kItemVtVirusActive:
      name = "kpznic.vt.virus_active";
      break;
    default:
      return NewIntegerValue(-1);
  }
  // SYNCHRONIZE is enough, as the handle is only waited on.
  HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name);
  if (event == nullptr) return NewIntegerValue(-1);
  LONG state = 0;
  // The zero timeout makes this a poll, so the agent never blocks on the event.
  switch (WaitForSingleObject(event, 0)) {
    case WAIT_OBJECT_0:
      state = 2;
      break;
    case WAIT_TIMEOUT:
      state = 1;
      break;
    case WAIT_ABANDONED:
      state = -1;
      break;
    default:
      state = 0;  // the wait failed
      break;
  }
  CloseHandle(event);
  return NewIntegerValue(state);
}
