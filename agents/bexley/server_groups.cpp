// Which server groups are served, decided once at Init from the MIB-store group keys, the collection
// sub-services' reports, and the table lifetime from the settings.
#include <cstring>
#include <vector>

#include "agents/bexley/bexley.h"
#include "agents/framework/answers.h"
#include "platform/base/errors.h"

namespace {

// A group whose key opens is served; with a sub-service to check, its "SoftwareRevisions" value is read
// (bytes past a short value read as zero; a value over the buffer does not read) and a wrong revision
// code or a sub-service that does not run is reported. The group stays served either way.
void EnableGroup(UINT arc, DWORD key_index, std::vector<BYTE>* revisions, BYTE revision_code,
                 const WCHAR* sub_service) {
  HKEY key = nullptr;
  if (kBexleyAgent.open_key(key_index, &key) != ERROR_SUCCESS) return;
  g_bexley_groups[arc].state = kMibGroupServed;
  if (sub_service == nullptr) {
    RegCloseKey(key);
    return;
  }
  std::fill(revisions->begin(), revisions->end(), BYTE{0});
  DWORD size = static_cast<DWORD>(revisions->size());
  const LONG read = RegQueryValueExW(key, u"SoftwareRevisions", nullptr, nullptr, revisions->data(), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS) return;
  if ((*revisions)[1] != revision_code) kBexleyAgent.report_error(kEventSubServiceRevision, sub_service, 0);
  if ((*revisions)[0] != 1) kBexleyAgent.report_error(kEventSubServiceNotRunning, sub_service, 0);
}

// "TimeOut" in milliseconds as a 4-byte REG_DWORD; 120 s when the key or the value is missing.
UINT ReadTimeOutSeconds() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBexleySettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return kDefaultTimeOutSeconds;
  BYTE data[sizeof(DWORD)] = {};
  const bool read = ReadExactValue(key, u"TimeOut", REG_DWORD, data, sizeof(data));
  RegCloseKey(key);
  if (!read) return kDefaultTimeOutSeconds;
  DWORD milliseconds = 0;
  std::memcpy(&milliseconds, data, sizeof(milliseconds));
  return milliseconds / 1000u;
}

}  // namespace

UINT EnableServerMibGroups() {
  std::vector<BYTE> revisions(kSoftwareRevisionsSize);
  g_bexley_groups[kRemoteBoardArc].state = kMibGroupServed;  // whether or not its key opens
  EnableGroup(kRackArc, kRackKeyIndex, &revisions, kRackRevisionCode, kRackSubService);
  EnableGroup(kHealthArc, kHealthKeyIndex, nullptr, 0, nullptr);
  EnableGroup(kSystemInfoArc, kSystemInfoKeyIndex, &revisions, kSystemInfoRevisionCode, kBaseSubService);
  EnableGroup(kStdEquipmentArc, kStdEquipmentKeyIndex, nullptr, 0, nullptr);
  g_bexley.timeout_seconds = ReadTimeOutSeconds();
  return 0;
}

UINT InitMibGroups() {
  return InitServedGroups(kBexleyAgent, g_bexley);
}
