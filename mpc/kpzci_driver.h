// The driver kinds behind the channel driver layer. Each kind implements Driver in a file of its own;
// kpzci.cpp detects which device is present and dispatches to that kind.
#pragma once

#include "mpc/kpzci.h"

namespace kpzci {

class Driver {
 public:
  virtual ~Driver() = default;
  // Called once when the layer is initialised and this driver is (or becomes) the one in force, and
  // once when the layer's count falls to 0 after that.
  virtual DWORD Initialize(void* argument) = 0;
  virtual void Terminate() = 0;

  virtual DWORD Create(BYTE* name, HKPZCI* handle, DWORD send_count, DWORD send_size, DWORD receive_count,
                       DWORD receive_size, DWORD priority, DWORD* priority_wait_ms) = 0;
  virtual DWORD Close(HKPZCI handle) = 0;
  virtual DWORD Reset(HKPZCI handle) = 0;
  virtual DWORD Send(HKPZCI handle, const void* packet, DWORD length, DWORD* status, DWORD options) = 0;
  virtual DWORD Recv(HKPZCI handle, void* buffer, DWORD capacity, DWORD* status, const DWORD* timeout_ms) = 0;
  virtual DWORD SetAbortEvent(HKPZCI handle, HANDLE event) = 0;
  virtual DWORD WaitSendRoom(HKPZCI handle, DWORD timeout_ms) = 0;
};

// The XMCMPC kind (kpzci_xmcmpc.cpp).
Driver& XmcMpcDriver();

}  // namespace kpzci
