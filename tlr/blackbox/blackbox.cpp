#include "tlr/blackbox/blackbox.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <shared_mutex>
#include <string>

#include "common/regkey.h"
#include "common/service_thread.h"
#include "mpc/blackbox.h"
#include "platform/sync/sync.h"
#include "tlr/blackbox/blackbox_codes.h"
#include "tlr/blackbox/blackbox_queue.h"
#include "tlr/service/escaped_exception.h"
#include "tlr/service/parameters.h"
#include "tlr/service/service_framework.h"

namespace {

constexpr DWORD kWriterWaitMs = 30000;
constexpr const char* kFeederName = "TLR";
constexpr DWORD kPlainFeederFlags = 1u << 25;
constexpr LONG kPlainFeederSize = 976;
constexpr LONG kArrayFeederSize = 2;
constexpr LONG kArrayFeederCount = 256;

constexpr std::u16string_view kServiceKey = u"CCS:\\services\\qvetlr";
constexpr std::u16string_view kVolatileKey = u"CCS:\\services\\qvetlr\\VolatileData";
constexpr std::u16string_view kHostKey = u"HKLM:\\System\\QVTLRHOST";

DWORD BlackboxThreadProc(SERVICE_THREAD* thread);

BlackboxQueue g_queue;
HANDLE g_queue_event = nullptr;
// Producers signal the queue event under the shared side; the stop step closes it under the
// exclusive side, so no producer signals a closed handle.
std::shared_mutex g_event_lock;
SERVICE_THREAD g_thread{u"Black Box", BlackboxThreadProc, nullptr, nullptr, 0, nullptr, 0};
std::atomic<ULONG> g_dropped{0};

bool Enabled() {
  return g_Parameters.EnableBlackbox != 0;
}

bool StopRequested(SERVICE_THREAD* thread) {
  return InterlockedCompareExchange(&thread->StopFlag, 0, 0) != 0;
}

void PutU16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void PutU32(BYTE* p, DWORD v) {
  PutU16(p, static_cast<WORD>(v));
  PutU16(p + 2, static_cast<WORD>(v >> 16));
}
void PutU64(BYTE* p, ULONGLONG v) {
  PutU32(p, static_cast<DWORD>(v));
  PutU32(p + 4, static_cast<DWORD>(v >> 32));
}
WORD GetU16(const BYTE* p) {
  return static_cast<WORD>(p[0] | p[1] << 8);
}
ULONGLONG GetU64(const BYTE* p) {
  ULONGLONG v = 0;
  for (int i = 7; i >= 0; --i)
    v = v << 8 | p[i];
  return v;
}

// A char field of a caller's record, which need not be NUL-terminated.
std::string FixedText(const BYTE* field, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, size));
}

const char* OrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

// ---- The writer's side: lives on the "Black Box" thread alone. ----

struct Feeder {
  LONG handle = -1;
  LONG last_code = -1;
  bool array = false;
};

class Writer {
 public:
  // Checks the cleared and disabled states of the log and marks their changes in the registry.
  void CheckLogState() {
    if (plain_.handle == -1) return;
    RegKey key(kHostKey);
    if (!key.Create(REG_OPTION_NON_VOLATILE)) return;
    static const BYTE kZeroTime[8] = {};
    // The cleared state is acted on when it appears, not at every wake while it lasts.
    const bool cleared = IsBlackboxCleared(plain_.handle) == 1;
    if (cleared && !was_cleared_) {
      key.SetValue(u"RDQCleared", DWORD{1});
      key.SetValue(u"LastSoftwareCollectionTime", kZeroTime, sizeof kZeroTime);
    }
    was_cleared_ = cleared;
    if (IsBlackboxDisabled(plain_.handle) == 1) {
      was_disabled_ = true;
    } else if (was_disabled_) {
      key.SetValue(u"RDQDisabledThenEnabled", DWORD{1});
      key.SetValue(u"LastSoftwareCollectionTime", kZeroTime, sizeof kZeroTime);
      was_disabled_ = false;
    }
  }

  // Writes queued records in order until the queue is empty, the stop flag is set, or the link or the
  // processor's state asks to try again after the next wait.
  void Drain(SERVICE_THREAD* thread) {
    while (!StopRequested(thread)) {
      BLACKBOX_ITEM* head = g_queue.Head();
      if (head == nullptr) return;
      // The health-log client runs under the guard: an exception it lets escape counts as a refusal,
      // so a record that always makes it throw is dropped after the bounded number of tries.
      Result result = Result::kRefused;
      RunGuarded(u"Black Box", "write", [&] { result = Write(*head); });
      if (result == Result::kRetryLater) return;
      if (result == Result::kRefused && ++head->Refusals < kBlackboxMaxRefusals) continue;
      if (result == Result::kRefused) {
        const ULONG dropped = ++g_dropped;
        ServiceDebugTrace(
            "qvetlr: health-log record of code %u refused %u times, dropped (%u dropped in all)", head->Code,
            head->Refusals, dropped);
      }
      g_queue.RemoveHead();
    }
  }

  void Unregister() {
    for (Feeder* feeder : {&plain_, &array_}) {
      if (feeder->handle != -1) UnregisterBlackboxFeeder(feeder->handle);
      feeder->handle = -1;
    }
  }

 private:
  enum class Result { kWritten, kRetryLater, kRefused };

  bool RegisterFeeder(Feeder& feeder) {
    if (feeder.handle != -1) return true;
    LONG handle = -1;
    const LONG status =
        feeder.array
            ? RegisterBlackboxArrayFeeder(kFeederName, class_id_, 0, kArrayFeederSize, kArrayFeederCount,
                                          &handle)
            : RegisterBlackboxFeeder(kFeederName, class_id_, kPlainFeederFlags, kPlainFeederSize, &handle);
    if (status != 0 || handle == 0 || handle == -1) {
      feeder.handle = -1;
      return false;
    }
    feeder.handle = handle;
    feeder.last_code = -1;
    // A new registration may come with a processor that forgot the codes: describe them again.
    described_ = false;
    return true;
  }

  bool Register() {
    if (class_id_ == -1) {
      const LONG id = AllocateBlackboxClass(kFeederName);
      if (id < 1 || id > 255) return false;
      class_id_ = id;
    }
    return RegisterFeeder(plain_) && RegisterFeeder(array_);
  }

  // One descriptor; a status of 5 registers the feeder again and repeats the descriptor once.
  bool SendDescriptor(Feeder& feeder, bool field, const std::array<BYTE, BLACKBOX_DESCRIPTOR_BYTES>& d) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const LONG length = static_cast<LONG>(d.size());
      const LONG status = field ? DescribeBlackboxField(feeder.handle, length, d.data())
                                : DescribeBlackboxCode(feeder.handle, length, d.data());
      if (status == 0) return true;
      if (status != BLACKBOX_STATUS_UNKNOWN_FEEDER) return false;
      feeder.handle = -1;
      if (!Register()) return false;
    }
    return false;
  }

  bool Describe() {
    const BYTE class_id = static_cast<BYTE>(class_id_);
    for (const BlackboxCode& code : BlackboxCodes()) {
      Feeder& feeder = code.array_feeder ? array_ : plain_;
      if (!SendDescriptor(feeder, false, BuildBlackboxDescriptor(class_id, code, -1))) return false;
      for (std::size_t i = 0; i < code.fields.size(); ++i)
        if (!SendDescriptor(feeder, true, BuildBlackboxDescriptor(class_id, code, static_cast<int>(i))))
          return false;
    }
    described_ = true;
    return true;
  }

  // The outcome of one request: written, retry later (link error or a forgotten feeder), or refused.
  static Result Outcome(LONG status, Feeder& feeder) {
    if (status == 0) return Result::kWritten;
    if (status == BLACKBOX_STATUS_UNKNOWN_FEEDER) {
      feeder.handle = -1;
      return Result::kRetryLater;
    }
    return status == -1 ? Result::kRetryLater : Result::kRefused;
  }

  Result Write(const BLACKBOX_ITEM& item) {
    Feeder& feeder = item.Code == BB_PROCESSOR_USAGE ? array_ : plain_;
    if (feeder.handle == -1 || plain_.handle == -1 || array_.handle == -1) {
      if (!Register()) return Result::kRetryLater;
    }
    if (!described_ && !Describe()) return Result::kRetryLater;
    if (feeder.handle == -1) return Result::kRetryLater;
    if (feeder.last_code != static_cast<LONG>(item.Code)) {
      const Result selected =
          Outcome(SetBlackboxFeederCode(feeder.handle, static_cast<LONG>(item.Code)), feeder);
      if (selected != Result::kWritten) return selected;
      feeder.last_code = static_cast<LONG>(item.Code);
    }
    const LONG length = static_cast<LONG>(item.Length);
    LONG status;
    if (item.Static != 0) {
      status = LogBlackboxDataStatic(feeder.handle, item.Data, length);
    } else if (feeder.array) {
      status = LogBlackboxDataArray(feeder.handle, item.Data, length);
    } else {
      status = LogBlackboxData(feeder.handle, item.Data, length);
    }
    return Outcome(status, feeder);
  }

  LONG class_id_ = -1;
  Feeder plain_{-1, -1, false};
  Feeder array_{-1, -1, true};
  bool described_ = false;
  bool was_cleared_ = false;
  bool was_disabled_ = false;
};

DWORD BlackboxThreadProc(SERVICE_THREAD* thread) {
  Writer writer;
  bool library = false;
  const HANDLE events[2] = {thread->hStopEvent, g_queue_event};
  while (!StopRequested(thread)) {
    // A library that could not start is tried again at every wake, so the recorder recovers.
    if (!library) {
      RunGuarded(u"Black Box", "InitializeBlackboxLibrary", [&] {
        library = InitializeBlackboxLibrary() == 1;
        if (!library) TerminateBlackboxLibrary();
      });
    }
    if (library) {
      RunGuarded(u"Black Box", "log state", [&] { writer.CheckLogState(); });
      RunGuarded(u"Black Box", "drain", [&] { writer.Drain(thread); });
    }
    WaitForMultipleObjects(2, events, FALSE, kWriterWaitMs);
  }
  g_queue.SetAccepting(false);
  if (library) {
    writer.Unregister();
    TerminateBlackboxLibrary();
  }
  return 0;
}

}  // namespace

namespace {
std::atomic<BlackboxRecordObserver> g_record_observer{nullptr};
}  // namespace

bool BlackboxAccepting() {
  return !Enabled() || g_queue.Accepting();
}

void SetBlackboxRecordObserverForTesting(BlackboxRecordObserver observer) {
  g_record_observer.store(observer);
}

int BlackboxQueueRecord(DWORD code, DWORD is_static, const void* data, LONG length,
                        const char* const* strings) {
  if (BlackboxRecordObserver observer = g_record_observer.load()) observer(code, data, length);
  if (!Enabled()) return 1;
  if ((data == nullptr && length != 0) || length < 0 || length > static_cast<LONG>(kBlackboxMaxData))
    return 0;
  if (!g_queue.Accepting() || StopRequested(&g_thread)) return 0;
  std::unique_ptr<BLACKBOX_ITEM> item(new (std::nothrow) BLACKBOX_ITEM());
  if (!item) return 0;
  item->Code = code;
  item->Static = is_static != 0 ? 1 : 0;
  std::size_t total = static_cast<std::size_t>(length);
  if (total > 0) std::memcpy(item->Data, data, total);
  if (strings != nullptr && strings[0] != nullptr) {
    for (const char* const* s = strings; *s != nullptr; ++s) {
      const std::size_t size = std::strlen(*s);
      // Room for the string, its NUL and the closing NUL.
      if (total + size + 2 > kBlackboxMaxData) return 0;
      std::memcpy(item->Data + total, *s, size + 1);
      total += size + 1;
    }
    item->Data[total++] = 0;
  }
  item->Length = static_cast<DWORD>(total);
  std::shared_lock lock(g_event_lock);
  if (!g_queue.Append(std::move(item))) return 0;
  if (g_queue_event != nullptr) SetEvent(g_queue_event);
  return 1;
}

void BlackboxLogOsBoot() {
  // The mark lives in a volatile key, so it vanishes with the boot. The service's own key is made
  // first (non-volatile) so the volatile create never makes a volatile parent.
  RegKey(kServiceKey).Create(REG_OPTION_NON_VOLATILE);
  RegKey key(kVolatileKey);
  key.SetCreateOptions(REG_OPTION_VOLATILE);
  if (!key.Create(REG_OPTION_VOLATILE)) return;
  DWORD type = 0;
  DWORD size = 0;
  if (key.GetValueInfo(u"OS Boot Logged", type, size)) return;
  if (BlackboxQueueRecord(BB_OS_BOOT, 0, nullptr, 0, nullptr) != 0) key.SetValue(u"OS Boot Logged", DWORD{1});
}

void BlackboxLogOsShutdown() {
  BlackboxQueueRecord(BB_OS_SHUTDOWN, 0, nullptr, 0, nullptr);
}

int BlackboxLogOsInfo(BYTE type, BYTE vendor, WORD bits, const char* os_name, const char* os_version,
                      const WORD version[4], WORD service_pack) {
  BYTE data[14] = {};
  data[0] = type;
  data[1] = vendor;
  PutU16(data + 2, bits);
  for (int i = 0; i < 4; ++i)
    PutU16(data + 4 + 2 * i, version != nullptr ? version[i] : 0);
  PutU16(data + 12, service_pack);
  const char* strings[] = {OrEmpty(os_name), OrEmpty(os_version), nullptr};
  return BlackboxQueueRecord(BB_OS_INFO, 1, data, sizeof data, strings);
}

namespace {

// The inventory records: u16 flags, then the strings (a missing one travels empty, so the fields
// behind it keep their places).
int LogInventory(DWORD code, DWORD base_code, WORD flags, std::initializer_list<const char*> texts) {
  BYTE data[2];
  PutU16(data, flags);
  const char* strings[8] = {};
  std::size_t n = 0;
  for (const char* text : texts)
    strings[n++] = OrEmpty(text);
  return BlackboxQueueRecord(code, code == base_code ? 1 : 0, data, sizeof data, strings);
}

}  // namespace

int BlackboxLogDriver(DWORD code, WORD flags, const char* name, const char* file, const char* version,
                      const char* timestamp, const char* vendor, const char* pci_devices) {
  return LogInventory(code, BB_DRIVER, flags, {name, file, version, timestamp, vendor, pci_devices});
}

int BlackboxLogService(DWORD code, WORD flags, const char* name, const char* file, const char* version,
                       const char* timestamp, const char* vendor) {
  return LogInventory(code, BB_SERVICE, flags, {name, file, version, timestamp, vendor});
}

int BlackboxLogSoftware(DWORD code, WORD flags, const char* vendor, const char* name, const char* version,
                        const char* timestamp) {
  return LogInventory(code, BB_SOFTWARE, flags, {vendor, name, version, timestamp});
}

int BlackboxLogOsUpdate(DWORD code, WORD flags, const char* description, const char* identifier,
                        const char* timestamp) {
  return LogInventory(code, BB_OS_UPDATE, flags, {description, identifier, timestamp});
}

void BlackboxLogOsUsage(DWORD process_count, DWORD thread_count, DWORD handle_count, BYTE user_percent,
                        BYTE kernel_percent) {
  BYTE data[15] = {};
  PutU32(data, process_count);
  PutU32(data + 4, thread_count);
  PutU32(data + 8, handle_count);
  data[12] = user_percent;
  data[13] = kernel_percent;
  const unsigned total = unsigned{user_percent} + kernel_percent;
  data[14] = static_cast<BYTE>(std::min(total, 100u));
  BlackboxQueueRecord(BB_OS_USAGE, 0, data, sizeof data, nullptr);
}

void BlackboxLogMemoryUsage(ULONGLONG physical_size, ULONGLONG physical_free, ULONGLONG virtual_size,
                            ULONGLONG virtual_free) {
  BYTE data[32] = {};
  PutU64(data, physical_size);
  PutU64(data + 8, physical_free);
  PutU64(data + 16, virtual_size);
  PutU64(data + 24, virtual_free);
  BlackboxQueueRecord(BB_MEMORY_USAGE, 0, data, sizeof data, nullptr);
}

namespace {

// count * element bytes as a record length; a count too large for a record gives a length that
// BlackboxQueueRecord refuses (no overflow).
LONG ArrayLength(DWORD count, std::size_t element) {
  if (count > kBlackboxMaxData / element) return static_cast<LONG>(kBlackboxMaxData + 1);
  return static_cast<LONG>(count * element);
}

}  // namespace

void BlackboxLogProcessorUsage(const BYTE* elements, DWORD count) {
  BlackboxQueueRecord(BB_PROCESSOR_USAGE, 0, elements, ArrayLength(count, 2), nullptr);
}

void BlackboxLogNicLink(DWORD interface_index, WORD flags, const char* description) {
  BYTE data[262] = {};
  PutU32(data, interface_index);
  PutU16(data + 4, flags);
  char text[256] = {};
  std::snprintf(text, sizeof text, "%s", OrEmpty(description));
  std::memcpy(data + 6, text, sizeof text);
  BlackboxQueueRecord(BB_NIC_LINK, 0, data, sizeof data, nullptr);
}

void BlackboxLogLogicalDisk(const BYTE* volume_record) {
  if (volume_record == nullptr) return;
  BYTE data[10] = {};
  PutU16(data, GetU16(volume_record));
  PutU64(data + 2, GetU64(volume_record + 130));
  const std::string identifier = FixedText(volume_record + 2, 64);
  const std::string name = FixedText(volume_record + 66, 64);
  const std::string unit = FixedText(volume_record + 138, 16);
  const char* strings[] = {identifier.c_str(), name.c_str(), unit.c_str(), nullptr};
  BlackboxQueueRecord(BB_OS_LOGICAL_DISK, 0, data, sizeof data, strings);
}

void BlackboxLogLogicalDiskChange(const BYTE* entries, DWORD count) {
  BlackboxQueueRecord(BB_OS_LOGICAL_DISK_CHANGE, 0, entries,
                      ArrayLength(count, BLACKBOX_DISK_CHANGE_ENTRY_SIZE), nullptr);
}

bool BlackboxStart() {
  if (!Enabled()) return true;
  {
    std::unique_lock lock(g_event_lock);
    if (g_queue_event == nullptr) g_queue_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (g_queue_event == nullptr) return false;
  }
  // Records are accepted from here on, so one offered before the writer runs (an early "OS Boot") is
  // queued rather than refused.
  g_queue.SetAccepting(true);
  if (StartServiceThread(&g_thread)) return true;
  g_queue.SetAccepting(false);
  std::unique_lock lock(g_event_lock);
  CloseAndClearHandle(&g_queue_event);
  return false;
}

void BlackboxStop() {
  if (!Enabled()) return;
  StopServiceThread(&g_thread);
  g_queue.SetAccepting(false);
  // A writer that did not end in time still uses the queue and the event: leave both to it.
  if (g_thread.hThread != nullptr) return;
  {
    std::unique_lock lock(g_event_lock);
    CloseAndClearHandle(&g_queue_event);
  }
  g_queue.Clear();
}

ULONG BlackboxDroppedRecords() {
  return g_dropped.load();
}

std::size_t BlackboxQueuedRecords() {
  return g_queue.Size();
}
