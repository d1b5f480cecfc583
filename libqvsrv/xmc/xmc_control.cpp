/*
 * Sends control commands to the management processor and drives the longer sequences built from
 * them. A function fills fixed offsets of a command's request, executes it and uses reply fields
 * only once the reply length covers them. The register functions differ in kind number and log
 * text and meet in IoAccess. Reboot chains Reset, WaitForRebootToComplete and
 * VerifyFirmwareIsAlive over the caller's channel, which is closed for the pause and then brought
 * back by the last of them.
 */
#include "libqvsrv/xmc/xmc_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/winapi/library_settings.h"
#include "libqvsrv/xmc/temporary_channel.h"
#include "platform/crt/crt.h"
#include "platform/files/file_api.h"
#include "platform/thread/thread.h"

namespace XMC {
namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;
using qvsrv::kLogTrace;

// The limit of seven characters keeps a word inside its eight-byte request field with one byte to
// spare; I2CTransaction copies it without a further check. A single bad character rejects the
// whole setting: "AB CD" contains a space (0x20), so the fallback is used.
std::string Word(const WCHAR* setting, const char* fallback) {
  const auto value = qvsrv::LibrarySettingText(setting);
  if (!value || value->empty() || value->size() > 7) return fallback;
  std::string word;
  for (char16_t c : *value) {
    if (c < 0x21 || c > 0x7E) return fallback;
    word.push_back(static_cast<char>(c));
  }
  return word;
}

// The same 45 seconds are subtracted as a plain number in WaitForRebootToComplete; change both
// together.
constexpr int kRebootPauseMs = 45000;
constexpr int kPingPauseMs = 3000;
constexpr int kStepPauseMs = 1000;

// Board register access by kind.
bool IoAccess(MPC::Channel* channel, DWORD kind, int index, unsigned char write_value,
              unsigned char* read_value) {
  // The register byte sits at offset 27 in the request and in the reply, hence the minimum of 28
  // reply bytes. Reads send 0 there; writes pass a null read_value and ignore the byte that comes
  // back.
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    XMIF::CMD::IoAccess command;
    XMIF::StoreDword(command.request + 8, kind);
    XMIF::StoreDword(command.request + 12, static_cast<DWORD>(index));
    command.request[27] = write_value;
    if (!command.Execute(c) || XMIF::ReplyLength(command) < 28) return false;
    if (read_value != nullptr) *read_value = command.response[27];
    return true;
  });
}

// On failure *value keeps its old content. The success text must take the index and the byte, the
// failure text the index alone, because that is what is passed to DebugLine.
bool Read(MPC::Channel* channel, DWORD kind, int index, unsigned char* value, const WCHAR* success,
          const WCHAR* failure) {
  unsigned char byte = 0;
  if (!IoAccess(channel, kind, index, 0, &byte)) {
    DebugLine(kLogFailure, failure, index);
    return false;
  }
  if (value != nullptr) *value = byte;
  DebugLine(kLogTrace, success, index, byte);
  return true;
}

// The value logged is the one sent, not one read back from the register.
bool Write(MPC::Channel* channel, DWORD kind, int index, unsigned char value, const WCHAR* success,
           const WCHAR* failure) {
  if (!IoAccess(channel, kind, index, value, nullptr)) {
    DebugLine(kLogFailure, failure, index);
    return false;
  }
  DebugLine(kLogTrace, success, index, value);
  return true;
}

}  // namespace

std::string I2CAccessWord() {
  return Word(u"I2CAccessWord", kDefaultI2CAccessWord);
}

std::string FullResetWord() {
  return Word(u"FullResetWord", kDefaultFullResetWord);
}

// A null type is sent as empty text.
bool Reset(MPC::Channel* channel, const char* type) {
  const std::string text = type == nullptr ? std::string() : std::string(type);
  // Checked first so that the setting behind FullResetWord is looked up only when the trace would
  // be printed.
  if (_DebugPrintEnabled(kLogTrace)) {
    // Compares with the word in force, so a word that comes from the setting is masked in the log
    // as well.
    if (!text.empty() && text == FullResetWord())
      DebugLine(kLogTrace, u"XMC::Reset: Type = \"%hs\"\n", "(full reset)");
    else
      DebugLine(kLogTrace, u"XMC::Reset: Type = \"%hs\"\n", text.c_str());
  }
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    XMIF::CMD::Reset command;
    // At most seven bytes go out: "ABCDEFGH" is sent as "ABCDEFG".
    std::memcpy(command.request + 8, text.data(), std::min<std::size_t>(text.size(), 7));
    if (command.Execute(c)) return true;
    DebugLine(kLogFailure, u"XMC::Reset: Command failed\n");
    return false;
  });
}

// With wait set, the caller must pass a channel: given null, the reset is still sent, but the wait
// returns false at once. The 120 seconds become a pause of 45 and up to 75 of checking.
bool Reboot(MPC::Channel* channel, bool wait) {
  DebugLine(kLogTrace, u"XMC::Reboot: Rebooting management processor\n");
  if (!Reset(channel, FullResetWord().c_str())) return false;
  if (!wait) return true;
  return WaitForRebootToComplete(channel, 120);
}

bool WaitForRebootToComplete(MPC::Channel* channel, int seconds) {
  DebugLine(kLogTrace, u"XMC::WaitForRebootToComplete: Waiting for XMC to come back\n");
  if (channel == nullptr) return false;
  // Closed before the pause, so that no session from before the reboot is held while the processor
  // restarts.
  channel->Close();
  Sleep(kRebootPauseMs);
  // The pause counts towards the limit, but at least 15 seconds are left for checking: 60 or less
  // gives 15, 61 gives 16, 120 gives 75.
  return VerifyFirmwareIsAlive(channel, seconds <= 60 ? 15 : seconds - 45);
}

// Runs a small state machine that reports success only after three pings in a row. A failed ping
// leads back to a reset of the channel and starts the count again. The pauses alone make the
// shortest successful run about 10 seconds: four steps of 1 second plus 3 seconds before the
// second and the third ping. A limit of only a few seconds therefore can't succeed.
bool VerifyFirmwareIsAlive(MPC::Channel* channel, int seconds) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    DebugLine(kLogTrace, u"XMC::VerifyFirmwareIsAlive: Checking management processor\n");
    enum class Step { kCreate, kReset, kPing1, kPing2, kPing3, kAlive };
    const std::time_t start = crt::time(nullptr);
    // An open handle is reset and kept; a new one is created only when there is none, for instance
    // because WithChannel could not open its own.
    Step step = c->handle != nullptr ? Step::kReset : Step::kCreate;
    while (step != Step::kAlive) {
      // The limit is tested between steps, so a step already started runs to its end, and a limit
      // of 0 fails before the first step.
      if (crt::time(nullptr) - start >= seconds) {
        DebugLine(kLogFailure, u"XMC::VerifyFirmwareIsAlive: Management processor did not come back\n");
        return false;
      }
      switch (step) {
        case Step::kCreate:
          DebugLine(kLogTrace, u"XMC::VerifyFirmwareIsAlive: Create\n");
          c->Close();
          c->lastStatus = MpcCreateSpecial(&c->handle, 0);
          // Clears whatever a failed create left in the handle, so the Close of the next attempt
          // doesn't act on it.
          if (c->lastStatus != 0) c->handle = nullptr;
          step = c->lastStatus == 0 ? Step::kPing1 : Step::kCreate;
          break;
        case Step::kReset:
          DebugLine(kLogTrace, u"XMC::VerifyFirmwareIsAlive: Reset\n");
          c->lastStatus = MpcResetSpecial(c->handle, 1);
          step = c->lastStatus == 0 ? Step::kPing1 : Step::kReset;
          break;
        case Step::kPing1:
          DebugLine(kLogTrace, u"XMC::VerifyFirmwareIsAlive: Ping1\n");
          c->lastStatus = MpcPing(c->handle);
          step = c->lastStatus == 0 ? Step::kPing2 : Step::kReset;
          break;
        case Step::kPing2:
          DebugLine(kLogTrace, u"XMC::VerifyFirmwareIsAlive: Ping2\n");
          // Spreads the pings over several seconds, so one early answer from a processor that is
          // still starting isn't enough.
          Sleep(kPingPauseMs);
          c->lastStatus = MpcPing(c->handle);
          step = c->lastStatus == 0 ? Step::kPing3 : Step::kReset;
          break;
        case Step::kPing3:
          DebugLine(kLogTrace, u"XMC::VerifyFirmwareIsAlive: Ping3\n");
          Sleep(kPingPauseMs);
          c->lastStatus = MpcPing(c->handle);
          step = c->lastStatus == 0 ? Step::kAlive : Step::kReset;
          break;
        // The loop ends before this state can be run; the case only completes the switch.
        case Step::kAlive:
          break;
      }
      // Also follows failed steps and so keeps the retries from spinning.
      Sleep(kStepPauseMs);
    }
    DebugLine(kLogTrace, u"XMC::VerifyFirmwareIsAlive: It's alive!\n");
    return true;
  });
}

// *newMode receives the mode the processor reports, which need not be the one requested, and stays
// untouched on failure. The mode occupies reply bytes 12 to 15, hence the 16 bytes required.
bool SetHostResetMode(MPC::Channel* channel, XMIF::CMD::HostReset::ResetMode mode,
                      XMIF::CMD::HostReset::ResetMode* newMode) {
  DebugLine(kLogTrace, u"XMC::SetHostResetMode: Requested mode = %d\n", static_cast<int>(mode));
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    XMIF::CMD::HostReset command;
    XMIF::StoreDword(command.request + 12, static_cast<DWORD>(mode));
    if (!command.Execute(c) || XMIF::ReplyLength(command) < 16) {
      DebugLine(kLogFailure, u"XMC::SetHostResetMode: Command failed\n");
      return false;
    }
    const auto result = static_cast<XMIF::CMD::HostReset::ResetMode>(XMIF::LoadDword(command.response + 12));
    if (newMode != nullptr) *newMode = result;
    DebugLine(kLogFailure, u"XMC::SetHostResetMode: New mode = %d\n", static_cast<int>(result));
    return true;
  });
}

// Requests the file by name at a growing offset and appends each chunk until one is shorter than
// 2048 bytes. A file of 5000 bytes arrives as 2048, 2048 and 904; one of 4096 needs a third
// request that returns 0 bytes.
bool GetFileFromRepo(MPC::Channel* channel, const char* name, const WCHAR* path) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    constexpr DWORD kChunk = 2048;
    constexpr int kData = 40;
    XMIF::CMD::GetOEM command(c);
    // The name field spans bytes 24 to 151; 127 characters leave its last byte as the terminating
    // zero.
    const std::string file_name = name == nullptr ? std::string() : std::string(name).substr(0, 127);
    auto send = [&](DWORD offset, const std::string& text) {
      // Clears the old request body first, so the empty name sent by fail() doesn't leave the file
      // name in place.
      std::memset(command.request + 8, 0, 152 - 8);
      XMIF::StoreDword(command.request + 8, 7);
      XMIF::StoreDword(command.request + 16, offset);
      std::memcpy(command.request + 24, text.data(), text.size());
      return command.Execute(c);
    };
    std::FILE* file = nullptr;
    // Every failure inside the transfer leaves through here. The request with an empty name at
    // offset 0 cancels the transfer on the processor. The file is deleted only if this call opened
    // it, so an earlier failure leaves an existing file at the path alone.
    auto fail = [&](const WCHAR* why) {
      if (why != nullptr) DebugLine(kLogFailure, why);
      if (!send(0, std::string()))
        DebugLine(kLogFailure, u"XMC::GetFileFromRepo: Reseting the file transfer request failed\n");
      if (file != nullptr) {
        std::fclose(file);
        if (path != nullptr) DeleteFileW(path);
      }
      return false;
    };
    std::uint64_t offset = 0;
    for (;;) {
      if (!send(static_cast<DWORD>(offset), file_name))
        return fail(u"XMC::GetFileFromRepo: Command failed\n");
      const DWORD length = XMIF::LoadDword(command.response + 24);
      const int received = XMIF::ReplyLength(command);
      // The test for fewer than 40 bytes must precede the subtraction: a negative difference would
      // become a huge DWORD and let any length pass. A reply of 100 bytes allows a chunk of up to
      // 60.
      if (length > kChunk || received < kData || length > static_cast<DWORD>(received - kData))
        return fail(u"XMC::GetFileFromRepo: Chunk length past the reply\n");
      // The offset has 64 bits, so the sum can't wrap; a file of exactly the maximum size is still
      // accepted.
      if (offset + length > kMaxRepositoryFile) return fail(u"XMC::GetFileFromRepo: File too large\n");
      // Opened only after the first valid reply, because "wb" empties an existing file. A null
      // path therefore fails here, after one chunk was fetched.
      if (file == nullptr) {
        file = path == nullptr ? nullptr : crt::_wfopen(path, u"wb");
        if (file == nullptr) return fail(u"XMC::GetFileFromRepo: Can't create the file\n");
      }
      if (length != 0 && std::fwrite(command.response + kData, 1, length, file) != length)
        return fail(u"XMC::GetFileFromRepo: Write failed\n");
      offset += length;
      if (length != kChunk) break;
    }
    // Buffered data may reach the disk only now, so a write error can first show here. The stream
    // is gone even when fclose fails; the pointer is cleared so that fail() doesn't close it
    // twice, and the file is deleted here instead.
    if (std::fclose(file) != 0) {
      file = nullptr;
      DeleteFileW(path);
      return fail(u"XMC::GetFileFromRepo: Write failed\n");
    }
    return true;
  });
}

bool I2CTransaction(MPC::Channel* channel, int first, int second, const unsigned char* writeData,
                    int writeLength, unsigned char* readBuffer, int readLength) {
  return detail::WithChannel(channel, [&](MPC::Channel* c) {
    // Lengths outside 0 to 32 are adjusted, not refused: 40 becomes 32 and -1 becomes 0.
    const int write_length = std::clamp(writeLength, 0, 32);
    const int read_length = std::clamp(readLength, 0, 32);
    XMIF::CMD::I2C command;
    const std::string word = I2CAccessWord();
    std::memcpy(command.request + 12, word.data(), word.size());
    XMIF::StoreWord(command.request + 20, static_cast<WORD>(second));
    command.request[22] = static_cast<BYTE>(first);
    command.request[23] = static_cast<BYTE>(write_length);
    command.request[24] = static_cast<BYTE>(read_length);
    if (writeData != nullptr && write_length > 0)
      std::memcpy(command.request + 25, writeData, static_cast<std::size_t>(write_length));
    // Read data starts at reply byte 25, so a read of 4 bytes needs a reply of at least 29.
    const bool ok = command.Execute(c) && XMIF::ReplyLength(command) >= 25 + read_length;
    // Clears the access word from the request. This has to come after Execute, which sends it, and
    // before the failure return, so that both outcomes pass through it.
    std::memset(command.request + 12, 0, 8);
    if (!ok) {
      DebugLine(kLogFailure, u"XMC::I2CTransaction: Command failed\n");
      return false;
    }
    if (readBuffer != nullptr && read_length > 0)
      std::memcpy(readBuffer, command.response + 25, std::min<std::size_t>(command.response[24], 32));
    return true;
  });
}

// The kind numbers here and below select both register bank and direction, and reads and writes of
// one bank use different ones: CPLD is 3 and 5, GPO 10 and 4, XPLD 11 and 12. MEMID and GPI have
// only a read kind.
bool ReadMEMID(MPC::Channel* channel, int index, unsigned char* value) {
  return Read(channel, 1, index, value, u"XMC::ReadMEMID: MEMID[%d] = 0x%02X\n",
              u"XMC::ReadMEMID: Read failed: MEMID[%d]\n");
}
bool ReadGPI(MPC::Channel* channel, int index, unsigned char* value) {
  return Read(channel, 2, index, value, u"XMC::ReadGPI: GPI[%d] = 0x%02X\n",
              u"XMC::ReadGPI: Read failed: GPI[%d]\n");
}
bool ReadCPLD(MPC::Channel* channel, int index, unsigned char* value) {
  return Read(channel, 3, index, value, u"XMC::ReadCPLD: CPLD[%d] = 0x%02X\n",
              u"XMC::ReadCPLD: Read failed: CPLD[%d]\n");
}
bool ReadGPO(MPC::Channel* channel, int index, unsigned char* value) {
  return Read(channel, 10, index, value, u"XMC::ReadGPO: GPO[%d] = 0x%02X\n",
              u"XMC::ReadGPO: Read failed: GPO[%d]\n");
}
bool ReadXPLD(MPC::Channel* channel, int index, unsigned char* value) {
  return Read(channel, 11, index, value, u"XMC::ReadXPLD: XPLD[%d] = 0x%02X\n",
              u"XMC::ReadXPLD: Read failed: XPLD[%d]\n");
}
bool WriteGPO(MPC::Channel* channel, int index, unsigned char value) {
  return Write(channel, 4, index, value, u"XMC::WriteGPO: GPO[%d] = 0x%02X\n",
               u"XMC::WriteGPO: Write failed: GPO[%d]\n");
}
bool WriteCPLD(MPC::Channel* channel, int index, unsigned char value) {
  return Write(channel, 5, index, value, u"XMC::WriteCPLD: CPLD[%d] = 0x%02X\n",
               u"XMC::WriteCPLD: Write failed: CPLD[%d]\n");
}
bool WriteXPLD(MPC::Channel* channel, int index, unsigned char value) {
  return Write(channel, 12, index, value, u"XMC::WriteXPLD: XPLD[%d] = 0x%02X\n",
               u"XMC::WriteXPLD: Write failed: XPLD[%d]\n");
}

}  // namespace XMC
