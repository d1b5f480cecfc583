// What the channel and credentials commands share: the channel module for the length of a command
// (with the device layer's notification thread, so that removals and arrivals are followed in either
// notification mode), a credentials file put in force, and Win32 results as text.
#pragma once

#include <string>

#include "libqvsrv/mpc/credentials.h"
#include "libqvsrv/mpc/devio.h"
#include "libqvsrv/mpc/mpc.h"
#include "platform/base/text.h"

namespace qvsrv_host {

class ChannelModule {
 public:
  ChannelModule() {
    MpcInitialize();
    DevIoStartNotificationThread();
  }
  ~ChannelModule() { MpcTerminate(); }
  ChannelModule(const ChannelModule&) = delete;
  ChannelModule& operator=(const ChannelModule&) = delete;
};

// Loads the file and hands its credentials to the channel module (which keeps them scrambled); the
// loaded texts are wiped and freed again. 0 or the failing call's result, named in *what.
inline DWORD UseCredentialsFile(const std::u16string& file, const char16_t** what) {
  MPC_CREDENTIALS credentials{};
  DWORD result = MpcLoadCredentialsFromFile(&credentials, file.c_str());
  *what = u"MpcLoadCredentialsFromFile";
  if (result != 0) return result;
  result = MpcUseCredentials(&credentials);
  *what = u"MpcUseCredentials";
  MpcFreeLoadedCredentials(&credentials);
  return result;
}

// "NAME failed (CODE)".
inline std::u16string Failure(const char16_t* name, DWORD code) {
  return std::u16string(name) + u" failed (" + winhost::Utf8ToWide(std::to_string(code)) + u")";
}

}  // namespace qvsrv_host
