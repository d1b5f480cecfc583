// Driver detection and dispatch of the channel driver layer.
#include <atomic>
#include <mutex>

#include "mpc/kpzci.h"
#include "mpc/kpzci_ao0_driver.h"
#include "mpc/kpzci_driver.h"
#include "platform/base/no_destructor.h"
#include "platform/devio/devio.h"

namespace {

// The devices probed, in order, and the driver kind each one means.
struct DriverProbe {
  const char16_t* device;
  DWORD kind;
  // A function rather than an object keeps the table constexpr, and DriverOfKind calls it only for
  // the kind in force.
  kpzci::Driver& (*driver)();
};
// Order decides: when both devices can be opened, the first entry wins and KpzCiAO0 is not probed.
constexpr DriverProbe kProbes[] = {
    {u"\\\\.\\Global\\XMCMPC", KPZCI_KIND_XMCMPC, &kpzci::XmcMpcDriver},
    {u"\\\\.\\Global\\KpzCiAO0", KPZCI_KIND_AO0, &kpzci::Ao0Driver},
};

struct LayerState {
  // Read and set without the lock; once set, only KpzCiForgetDriverForTesting puts it back to
  // KPZCI_KIND_NONE.
  std::atomic<DWORD> kind{KPZCI_KIND_NONE};
  std::mutex init_lock;  // guards the fields below
  LONG init_count = 0;
  // Kept because a driver found after KpzCiInitialize still has to be given it.
  void* argument = nullptr;
  // Written only under init_lock, but atomic because ActiveDriver reads it without the lock.
  std::atomic<kpzci::Driver*> initialised_driver{nullptr};
};

LayerState& State() {
  static winhost::NoDestructor<LayerState> state;
  return *state;
}

kpzci::Driver* DriverOfKind(DWORD kind) {
  for (const auto& probe : kProbes) {
    if (probe.kind == kind) return &probe.driver();
  }
  return nullptr;
}

// The driver in force, detected when needed and initialised once when the layer is initialised; null
// while no driver is present.
kpzci::Driver* ActiveDriver() {
  kpzci::Driver* driver = DriverOfKind(KpzCiDetectDriver());
  if (driver == nullptr) return nullptr;
  auto& state = State();
  if (state.initialised_driver.load() == driver) return driver;  // the common case, without the lock
  std::lock_guard lock(state.init_lock);
  // Checked again under the lock, since two threads can both get past the test above; the second
  // finds the pointer set and skips. With a count of 0 the driver is returned without being
  // initialised here.
  if (state.init_count > 0 && state.initialised_driver.load() == nullptr) {
    driver->Initialize(state.argument);
    // Stored after Initialize, so a thread that sees the pointer without the lock finds an
    // initialised driver.
    state.initialised_driver = driver;
  }
  return driver;
}

}  // namespace

DWORD KpzCiDetectDriver() {
  auto& state = State();
  DWORD kind = state.kind.load();
  if (kind != KPZCI_KIND_NONE) return kind;
  // Not locked: threads that detect at once reach the same result.
  for (const auto& probe : kProbes) {
    HANDLE device = CreateFileW(reinterpret_cast<LPCWSTR>(probe.device), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) continue;
    CloseHandle(device);
    DWORD none = KPZCI_KIND_NONE;
    // Only the first thread to finish stores its kind; a later one leaves it alone, and both
    // return the stored value.
    state.kind.compare_exchange_strong(none, probe.kind);
    return state.kind.load();
  }
  return KPZCI_KIND_NONE;
}

bool KpzCiForgetDriverForTesting() {
  auto& state = State();
  std::lock_guard lock(state.init_lock);
  // At count 0 initialised_driver is null, so a different driver found next can be initialised; a
  // pointer left set would make ActiveDriver skip that.
  if (state.init_count > 0) return false;
  state.kind.store(KPZCI_KIND_NONE);
  return true;
}

DWORD KpzCiInitialize(void* argument) {
  auto& state = State();
  {
    // The scope ends before ActiveDriver, which may take the same non-recursive mutex.
    std::lock_guard lock(state.init_lock);
    // Only the call that raises the count from 0 to 1 sets the argument; later arguments are
    // ignored.
    if (state.init_count++ == 0) {
      // A null argument still marks the layer initialised.
      static int marker;
      state.argument = argument != nullptr ? argument : &marker;
    }
  }
  // The count stays raised even when this reports KPZCI_DRIVER_NOT_LOADED, so that call needs its
  // KpzCiTerminate too.
  return ActiveDriver() != nullptr ? KPZCI_SUCCESS : KPZCI_DRIVER_NOT_LOADED;
}

DWORD KpzCiTerminate() {
  auto& state = State();
  std::lock_guard lock(state.init_lock);
  if (state.init_count <= 0) return KPZCI_SUCCESS;
  if (--state.init_count == 0) {
    // Clearing the pointer lets the next KpzCiInitialize initialise the driver again; it is null
    // here if none was found meanwhile.
    if (kpzci::Driver* driver = state.initialised_driver.exchange(nullptr); driver != nullptr)
      driver->Terminate();
    state.argument = nullptr;
  }
  return KPZCI_SUCCESS;
}

DWORD KpzCiCreate(BYTE* name, HKPZCI* handle, DWORD send_count, DWORD send_size, DWORD receive_count,
                  DWORD receive_size, DWORD priority, DWORD* priority_wait_ms) {
  kpzci::Driver* driver = ActiveDriver();
  if (driver == nullptr) return KPZCI_DRIVER_NOT_LOADED;
  return driver->Create(name, handle, send_count, send_size, receive_count, receive_size, priority,
                        priority_wait_ms);
}

DWORD KpzCiClose(HKPZCI handle) {
  kpzci::Driver* driver = ActiveDriver();
  return driver == nullptr ? KPZCI_DRIVER_NOT_LOADED : driver->Close(handle);
}

DWORD KpzCiReset(HKPZCI handle) {
  kpzci::Driver* driver = ActiveDriver();
  return driver == nullptr ? KPZCI_DRIVER_NOT_LOADED : driver->Reset(handle);
}

DWORD KpzCiSend(HKPZCI handle, const void* packet, DWORD length, DWORD* status, DWORD options) {
  kpzci::Driver* driver = ActiveDriver();
  if (driver == nullptr) {
    if (status != nullptr) *status = KPZCI_DRIVER_NOT_LOADED;
    return 0;
  }
  // On KpzCiAO0 a packet of 300 bytes meeting a room of 256 returns 256 with
  // KPZCI_MESSAGE_TOO_LARGE, so callers must check the status as well.
  return driver->Send(handle, packet, length, status, options);
}

DWORD KpzCiRecv(HKPZCI handle, void* buffer, DWORD capacity, DWORD* status, const DWORD* timeout_ms) {
  kpzci::Driver* driver = ActiveDriver();
  if (driver == nullptr) {
    if (status != nullptr) *status = KPZCI_DRIVER_NOT_LOADED;
    return 0;
  }
  return driver->Recv(handle, buffer, capacity, status, timeout_ms);
}

DWORD KpzCiWaitSendRoom(HKPZCI handle, DWORD timeout_ms) {
  // Without a driver this returns at once, with no pause.
  kpzci::Driver* driver = ActiveDriver();
  return driver == nullptr ? KPZCI_DRIVER_NOT_LOADED : driver->WaitSendRoom(handle, timeout_ms);
}

DWORD KpzCiSetAbortEvent(HKPZCI handle, HANDLE event) {
  kpzci::Driver* driver = ActiveDriver();
  // The KpzCiAO0 driver stores the handle itself and never closes it, so the event must stay open
  // while it is set.
  return driver == nullptr ? KPZCI_DRIVER_NOT_LOADED : driver->SetAbortEvent(handle, event);
}
