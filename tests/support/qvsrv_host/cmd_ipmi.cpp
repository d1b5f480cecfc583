// ipmi: IPMI over the management-processor channel, or with "wmi" first through the operating
// system's IPMI driver (WMI): `ipmi [wmi] id` (Get Device ID), `ipmi [wmi] ev-get NAME`,
// `ipmi [wmi] ev-set NAME TEXT`, `ipmi [wmi] zev-log TEXT` (a maintenance note), `ipmi [wmi] zev-get NUMBER`.
#include <cstdlib>
#include <memory>
#include <string>

#include "libqvsrv/console/console.h"
#include "libqvsrv/ipmi/ipmi.h"
#include "platform/base/text.h"
#include "tests/support/qvsrv_host/channel_module.h"
#include "tests/support/qvsrv_host/command_registry.h"

namespace {

using qvsrv::CommandLine::Parser;
using qvsrv::CommandLine::PrimaryCommand;

// Carries out one IPMI operation per call and prints its answer or a failure text. Execute turns
// the parameters into UTF-8 words, strips a leading "wmi", opens the transport which that word
// selects, and then compares the first word and the exact word count with each operation in turn.
// The operations work through the base transport type, so their code is the same over either path.
class IpmiCommand : public PrimaryCommand {
 public:
  IpmiCommand()
      : PrimaryCommand(u"ipmi", u"IPMI over the processor channel or WMI: device id, variables, event log.",
                       u"Usage: qvsrv_host ipmi [wmi] id | ev-get NAME | ev-set NAME TEXT | zev-log TEXT | "
                       u"zev-get N\n") {}
  int Execute(Parser& parser) override {
    std::vector<std::string> words;
    for (const std::u16string& parameter : parser.Parameters())
      words.push_back(winhost::WideToUtf8(parameter));
    const bool over_wmi = !words.empty() && words[0] == "wmi";
    // Moves the operation to words[0], so `wmi ev-get NAME` is matched below as the same two words
    // as `ev-get NAME`. A lone `wmi` leaves the list empty and fails on the next line.
    if (over_wmi) words.erase(words.begin());
    if (words.empty()) return qvsrv_host::Fail(u"ipmi needs an operation");
    // Declared before the transport and therefore destroyed after it on every return path.
    qvsrv_host::ChannelModule module;
    std::unique_ptr<IPMI::Transport> made;
    if (over_wmi) {
      made = std::make_unique<IPMI::OverKCS>();
      if (!made->IsOpen()) return qvsrv_host::Fail(u"no IPMI driver (Microsoft_IPMI has no instance)");
    } else {
      made = std::make_unique<IPMI::OverMPC>();
      if (!made->IsOpen()) return qvsrv_host::Fail(u"no channel to the processor");
    }
    IPMI::Transport& transport = *made;
    auto& out = qvsrv::Console::StdOut;
    if (words[0] == "id" && words.size() == 1) {
      IPMI::GET_DEVICE_ID::RESPONSE id{};
      // Preset so that the failure text shows 255 if the call fails without storing a completion
      // code.
      BYTE code = 0xFF;
      if (!IPMI::GetDeviceID(&transport, &id, nullptr, &code))
        return qvsrv_host::Fail(u"Get Device ID failed (completion code " +
                                winhost::Utf8ToWide(std::to_string(code)) + u")");
      // The second firmware byte is BCD, so hex output shows its digits. The IPMI version keeps
      // the major number in the low half: 0x51 prints as 1.5. Manufacturer and product ids arrive
      // lowest byte first and are printed from the highest index down.
      out.Print(
          "Device: 0x%02x revision %u, firmware %u.%02x, IPMI %u.%u, manufacturer %02x%02x%02x, product "
          "%02x%02x\n",
          id.deviceId, id.deviceRevision & 15u, id.firmwareRevision1 & 0x7Fu, id.firmwareRevision2,
          id.ipmiVersion & 15u, id.ipmiVersion >> 4, id.manufacturerId[2], id.manufacturerId[1],
          id.manufacturerId[0], id.productId[1], id.productId[0]);
      return 0;
    }
    if (words[0] == "ev-get" && words.size() == 2) {
      char value[257] = {};
      // Goes in as the capacity and is used afterwards as the value's length; the buffer has one
      // byte more, which stays zero.
      int size = 256;
      if (!IPMI::GetEV(&transport, words[1].c_str(), value, &size)) return qvsrv_host::Fail(u"GetEV failed");
      out.Print("%s\n", std::string(value, static_cast<std::size_t>(size)).c_str());
      return 0;
    }
    if (words[0] == "ev-set" && words.size() == 3) {
      if (!IPMI::SetEV(&transport, words[1].c_str(), words[2].data(), static_cast<int>(words[2].size())))
        return qvsrv_host::Fail(u"SetEV failed");
      return 0;
    }
    if (words[0] == "zev-log" && words.size() == 2) {
      if (!IPMI::LogMaintenanceNoteToZEV(&transport, words[1].c_str()))
        return qvsrv_host::Fail(u"the record was not logged");
      return 0;
    }
    if (words[0] == "zev-get" && words.size() == 2) {
      IPMI::_evtLogEntry record{};
      if (!IPMI::GetZEVEvent(&transport, static_cast<DWORD>(std::strtoul(words[1].c_str(), nullptr, 10)),
                             &record))
        return qvsrv_host::Fail(u"GetZEVEvent failed");
      // The record's length counts its header. A length at or below the header size gives 0 here,
      // where a plain unsigned subtraction would wrap to a huge value.
      const std::size_t length =
          record.length > IPMI::kZevHeaderSize ? record.length - IPMI::kZevHeaderSize : 0;
      std::string text(reinterpret_cast<const char*>(record.data),
                       length < IPMI::kZevMaxData ? length : IPMI::kZevMaxData);
      // Text shorter than its field is cut at the first zero byte.
      if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
      // The first two creation bytes are century and year, printed side by side: 20 and 24 give
      // 2024.
      out.Print("Record %lu: class %u, code %u, qualifier %u, created %02u%02u-%02u-%02u %02u:%02u: %s\n",
                static_cast<unsigned long>(record.recordNumber), record.eventClass, record.eventCode,
                record.qualifier, record.created[0], record.created[1], record.created[2], record.created[3],
                record.created[4], record.created[5], text.c_str());
      return 0;
    }
    // Reached for an unknown operation or a wrong word count, after the transport was opened, so a
    // missing channel or driver is reported first.
    return qvsrv_host::Fail(u"ipmi [wmi] id | ev-get NAME | ev-set NAME TEXT | zev-log TEXT | zev-get N");
  }
};

IpmiCommand ipmi_command;

}  // namespace

QVSRV_HOST_COMMAND(ipmi_command);
