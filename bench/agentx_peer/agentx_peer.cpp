// The yardstick of the walk benchmarks: an AgentX sub-agent written the way an administrator would
// write one with net-snmp's own agent library, serving one table of N rows of five integer columns
// through the library's table helper, and nothing else.
//
//   agentx_peer --agentx unix:/path/agentx.sock --oid .1.3.6.1.4.1.X.990 --rows N
//
// Column c of row r (both from 1) holds r * 10 + c. The program runs until SIGTERM or SIGINT and says
// "ready" on stdout once the table is registered with the master.
// net-snmp's headers go in this order: its configuration, the library, the agent library.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/net-snmp-includes.h>

#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

int Usage(const char* why) {
  std::fprintf(stderr, "agentx_peer: %s\nusage: agentx_peer --agentx SOCKET --oid OID --rows N\n", why);
  return 2;
}

constexpr int kColumns = 5;

// A numeric OID, ".1.3.6..." or "1.3.6...", of 2 to MAX_OID_LEN sub-identifiers.
bool ParseOid(const std::string& text, oid* out, size_t* length) {
  std::size_t at = text.empty() || text[0] != '.' ? 0 : 1;
  *length = 0;
  while (at < text.size()) {
    char* end = nullptr;
    if (text[at] < '0' || text[at] > '9' || *length == MAX_OID_LEN) return false;
    const unsigned long value = std::strtoul(text.c_str() + at, &end, 10);
    if (value > 0xFFFFFFFFul) return false;
    out[(*length)++] = value;
    at = static_cast<std::size_t>(end - text.c_str());
    if (at < text.size() && (text[at] != '.' || ++at == text.size())) return false;
  }
  return *length >= 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket, oid_text;
  long rows = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--agentx") {
      socket = argv[i + 1];
    } else if (option == "--oid") {
      oid_text = argv[i + 1];
    } else if (option == "--rows") {
      char* end = nullptr;
      rows = std::strtol(argv[i + 1], &end, 10);
      if (*end != '\0' || rows < 0 || rows > 1000000) return Usage("--rows takes a number from 0 to 1000000");
    } else {
      return Usage(("unknown option " + option).c_str());
    }
  }
  if (argc % 2 == 0 || socket.empty() || oid_text.empty() || rows < 0)
    return Usage("--agentx, --oid and --rows are needed, each with its value");

  oid table_oid[MAX_OID_LEN];
  size_t table_oid_length = 0;
  if (!ParseOid(oid_text, table_oid, &table_oid_length)) return Usage("--oid is not a numeric OID");

  snmp_disable_log();
  snmp_enable_stderrlog();
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
  netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET, socket.c_str());
  if (init_agent("agentx_peer") != 0) {
    std::fprintf(stderr, "agentx_peer: the agent library did not start\n");
    return 1;
  }

  netsnmp_table_data_set* table = netsnmp_create_table_data_set("peerTable");
  netsnmp_table_dataset_add_index(table, ASN_INTEGER);
  for (unsigned int column = 1; column <= kColumns; ++column)
    netsnmp_table_set_add_default_row(table, column, ASN_INTEGER, 0, nullptr, 0);
  for (long r = 1; r <= rows; ++r) {
    netsnmp_table_row* row = netsnmp_create_table_data_row();
    const long index = r;
    netsnmp_table_row_add_index(row, ASN_INTEGER, &index, sizeof(index));
    for (unsigned int column = 1; column <= kColumns; ++column) {
      const long value = r * 10 + column;
      netsnmp_set_row_column(row, column, ASN_INTEGER, &value, sizeof(value));
    }
    netsnmp_table_dataset_add_row(table, row);
  }
  netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
      "peerTable", nullptr, table_oid, table_oid_length, HANDLER_CAN_RONLY);
  if (registration == nullptr ||
      netsnmp_register_table_data_set(registration, table, nullptr) != SNMPERR_SUCCESS) {
    std::fprintf(stderr, "agentx_peer: the table did not register\n");
    return 1;
  }

  init_snmp("agentx_peer");
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  std::printf("ready\n");
  std::fflush(stdout);
  while (g_stop == 0)
    agent_check_and_process(1);
  snmp_shutdown("agentx_peer");
  return 0;
}
