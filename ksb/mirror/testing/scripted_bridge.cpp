/*
 * Plays the processor's side of the bridge from an in-memory map of cells. MIB text or a MIB file
 * is parsed into cells keyed by OID below 1.3.6.1.4; a request's start OID is looked up there, and
 * the cell found goes back encoded as a Response PDU. Requests are recorded before they are
 * answered, so a test can inspect the failed ones too.
 */
#include "ksb/mirror/testing/scripted_bridge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "agentx/byte_layout.h"
#include "agentx/pdu.h"
#include "outside/xmc/handlers/bridge_mib.h"

namespace ksb_testing {
namespace {

void PutU32(Bytes& out, DWORD value) {
  const std::size_t at = out.size();
  out.resize(at + 4);
  AxPutU32(out.data() + at, value);
}

bool IsIntegerCell(WORD type) {
  return type == 2 || type == 65 || type == 66 || type == 67;
}

}  // namespace

Bytes Response(const std::optional<std::pair<Oid, Cell>>& binding, bool full_form) {
  Bytes payload;
  PutU32(payload, 0);  // sysUpTime
  PutU32(payload, 0);  // error, index
  if (binding) {
    const auto& [name, cell] = *binding;
    payload.insert(payload.end(), {static_cast<BYTE>(cell.type), static_cast<BYTE>(cell.type >> 8), 0, 0});
    // In full form the prefix byte is 0 and the five leading arcs are written out, so {1, 232}
    // counts 7 sub-identifiers; in prefix form it counts 2.
    if (full_form) {
      payload.insert(payload.end(), {static_cast<BYTE>(name.size() + 5), 0, 0, 0});
      for (DWORD id : {1u, 3u, 6u, 1u, 4u})
        PutU32(payload, id);
    } else {
      payload.insert(payload.end(), {static_cast<BYTE>(name.size()), 4, 0, 0});
    }
    for (DWORD id : name)
      PutU32(payload, id);
    // Encoded bytes win over the other members. A type without a branch here, such as 128 or 130,
    // gets no value.
    if (cell.encoded) {
      payload.insert(payload.end(), cell.encoded->begin(), cell.encoded->end());
    } else if (IsIntegerCell(cell.type)) {
      PutU32(payload, cell.integer);
    } else if (cell.type == 4 || cell.type == 64) {
      PutU32(payload, static_cast<DWORD>(cell.octets.size()));
      payload.insert(payload.end(), cell.octets.begin(), cell.octets.end());
      while (payload.size() % 4 != 0)
        payload.push_back(0);
    }
  }
  Bytes pdu = {1, 18, 0, 0};
  PutU32(pdu, 51);
  PutU32(pdu, 1);
  PutU32(pdu, 1);
  PutU32(pdu, static_cast<DWORD>(payload.size()));
  pdu.insert(pdu.end(), payload.begin(), payload.end());
  return pdu;
}

Oid RequestStart(const BYTE* pdu) {
  const BYTE* oid = pdu + kAxHeaderSize;
  Oid ids;
  for (BYTE i = 0; i < oid[0]; ++i)
    ids.push_back(AxGetU32(oid + 4 + 4 * i));
  return ids;
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

namespace {

std::map<Oid, Cell> CellsOf(const xmcsim::MibObjects& objects) {
  static constexpr DWORD kBase[] = {1, 3, 6, 1, 4};
  std::map<Oid, Cell> cells;
  for (const auto& [name, value] : objects) {
    if (name.size() <= std::size(kBase) || !std::equal(std::begin(kBase), std::end(kBase), name.begin()))
      continue;
    // The value goes into encoded, so a test that changes integer or octets of a parsed cell must
    // also reset encoded.
    Cell cell{value.type, 0, {}, Bytes(value.data.begin(), value.data.end())};
    cells[Oid(name.begin() + std::size(kBase), name.end())] = std::move(cell);
  }
  return cells;
}

}  // namespace

std::optional<std::map<Oid, Cell>> MibCells(const std::string& mib_text, std::string* error) {
  const auto objects = xmcsim::ParseMibText(mib_text, "mib", error);
  if (!objects) return std::nullopt;
  return CellsOf(*objects);
}

std::optional<std::map<Oid, Cell>> MibFileCells(const std::string& path, std::string* error) {
  const auto objects = xmcsim::ReadMibFile(path, error);
  if (!objects) return std::nullopt;
  return CellsOf(*objects);
}

ScriptedBridge::ScriptedBridge(const std::string& mib_text) {
  std::string error;
  auto cells = MibCells(mib_text, &error);
  if (!cells) {
    std::fprintf(stderr, "ScriptedBridge: %s\n", error.c_str());
    std::abort();
  }
  mib = std::move(*cells);
}

DWORD ScriptedBridge::Request(BYTE* pdu, BYTE* reply) {
  // Counted from 0: with fail_at 2 two requests are answered and the third is recorded but returns
  // 5.
  const std::size_t n = requests.size();
  requests.emplace_back(pdu, pdu + kAxHeaderSize + AxGetU32(pdu + kAxHeaderPayloadLength));
  if (n >= fail_at) return 5;
  const Oid start = RequestStart(pdu);
  Bytes answer;
  if (override_answer) {
    if (auto scripted = override_answer(start, n)) answer = *scripted;
  }
  if (answer.empty()) {
    if (pdu[kAxHeaderType] == kAxPduGet) {
      const auto found = mib.find(start);
      answer = found != mib.end() ? Response(std::pair{start, found->second}, full_form)
                                  : Response(std::pair{start, Cell{128}}, full_form);
    } else {
      // Strictly after the start in OID order: from {1, 2} the next may be {1, 2, 0} but not {1,
      // 2} itself, so a walk always advances.
      const auto next = mib.upper_bound(start);
      answer = next != mib.end() ? Response(std::pair{next->first, next->second}, full_form)
                                 : Response(std::pair{start, Cell{130}}, full_form);
    }
  }
  // Clears what a longer earlier answer left behind; an answer beyond the buffer size is cut.
  std::fill(reply, reply + kAxPduBufferSize, BYTE{0});
  std::copy_n(answer.begin(), std::min(answer.size(), kAxPduBufferSize), reply);
  return 0;
}

}  // namespace ksb_testing
