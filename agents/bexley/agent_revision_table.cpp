// The agent-revision table that four server groups declare: its loader finds nothing to load, its get
// handler answers a row's columns should one ever exist.
#include "agents/bexley/bexley.h"
#include "agents/framework/answers.h"

UINT LoadAgentRevisionTable() {
  return 0;  // no key read, no load time stamped, the rows stay as they are (none)
}

UINT GetAgentRevisionColumn(MibRowEntry* row, UINT column, SnmpVarBind* varbind) {
  if (row == nullptr || row->row == nullptr || varbind == nullptr) return SNMP_ERRORSTATUS_GENERR;
  const auto* fields = static_cast<const AgentRevisionRow*>(row->row);
  switch (column) {
    case 1:
      return AnswerInteger(varbind, fields->number);
    case 2:
    case 3:
    case 4:
    case 5:
      if (g_bexley.engine == nullptr ||
          g_bexley.engine->ReturnOctetString(varbind, fields->strings[column - 2]) != 0)
        return SNMP_ERRORSTATUS_GENERR;
      return SNMP_ERRORSTATUS_NOERROR;
    default:
      return AnswerColumnNotServed();
  }
}
