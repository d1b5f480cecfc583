// The management processor's control commands: reset and reboot it and wait until it answers again, set
// the host reset mode, fetch a file from its repository, run raw I2C transactions, and read or write
// its board registers (MEMID, GPI, GPO, CPLD, XPLD).
//
// All but WaitForRebootToComplete open a channel for the one call when given none. The I2C access word
// and the full-reset word are shared with the processor's firmware: the settings I2CAccessWord and
// FullResetWord (REG_SZ, HKLM\SOFTWARE\OEM\libqvsrv) replace the built-in values; neither is ever
// logged.
#pragma once

#include <string>

#include "libqvsrv/xmc/xmif.h"
#include "libqvsrv/xmc/xmif_commands.h"
#include "platform/base/types.h"

namespace XMC {

// The built-in words, used when the settings don't replace them.
inline constexpr char kDefaultI2CAccessWord[] = "QVI2CAX";
inline constexpr char kDefaultFullResetWord[] = "QVFULRS";

// The words in force: the setting when it holds 1 to 7 printable ASCII characters, else the built-in.
std::string I2CAccessWord();
std::string FullResetWord();

// The largest repository file the library takes (its file limit).
constexpr std::uint64_t kMaxRepositoryFile = 0x4000000;

bool Reset(MPC::Channel* channel, const char* type);
bool Reboot(MPC::Channel* channel, bool wait);
bool WaitForRebootToComplete(MPC::Channel* channel, int seconds);
bool VerifyFirmwareIsAlive(MPC::Channel* channel, int seconds);
bool SetHostResetMode(MPC::Channel* channel, XMIF::CMD::HostReset::ResetMode mode,
                      XMIF::CMD::HostReset::ResetMode* newMode);
// True when the whole file was received and written to `path`. A failed transfer cancels it on the
// processor and removes the partial file.
bool GetFileFromRepo(MPC::Channel* channel, const char* name, const WCHAR* path);
bool I2CTransaction(MPC::Channel* channel, int first, int second, const unsigned char* writeData,
                    int writeLength, unsigned char* readBuffer, int readLength);

bool ReadMEMID(MPC::Channel* channel, int index, unsigned char* value);
bool ReadGPI(MPC::Channel* channel, int index, unsigned char* value);
bool ReadGPO(MPC::Channel* channel, int index, unsigned char* value);
bool ReadCPLD(MPC::Channel* channel, int index, unsigned char* value);
bool ReadXPLD(MPC::Channel* channel, int index, unsigned char* value);
bool WriteGPO(MPC::Channel* channel, int index, unsigned char value);
bool WriteCPLD(MPC::Channel* channel, int index, unsigned char value);
bool WriteXPLD(MPC::Channel* channel, int index, unsigned char value);

}  // namespace XMC
