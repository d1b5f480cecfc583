// The set sequence.
#include "agents/framework/set_sequence.h"

#include <cstdint>
#include <cstring>

namespace {

// Callers may use `library->entry` unchecked after true: a set flag without an entry pointer leads
// to another load, and a load that answers 0 but leaves the entry null still fails.
bool EnsureLoaded(const EngineFunctionTable* engine, MibSetLibrary* library) {
  if (library == nullptr || engine == nullptr) return false;
  if (library->loaded != 0 && library->entry != nullptr) return true;
  return engine->LoadSetLibrary(library) == 0 && library->entry != nullptr;
}

}  // namespace

UINT RunSetCommand(const EngineFunctionTable* engine, const SetCommand& command, UINT column,
                   std::initializer_list<UINT> index_parts, SnmpVarBind* varbind) {
  if (!EnsureLoaded(engine, command.library)) return SNMP_ERRORSTATUS_GENERR;
  UINT arcs[3] = {column, 0, 0};
  const UINT length = command.instance_length == 2 ? 2 : 3;
  UINT filled = 1;
  for (UINT part : index_parts) {
    // Surplus parts are dropped and absent ones stay 0: column 4 with part 7 gives 4.7.0 at length
    // 3, while parts 7 and 9 give 4.7 at length 2.
    if (filled == length) break;
    arcs[filled++] = part;
  }
  AsnObjectIdentifier view{length, arcs};
  AsnObjectIdentifier instance{};
  if (SnmpUtilOidCpy(&instance, &view) != SNMPAPI_NOERROR) return SNMP_ERRORSTATUS_GENERR;
  // The copy exists by now, so this way out has to free it too. No table has been made stale yet,
  // so a refused column costs no reload.
  if (column != command.writable_column) {
    SnmpUtilOidFree(&instance);
    return SNMP_ERRORSTATUS_NOSUCHNAME;
  }
  for (MibTableDescriptor* stale : command.invalidates) {
    if (stale != nullptr) stale->load_time = 0;
  }
  // The library works on the varbind's own value here, whereas RunScalarSetCommand hands over a
  // copy.
  const UINT result = command.library->entry(command.command, &instance, &varbind->value);
  SnmpUtilOidFree(&instance);
  return result == 0 ? SNMP_ERRORSTATUS_NOERROR : SNMP_ERRORSTATUS_GENERR;
}

bool RunScalarSetCommand(const EngineFunctionTable* engine, MibSetLibrary* library, UINT command, BYTE type,
                         const AsnAny* value, MibTableDescriptor* stale) {
  if (value == nullptr || value->asnType != type) return false;
  if (type != ASN_INTEGER && type != ASN_OCTETSTRING) return false;
  if (!EnsureLoaded(engine, library)) return false;
  AsnAny copy{};
  copy.asnType = type;
  BYTE* stream = nullptr;
  if (type == ASN_INTEGER) {
    copy.asnValue.number = value->asnValue.number;
  } else {
    const AsnOctetString& text = value->asnValue.string;
    const UINT length = text.stream != nullptr ? text.length : 0;
    // At this length, `length + 1` would wrap to 0 and the copy would overrun its buffer.
    if (length == 0xFFFFFFFFu) return false;
    stream = static_cast<BYTE*>(SnmpUtilMemAlloc(length + 1));  // zero-filled: the NUL is there
    if (stream == nullptr) return false;
    if (length != 0) std::memcpy(stream, text.stream, length);
    // Marked not dynamic because this function frees `stream` itself after the call.
    copy.asnValue.string = AsnOctetString{stream, length, FALSE};
  }
  if (stale != nullptr) stale->load_time = 0;
  const UINT result = library->entry(command, nullptr, &copy);
  SnmpUtilMemFree(stream);
  return result == 0;
}

MibValueRecord* ScalarSetDone() {
  // Address 1 differs from null but points to no record, so it must not be dereferenced.
  return reinterpret_cast<MibValueRecord*>(std::uintptr_t{1});
}
