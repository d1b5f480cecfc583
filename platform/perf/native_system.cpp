/*
 * Answers a few native system calls from the simulated host's state: processor and memory facts,
 * processor times, opening the null device and closing handles. Processor times are not measured;
 * each query for them adds the time since the previous one, split by the percentages in the state,
 * to totals kept for the process. One mutex guards those totals and the processor count that tests
 * can set. The system query and the file open can both be made to fail with a code from the state.
 */
#include "platform/perf/native_system.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/object.h"
#include "platform/perf/perf.h"

namespace winhost::perf {
namespace {

constexpr unsigned kGroupSize = 64;
constexpr std::uint64_t kHundredNsPerMs = 10000;

struct Times {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;  // idle included
  std::uint64_t user = 0;
};

// The process's integrated processor times.
struct Integration {
  // Guards all the fields below; each function that uses them locks it first.
  std::mutex mutex;
  // While false, the next Advance counts from the clock's zero and ignores last_ms.
  bool started = false;
  std::uint64_t last_ms = 0;
  std::vector<Times> processors;
  // When set, replaces the processor count in the basic information only; the processor times
  // still follow the state.
  std::optional<int> reported_count;
};

// The object is never deleted, so it can still be used while other static objects are being
// destroyed.
Integration& State() {
  static auto* state = new Integration();
  return *state;
}

// Group 0's processors of the section: [user %, privileged %] each.
std::vector<std::pair<unsigned, unsigned>> GroupZero(const nlohmann::json& state) {
  std::vector<std::pair<unsigned, unsigned>> out;
  auto it = state.find("processors");
  // A state without a processor list counts as having no processors, which is not an error.
  if (it == state.end() || !it->is_array()) return out;
  for (std::size_t i = 0; i < it->size() && i < kGroupSize; ++i)
    out.emplace_back((*it)[i][0].get<unsigned>(), (*it)[i][1].get<unsigned>());
  return out;
}

// Advances every processor's times to now and returns them.
std::vector<Times> Advance(const std::vector<std::pair<unsigned, unsigned>>& shares) {
  Integration& s = State();
  std::lock_guard lock(s.mutex);
  const std::uint64_t now = clock::NowMs();
  // The first call takes the whole clock reading as the interval. Later, a clock that went back
  // gives 0 instead of wrapping: with now = 900 and last_ms = 1000 it is 900 - 900.
  const std::uint64_t elapsed = s.started ? now - std::min(now, s.last_ms) : now;
  s.started = true;
  s.last_ms = now;
  // Processors that remain keep their totals, new ones start at zero, and the totals of dropped
  // ones are lost.
  s.processors.resize(shares.size());
  for (std::size_t i = 0; i < shares.size(); ++i) {
    // The shares are clamped to add up to 100, with user time served first: [70, 50] becomes 70
    // user, 30 privileged and 0 idle. Without this the idle subtraction could wrap.
    const std::uint64_t user = std::min(shares[i].first, 100u);
    const std::uint64_t privileged = std::min<std::uint64_t>(shares[i].second, 100 - user);
    const std::uint64_t idle = 100 - user - privileged;
    // For 1000 ms the unit is 100000. Shares of [30, 10] then add 3000000 to user, 6000000 to idle
    // and 7000000 to kernel; user and kernel together make the full second in 100 ns steps.
    const std::uint64_t unit = elapsed * kHundredNsPerMs / 100;  // 1 % of the interval
    Times& t = s.processors[i];
    t.user += unit * user;
    t.idle += unit * idle;
    t.kernel += unit * (privileged + idle);
  }
  return s.processors;
}

// The null device: a handle that reads nothing and takes every write.
class NullDevice final : public KernelObject {
 public:
  const char* Kind() const override { return "null device"; }
};

// Folds only the letters A to Z; all other characters must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] + 32) : a[i];
    const char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? static_cast<char16_t>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void SetReportedProcessorCountForTesting(std::optional<int> count) {
  Integration& s = State();
  std::lock_guard lock(s.mutex);
  s.reported_count = count;
}

// Drops the totals so that the next query starts over from the clock's zero. A processor count set
// for testing stays in force.
void ResetProcessorTimesForTesting() {
  Integration& s = State();
  std::lock_guard lock(s.mutex);
  s.started = false;
  s.processors.clear();
}

}  // namespace winhost::perf

NTSTATUS NtQuerySystemInformation(SYSTEM_INFORMATION_CLASS information_class, PVOID information, ULONG length,
                                  PULONG return_length) {
  const nlohmann::json state = winhost::perf::CurrentState();
  // A configured failure is returned before any output is written, whatever class was asked for.
  if (DWORD code = winhost::perf::Failure(state, "NtQuerySystemInformation"); code != 0)
    return static_cast<NTSTATUS>(code);
  const auto shares = winhost::perf::GroupZero(state);
  switch (information_class) {
    case SystemBasicInformation: {
      // The size is reported even when the length is wrong, so a caller can ask for it first. This
      // class needs the exact length; a larger buffer is refused too.
      if (return_length != nullptr) *return_length = sizeof(SYSTEM_BASIC_INFORMATION);
      if (length != sizeof(SYSTEM_BASIC_INFORMATION)) return STATUS_INFO_LENGTH_MISMATCH;
      if (information == nullptr) return STATUS_ACCESS_VIOLATION;
      SYSTEM_BASIC_INFORMATION basic{};
      const std::uint64_t page = state.value("page_size", std::uint64_t{4096});
      basic.TimerResolution = 156250;
      basic.PageSize = static_cast<ULONG>(page);
      basic.NumberOfPhysicalPages = static_cast<ULONG>(state.value("physical_total_pages", std::uint64_t{0}));
      basic.LowestPhysicalPageNumber = 1;
      // Page numbers start at 1, so the highest equals the number of pages.
      basic.HighestPhysicalPageNumber = basic.NumberOfPhysicalPages;
      basic.AllocationGranularity = 65536;
      basic.MinimumUserModeAddress = 0x10000;
      basic.MaximumUserModeAddress = 0x7FFFFFFEFFFFull;
      int count = static_cast<int>(shares.size());
      {
        winhost::perf::Integration& s = winhost::perf::State();
        std::lock_guard lock(s.mutex);
        if (s.reported_count) count = *s.reported_count;
      }
      // One bit for each processor: a count of 4 gives (1 << 4) - 1 = 0xF. Shifting a 64-bit value
      // by 64 is undefined, so 64 or more is answered with all bits set directly.
      basic.ActiveProcessorsAffinityMask =
          count >= 64 ? ~ULONG_PTR{0} : (count <= 0 ? 0 : (ULONG_PTR{1} << count) - 1);
      basic.NumberOfProcessors = static_cast<CCHAR>(count);
      std::memcpy(information, &basic, sizeof basic);
      return STATUS_SUCCESS;
    }
    case SystemProcessorPerformanceInformation: {
      const ULONG needed =
          static_cast<ULONG>(shares.size() * sizeof(SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION));
      if (return_length != nullptr) *return_length = needed;
      // Unlike the basic class, a larger buffer is accepted. With no processors nothing is needed,
      // and even a null buffer succeeds.
      if (length < needed) return STATUS_INFO_LENGTH_MISMATCH;
      if (information == nullptr && needed != 0) return STATUS_ACCESS_VIOLATION;
      // Reached only after the checks, so a refused call does not advance the totals. The result
      // has one entry for each share, which is the number `needed` was computed from.
      const std::vector<winhost::perf::Times> times = winhost::perf::Advance(shares);
      auto* out = static_cast<BYTE*>(information);
      for (std::size_t i = 0; i < times.size(); ++i) {
        SYSTEM_PROCESSOR_PERFORMANCE_INFORMATION entry{};
        entry.IdleTime.QuadPart = static_cast<LONGLONG>(times[i].idle);
        entry.KernelTime.QuadPart = static_cast<LONGLONG>(times[i].kernel);
        entry.UserTime.QuadPart = static_cast<LONGLONG>(times[i].user);
        std::memcpy(out + i * sizeof entry, &entry, sizeof entry);
      }
      return STATUS_SUCCESS;
    }
  }
  return STATUS_INVALID_INFO_CLASS;
}

// Copies no text: the destination points at `source`, which must outlive it. "abc" gives Length 6
// and MaximumLength 8, both in bytes; a null source gives 0 for both.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  if (destination == nullptr) return;
  const std::size_t length = source == nullptr ? 0 : std::char_traits<char16_t>::length(source);
  // The cap keeps the length even and leaves room for the terminator within a USHORT: 65532 + 2 =
  // 65534.
  const std::size_t bytes = std::min<std::size_t>(length * sizeof(WCHAR), 0xFFFC);
  destination->Length = static_cast<USHORT>(bytes);
  destination->MaximumLength = static_cast<USHORT>(source == nullptr ? 0 : bytes + sizeof(WCHAR));
  destination->Buffer = const_cast<PWSTR>(source);
}

NTSTATUS NtOpenFile(PHANDLE file_handle, ACCESS_MASK /*desired_access*/, POBJECT_ATTRIBUTES object_attributes,
                    PIO_STATUS_BLOCK io_status_block, ULONG /*share_access*/, ULONG /*open_options*/) {
  if (file_handle == nullptr || object_attributes == nullptr || io_status_block == nullptr ||
      object_attributes->ObjectName == nullptr)
    return STATUS_INVALID_PARAMETER;
  if (DWORD code = winhost::perf::Failure(winhost::perf::CurrentState(), "NtOpenFile"); code != 0)
    return static_cast<NTSTATUS>(code);
  const UNICODE_STRING& name = *object_attributes->ObjectName;
  // Length counts bytes, so half of it is the number of characters. The view does not look for a
  // terminator, and a null Buffer reads as an empty name.
  const std::u16string_view text(name.Buffer != nullptr ? name.Buffer : u"",
                                 name.Buffer != nullptr ? name.Length / 2 : 0);
  // The null device is the only name that opens, in any letter case and only as a full path
  // without a root directory.
  if (object_attributes->RootDirectory != nullptr || !winhost::perf::EqualsNoCase(text, u"\\Device\\Null"))
    return STATUS_OBJECT_NAME_NOT_FOUND;
  *file_handle = winhost::InsertHandle(std::make_shared<winhost::perf::NullDevice>());
  // The status block is written only on success; after an error the caller must go by the return
  // value.
  io_status_block->Status = STATUS_SUCCESS;
  io_status_block->Information = FILE_OPENED;
  return STATUS_SUCCESS;
}

// Handles from NtOpenFile are closed through CloseHandle, whose failure is reported here as an
// invalid handle.
NTSTATUS NtClose(HANDLE handle) {
  return CloseHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}
