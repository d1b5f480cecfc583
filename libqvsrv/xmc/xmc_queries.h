// The management processor's queries: its firmware version, generation and security state, the versions
// of the devices it manages (power microcontroller, Millhaven, NVMe backplanes), the platform
// definition table version, the inventory of securely flashable firmware, device status, the legacy
// pass string, and the link check by echo.
//
// Every function takes a channel holder first; with none it opens a channel for the one call
// (temporary_channel.h). Out-parameters may be null and are written only on success. Failures are
// reported by the result; the detail (status, command error) is the command's and goes to the debug
// log at level 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libqvsrv/sysinfo/fw_version.h"
#include "libqvsrv/xmc/xmif.h"
#include "libqvsrv/xmc/xmif_commands.h"
#include "platform/base/types.h"

namespace XMIF {
// A packed date: bits 26-31 year - 1990, 22-25 month, 17-21 day.
using DATE = DWORD;
}  // namespace XMIF

namespace XMC {

struct SecureFlashFwInfo {
  GUID guid{};
  char name[32] = {};  // always NUL-terminated in its last byte
  DWORD listFlag = 0;  // 0: the reply's first list, 1: its second
};

bool GetFirmwareVersion(MPC::Channel* channel, int* major, int* minor, int* generation, XMIF::DATE* date);
bool GetFirmwareVersion(MPC::Channel* channel, qvsrv::FwVersion* version);
// generation << 24 | major << 16 | minor << 8; 0 when the query fails.
DWORD GetPackedFirmwareVersion(MPC::Channel* channel);
// The cached generation, or asked once (which caches it); 0 when that fails.
int GetGeneration(MPC::Channel* channel);
// "XMC %d version %d.%02d%s"; empty on failure.
std::u16string GetFirmwareVersionString(MPC::Channel* channel);
XMIF::CMD::GetStatus::SecurityState GetSecurityState(MPC::Channel* channel);

bool GetPlatDefVersion(MPC::Channel* channel, int* major, int* minor, int* build, int* revision);
bool GetPlatDefVersion(MPC::Channel* channel, qvsrv::FwVersion* version);

namespace DeviceInfo::PowerPIC {
bool GetInformation(MPC::Channel* channel, unsigned char* info, int* major, int* minor, int* build,
                    bool* flag);
bool GetVersion(MPC::Channel* channel, qvsrv::FwVersion* version, bool* flag);
}  // namespace DeviceInfo::PowerPIC

namespace DeviceInfo::Millhaven {
bool GetInformation(MPC::Channel* channel, unsigned char* info, int* major, int* minor, int* build);
bool GetVersion(MPC::Channel* channel, qvsrv::FwVersion* version);
bool GetBootLoaderVersion(MPC::Channel* channel, int* major, int* minor);
}  // namespace DeviceInfo::Millhaven

namespace DeviceInfo::NVMeBackplane {
int GetCount(MPC::Channel* channel);
bool GetInformation(MPC::Channel* channel, int index, unsigned char* type, unsigned char* identifier16,
                    int* position1, int* position2, bool* absent);
}  // namespace DeviceInfo::NVMeBackplane

std::vector<SecureFlashFwInfo> GetSecureFlashInventory(MPC::Channel* channel);

bool GetDeviceStatus(MPC::Channel* channel, int device, unsigned* status, unsigned char* data48);
bool GetDeviceStatusEx(MPC::Channel* channel, int device, unsigned* status, int* value,
                       unsigned char* data48);
bool SuspendDevicePolling(MPC::Channel* channel, int device, int parameter);

// The processor's pass string; empty on failure. Nothing of it is logged or kept.
std::u16string GetPassString(MPC::Channel* channel);

// An echo of `length` bytes (clamped to 0..4008): pseudo-random ones with `random`, else 0x55.
bool Ping(MPC::Channel* channel, int length, bool random);

// For tests: forgets the cached generation.
void ForgetGenerationForTesting();

}  // namespace XMC
