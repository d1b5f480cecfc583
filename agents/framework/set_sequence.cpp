// The set sequence.
#include "agents/framework/set_sequence.h"

UINT RunSetCommand(const EngineFunctionTable* engine, const SetCommand& command, UINT column,
                   std::initializer_list<UINT> index_parts, SnmpVarBind* varbind) {
  if (command.library == nullptr || engine == nullptr) return SNMP_ERRORSTATUS_GENERR;
  if (command.library->loaded == 0 || command.library->entry == nullptr) {
    if (engine->LoadSetLibrary(command.library) != 0 || command.library->entry == nullptr)
      return SNMP_ERRORSTATUS_GENERR;
  }
  UINT arcs[3] = {column, 0, 0};
  UINT length = 1;
  for (UINT part : index_parts) {
    if (length == 3) break;
    arcs[length++] = part;
  }
  if (length < 3) length = 3;  // a one-part index is followed by 0
  AsnObjectIdentifier view{length, arcs};
  AsnObjectIdentifier instance{};
  if (SnmpUtilOidCpy(&instance, &view) != SNMPAPI_NOERROR) return SNMP_ERRORSTATUS_GENERR;
  if (column != command.writable_column) {
    SnmpUtilOidFree(&instance);
    return SNMP_ERRORSTATUS_NOSUCHNAME;
  }
  for (MibTableDescriptor* stale : command.invalidates) {
    if (stale != nullptr) stale->load_time = 0;
  }
  const UINT result = command.library->entry(command.command, &instance, &varbind->value);
  SnmpUtilOidFree(&instance);
  return result == 0 ? SNMP_ERRORSTATUS_NOERROR : SNMP_ERRORSTATUS_GENERR;
}
