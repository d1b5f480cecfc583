/*
 * Polls the registry for heartbeat settings and WMI for disk usage, and waits for software and
 * driver changes. The two polling threads keep their state on their own stack and pass it to a
 * pass function, which compares it with what it reads, sends a trap or logs records, and updates
 * it for the next round. The change watchers keep no history: on a change they set two collection
 * intervals to 0 and then signal a named event. DriverWatch ties COM initialisation to its own
 * lifetime, so it must be created and destroyed on the same thread.
 */
#include "tlr/system/host_monitor.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "common/records/record_bytes.h"
#include "common/regkey.h"
#include "common/wmi.h"
#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "platform/com/com_object.h"
#include "platform/registry/registry.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"
#include "platform/wmi/wbem.h"
#include "tlr/blackbox/blackbox.h"
#include "tlr/collect/scheduler.h"
#include "tlr/service/parameters.h"
#include "tlr/system/host_steps.h"

namespace {

// Counted without the terminator; HeartbeatPass adds one, so the largest size it accepts is 65 * 2
// = 130 bytes.
constexpr DWORD kTimeFormatMaxCharacters = 64;
constexpr ULONGLONG kBytesPerMb = 1048576;

void SendHeartbeatTrap() {
  SendHostTestTrap(kHostTestTrap, kHeartbeatTrapText);
}

// Interval 0 is what makes a collector due. This runs on the registry watcher threads and on the
// threads that deliver WMI events.
void MakeCollectorsDue() {
  SetCollectionInterval(u"KPZHOST", 0);
  SetCollectionInterval(u"MIB-2", 0);
}

// A 64-bit number given as decimal text; false for anything else.
bool ParseCount(const std::string& text, ULONGLONG& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: from_chars stops at the first non-digit without an error, so "12x" is
  // caught only by the end pointer, while a number beyond 64 bits is caught only by the error
  // code.
  return ec == std::errc() && end == text.data() + text.size();
}

// Compares the decoded texts rather than the raw fields. Case folding covers ASCII A to Z only,
// where the lower-case letter lies 32 above the upper-case one.
bool SameText(const BYTE* a, const BYTE* b, std::size_t width, bool ignore_case) {
  const std::string x = records::GetText(a, width);
  const std::string y = records::GetText(b, width);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    char p = x[i];
    char q = y[i];
    if (ignore_case) {
      if (p >= 'A' && p <= 'Z') p = static_cast<char>(p + 32);
      if (q >= 'A' && q <= 'Z') q = static_cast<char>(q + 32);
    }
    if (p != q) return false;
  }
  return true;
}

void LogDisk(const DiskRecord& disk) {
  // The recorder gets its own copy.
  const DiskRecord copy = disk;
  BlackboxLogLogicalDisk(copy.data());
}

void LogChange(const DiskChangeEntry& entry) {
  const DiskChangeEntry copy = entry;
  BlackboxLogLogicalDiskChange(copy.data(), 1);
}

}  // namespace

DWORD HeartbeatUnitSeconds(const std::string& time_format) {
  if (time_format == "Seconds") return 1;
  if (time_format == "Minute(s)") return 60;
  if (time_format == "Hour(s)") return 3600;
  if (time_format == "Day(s)") return 86400;
  return 60;
}

// The elapsed count drives everything: 0 means a trap is due at once, and a count above the limit
// means a repeat is due. With a limit of 60 the first pass sends and leaves 5, pass 13 sees 60 and
// stays quiet, and pass 14 sees 65, sends, and again leaves 5, so the next trap goes out on pass
// 27.
void HeartbeatPass(HeartbeatState& state, void (*send)()) {
  if (send == nullptr) send = SendHeartbeatTrap;
  RegKey key;
  const bool opened = key.Create(HKEY_LOCAL_MACHINE, kHeartbeatKey, REG_OPTION_NON_VOLATILE);
  if (opened) {
    DWORD stop = 0;
    if (key.GetValue(u"StopTrap", stop) && stop != 0) {
      // Returning here skips the block at the end, so the elapsed count and the
      // PeriodicallySendingTrap value stay as they were.
      state.sending = false;
      return;
    }
    DWORD start = 0;
    DWORD enabled = 0;
    if (key.GetValue(u"StartTrap", start) && start != 0 && key.GetValue(u"PeriodicTrapEnabled", enabled)) {
      state.sending = enabled != 0;
      if (state.sending) {
        key.SetValue(u"PeriodicallySendingTrap", DWORD{1});
        DWORD timeout = 0;
        if (key.GetValue(u"Timeout", timeout)) {
          DWORD unit = 60;
          DWORD type = 0;
          DWORD size = 0;
          std::u16string format;
          // Only a REG_SZ of at most 64 characters counts; anything else is missing.
          if (key.GetValueInfo(u"TimeFmt", type, size) && type == REG_SZ &&
              size <= (kTimeFormatMaxCharacters + 1) * sizeof(WCHAR) && key.GetValue(u"TimeFmt", format))
            unit = HeartbeatUnitSeconds(winhost::WideToAnsi(format));
          // Widened before multiplying, because a DWORD product would wrap: 50000 days * 86400 is
          // 4320000000, above the 32-bit maximum of 4294967295.
          ULONGLONG limit = static_cast<ULONGLONG>(timeout) * unit;
          // A short limit would send a trap on every pass and flood the trap store.
          if (limit < kHeartbeatMinRepeatSeconds) limit = kHeartbeatMinRepeatSeconds;
          // This send and the one below cannot both happen in one pass, since the limit is at
          // least 60 and so never below an elapsed count of 0.
          if (state.elapsed == 0) send();
          if (limit < state.elapsed) {
            send();
            state.elapsed = 0;
          }
        }
      } else {
        key.SetValue(u"nStartTrap", DWORD{0});
      }
    }
  }
  if (!state.sending) {
    // Back to 0, so that switching the heartbeat on again sends a trap on the first pass.
    state.elapsed = 0;
    if (opened) key.SetValue(u"PeriodicallySendingTrap", DWORD{0});
  } else {
    // Also runs right after a repeat has reset the count, which leaves 5 rather than 0 and keeps
    // the next pass from taking it for a fresh start. The count adds up nominal sleep time, not
    // clock time.
    state.elapsed += kHeartbeatPassSeconds;
  }
}

DWORD ReadVolumeInterval(DWORD current) {
  RegKey key;
  DWORD value = current;
  if (key.Create(HKEY_LOCAL_MACHINE, kTlrParametersKey, REG_OPTION_NON_VOLATILE))
    key.GetValue(kVolumeIntervalValue, value);
  // The lower bound also covers a stored 0, which would otherwise let the sampler query WMI
  // without a pause.
  return value < kMinVolumeIntervalSeconds ? kMinVolumeIntervalSeconds : value;
}

// Builds two parallel lists, where entry i of both describes the same disk, and compares them by
// position with the lists of the previous pass. The lists must therefore grow together and be
// replaced together.
void VolumeSamplePass(VolumeSamplerState& state) {
  // Before the health log takes records (the thread starts with the process, the recorder later),
  // a pass counts as finding nothing: its records would be dropped, and the next pass would then
  // see no change and never log the disks.
  if (!BlackboxAccepting()) {
    state.disks.clear();
    state.changes.clear();
    return;
  }
  std::vector<DiskRecord> disks;
  std::vector<DiskChangeEntry> changes;
  {
    WmiBase base;
    WmiNamespace cimv2 = base.Connect(u"\\\\.\\root\\cimv2");
    WmiEnumerator rows = cimv2.Query(u"SELECT * FROM Win32_LogicalDisk");
    while (rows.GetNextInstance() != nullptr) {
      const WmiPropertyCollection properties = rows.GetCurrentInstance();
      std::string text;
      ULONGLONG size_bytes = 0;
      // WMI delivers 64-bit integers as strings, hence the parsing. A row without a usable size,
      // such as a drive with no medium, is left out of both lists.
      if (!properties.Get(u"Size", text, true) || !ParseCount(text, size_bytes)) continue;
      const ULONGLONG size_mb = size_bytes / kBytesPerMb;
      ULONGLONG free_bytes = 0;
      BYTE percent = 0;
      // A volume under 1 MB has size_mb 0 and would divide by zero below; it keeps 0 percent, as
      // does one whose free space cannot be read.
      if (properties.Get(u"FreeSpace", text, true) && ParseCount(text, free_bytes) && size_mb != 0) {
        // The percentage is rounded down from whole megabytes: 1000 MB with 590 free gives 410 *
        // 100 / 1000 = 41.
        const ULONGLONG free_mb = free_bytes / kBytesPerMb;
        // More free than the whole volume reads as nothing in use, never as a wrapped percentage.
        percent = free_mb >= size_mb ? 0 : static_cast<BYTE>((size_mb - free_mb) * 100 / size_mb);
      }
      std::string name;
      std::string serial;
      properties.Get(u"Name", name);
      properties.Get(u"VolumeSerialNumber", serial);
      DiskRecord disk{};
      // The list size before the push is the index, so the kept disks are numbered from 0 without
      // gaps for skipped rows.
      records::PutU16(disk.data() + kDiskRecordIndex, static_cast<WORD>(disks.size()));
      records::PutText(disk.data() + kDiskRecordSerial, 64, serial);
      records::PutText(disk.data() + kDiskRecordName, 64, name);
      records::PutU64(disk.data() + kDiskRecordSizeMb, size_mb);
      records::PutText(disk.data() + kDiskRecordUnit, 16, "MB");
      DiskChangeEntry change{};
      change[kDiskChangePercent] = percent;
      records::PutText(change.data() + kDiskChangeSerial, 64, serial);
      disks.push_back(disk);
      changes.push_back(change);
    }
  }
  // A pass that finds no disks logs nothing but still empties the state below, so the next pass
  // that finds some sees a different count and logs them all.
  if (!disks.empty()) {
    if (disks.size() == state.disks.size()) {
      for (std::size_t i = 0; i < disks.size(); ++i) {
        const BYTE* now = disks[i].data();
        const BYTE* before = state.disks[i].data();
        // Texts are compared without regard to case, so a drive reported as "c:" after "C:" is no
        // change.
        const bool same =
            records::GetU16(now) == records::GetU16(before) &&
            SameText(now + kDiskRecordSerial, before + kDiskRecordSerial, 64, true) &&
            records::GetU64(now + kDiskRecordSizeMb) == records::GetU64(before + kDiskRecordSizeMb) &&
            SameText(now + kDiskRecordUnit, before + kDiskRecordUnit, 16, true) &&
            SameText(now + kDiskRecordName, before + kDiskRecordName, 64, true);
        if (!same) LogDisk(disks[i]);
        // Only a change in the whole percentage counts: on a 1000 MB disk, going from 600 to 595
        // MB free stays at 40 and logs nothing.
        if (changes[i][kDiskChangePercent] != state.changes[i][kDiskChangePercent]) LogChange(changes[i]);
      }
    } else {
      // With a different number of disks the positions no longer match up, so everything is
      // logged, disk records first. The first pass comes here too, as its previous lists are
      // empty.
      for (const DiskRecord& disk : disks)
        LogDisk(disk);
      for (const DiskChangeEntry& change : changes)
        LogChange(change);
    }
  }
  state.disks = std::move(disks);
  state.changes = std::move(changes);
}

// Blocks the calling thread for as long as the key can be watched. Every return after the key is
// opened closes what was acquired so far.
DWORD WatchUninstallKey(const WCHAR* path) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_NOTIFY, &key);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  // Auto-reset and initially unset: one signal releases one waiter, and changes that arrive before
  // anyone waits merge into a single signal.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kSoftwareChangeEvent);
  if (event == nullptr) {
    const DWORD error = GetLastError();
    RegCloseKey(key);
    return error;
  }
  for (;;) {
    // Without an event handle the call is synchronous and returns only on a change or an error.
    // The subtree is not watched, so entries added to or removed from the key count, but edits
    // inside an existing entry do not.
    status = RegNotifyChangeKeyValue(key, FALSE,
                                     REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                                         REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY,
                                     nullptr, FALSE);
    if (status != ERROR_SUCCESS) {
      CloseHandle(event);
      RegCloseKey(key);
      return static_cast<DWORD>(status);
    }
    // Comes before the signal, so that whoever the event wakes finds the collectors already due.
    MakeCollectorsDue();
    SetEvent(event);
  }
}

// The sink of the driver events: every indicated object makes the collectors due and sets the event.
class EventSink final : public winhost::com::ComObject<IWbemObjectSink> {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    // COM requires the out pointer to be null when the interface is refused, so it is cleared
    // before the IID is tested.
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IWbemObjectSink) return Answer<IWbemObjectSink>(object);
    return E_NOINTERFACE;
  }
  // The objects are not inspected, so creations and deletions are handled alike. The event is
  // opened by name for this call only; a listener must already hold it open, because closing the
  // last handle destroys the event along with its signal.
  HRESULT Indicate(LONG object_count, IWbemClassObject** /*objects*/) override {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kDriverChangeEvent);
    if (event == nullptr) return static_cast<HRESULT>(GetLastError());
    for (LONG i = 0; i < object_count; ++i) {
      MakeCollectorsDue();
      SetEvent(event);
    }
    CloseHandle(event);
    return WBEM_S_NO_ERROR;
  }
  HRESULT SetStatus(LONG /*flags*/, HRESULT /*result*/, BSTR /*text*/,
                    IWbemClassObject* /*object*/) override {
    return WBEM_S_NO_ERROR;
  }
};

// What a running subscription holds, declared in the order it is acquired, so that destruction
// releases it in reverse. The stub wraps the sink, and stub_sink is the stub's own sink interface,
// the pointer used both to subscribe and to cancel.
struct DriverWatch::Parts {
  winhost::com::ComPtr<IWbemLocator> locator;
  winhost::com::ComPtr<IWbemServices> services;
  winhost::com::ComPtr<IUnsecuredApartment> apartment;
  winhost::com::ComPtr<EventSink> sink;
  winhost::com::ComPtr<IUnknown> stub;
  winhost::com::ComPtr<IWbemObjectSink> stub_sink;
  bool com_initialised = false;
};

DriverWatch::DriverWatch(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

DriverWatch::~DriverWatch() {
  // One cancel covers both queries, since they were registered with the same sink pointer. It has
  // to come while the services pointer is still held.
  if (parts_->services && parts_->stub_sink) parts_->services->CancelAsyncCall(parts_->stub_sink.Get());
  // Copied out because the reset destroys the flag, and the interfaces must be released before COM
  // is shut down on this thread.
  const bool initialised = parts_->com_initialised;
  parts_.reset();
  if (initialised) CoUninitialize();
}

std::unique_ptr<DriverWatch> DriverWatch::Start() {
  using winhost::com::ComPtr;
  auto parts = std::make_unique<Parts>();
  // A failed initialisation must not be balanced by CoUninitialize, so this exit does not go
  // through the fail helper, which is declared only later.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return nullptr;
  parts->com_initialised = true;
  // Once the process set-up has set the security, the call answers RPC_E_TOO_LATE: that is success.
  HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // A failed step releases what the set-up holds and leaves the apartment.
  auto fail = [&parts]() -> std::unique_ptr<DriverWatch> {
    parts.reset();
    CoUninitialize();
    return nullptr;
  };
  if (FAILED(hr) && hr != RPC_E_TOO_LATE) return fail();
  IWbemLocator* locator = nullptr;
  hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                        reinterpret_cast<void**>(&locator));
  if (FAILED(hr)) return fail();
  parts->locator = ComPtr<IWbemLocator>::Adopt(locator);
  winhost::com::Bstr resource(u"ROOT\\CIMV2");
  IWbemServices* services = nullptr;
  hr = parts->locator->ConnectServer(resource.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                     &services);
  if (FAILED(hr)) return fail();
  parts->services = ComPtr<IWbemServices>::Adopt(services);
  // Lets WMI impersonate the caller on calls made through this proxy.
  hr = CoSetProxyBlanket(parts->services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                         RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) return fail();
  // WMI calls back into a stub hosted by a separate process, which forwards to the sink. That way
  // the callbacks do not depend on this process's COM security admitting WMI directly.
  IUnsecuredApartment* apartment = nullptr;
  hr = CoCreateInstance(CLSID_UnsecuredApartment, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnsecuredApartment,
                        reinterpret_cast<void**>(&apartment));
  if (FAILED(hr)) return fail();
  parts->apartment = ComPtr<IUnsecuredApartment>::Adopt(apartment);
  parts->sink = winhost::com::MakeComObject<EventSink>();
  IUnknown* stub = nullptr;
  hr = parts->apartment->CreateObjectStub(parts->sink.Get(), &stub);
  if (FAILED(hr)) return fail();
  parts->stub = ComPtr<IUnknown>::Adopt(stub);
  IWbemObjectSink* stub_sink = nullptr;
  hr = parts->stub->QueryInterface(IID_IWbemObjectSink, reinterpret_cast<void**>(&stub_sink));
  if (FAILED(hr)) return fail();
  parts->stub_sink = ComPtr<IWbemObjectSink>::Adopt(stub_sink);
  winhost::com::Bstr language(u"WQL");
  // WITHIN 1 makes WMI compare snapshots every second, so a driver that is added and removed
  // between two looks raises no event.
  winhost::com::Bstr creation(
      u"SELECT * FROM __InstanceCreationEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_SystemDriver'");
  winhost::com::Bstr deletion(
      u"SELECT * FROM __InstanceDeletionEvent WITHIN 1 WHERE TargetInstance ISA 'Win32_SystemDriver'");
  const HRESULT first = parts->services->ExecNotificationQueryAsync(
      language.Get(), creation.Get(), WBEM_FLAG_SEND_STATUS, nullptr, parts->stub_sink.Get());
  const HRESULT second = parts->services->ExecNotificationQueryAsync(
      language.Get(), deletion.Get(), WBEM_FLAG_SEND_STATUS, nullptr, parts->stub_sink.Get());
  if (FAILED(first) || FAILED(second)) return fail();
  return std::unique_ptr<DriverWatch>(new DriverWatch(std::move(parts)));
}

DWORD HeartbeatThread(LPVOID /*collector*/) {
  HeartbeatState state;
  for (;;) {
    // Sleeping first puts the first pass 5 seconds after the thread starts.
    Sleep(kHeartbeatPassSeconds * 1000);
    HeartbeatPass(state);
  }
}

DWORD VolumeSamplerThread(LPVOID /*collector*/) {
  VolumeSamplerState state;
  for (;;) {
    // Read again before each pass, so a new setting takes effect once the current sleep is over,
    // without a restart.
    state.interval = ReadVolumeInterval(state.interval);
    VolumeSamplePass(state);
    Sleep(state.interval * 1000);
  }
}

DWORD UninstallKeyWatcherThread(LPVOID /*collector*/) {
  return WatchUninstallKey(kUninstallKey);
}

DWORD UninstallKey32WatcherThread(LPVOID /*collector*/) {
  return WatchUninstallKey(kUninstallKey32);
}

DWORD DriverWatcherThread(LPVOID /*collector*/) {
  // Held in a local for the life of the thread: destroying it would cancel the subscription. If
  // the set-up fails, the thread ends with 1 and does not retry.
  std::unique_ptr<DriverWatch> watch = DriverWatch::Start();
  if (!watch) return 1;
  // The events arrive on the provider's threads.
  Sleep(INFINITE);
  return 0;
}
