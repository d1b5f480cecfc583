/*
 * Exchanges packets with the management processor over channel records kept in one process-wide
 * list. A public call on a channel pins its record with ChannelUse and, where it does I/O, takes
 * the channel's lock; closing unlinks the record first and frees it when the last user has left.
 * The driver channel is made when I/O first needs it: CreateOrResetChannel gets one, and
 * PrepareChannel drains it, negotiates encryption and runs the init callback. Packets then pass
 * through SendPacket and RecvPacket, whose driver failures MapCiStatus turns into needs_reset for
 * the next call to act on. MpcInitialize must come first.
 */
#include "libqvsrv/mpc/mpc.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/mpc/channel_record.h"
#include "libqvsrv/mpc/mpc_security.h"
#include "mpc/mpchdr.h"
#include "mpc/status_tables.h"
#include "platform/crt/crt.h"
#include "platform/heap/heap.h"
#include "platform/thread/thread.h"

namespace {

using qvsrv::DebugLine;
using qvsrv::kLogFailure;
using qvsrv::kLogInfo;
using qvsrv::kLogTrace;
using qvsrv::kLogWarning;

// The longest single driver read; RecvPacket repeats such reads until the caller's time-out has
// passed.
constexpr DWORD kReadWaitMs = 6000;
// Retries after the first send, so a full queue is tried 11 times with at most 500 ms of sleep
// between them in total.
constexpr DWORD kSendRetries = 10;
constexpr DWORD kSendRetryMs = 50;
// Tries in all, so at most two waits of 2000 ms.
constexpr DWORD kCreateTries = 3;
constexpr DWORD kCreateRetryMs = 2000;
constexpr DWORD kDrainWaitMs = 100;
constexpr int kDrainReads = 8;
constexpr int kExchangeReads = 3;
constexpr int kPingTimeoutMs = 10000;
constexpr WORD kPingSequence = 0xFFEE;
constexpr WORD kEchoCommand = 0x0FFF;
// The code in an error reply that becomes ERROR_ACCESS_DENIED; other codes become
// kErrorCommandFailed.
constexpr DWORD kErrorCodeAccessDenied = 0xFFFF0004;

struct TypeInfo {
  DWORD send_count, send_size, receive_count, receive_size;
  bool may_encrypt;
};
// Indexed by the channel type; the last row also serves all types above 8.
constexpr TypeInfo kTypes[] = {
    {2, 4096, 2, 4096, true},  {2, 4096, 2, 4096, true},  {2, 1024, 2, 1024, false},
    {2, 1024, 4, 1024, false}, {2, 4096, 2, 4096, true},  {2, 4096, 4, 4096, true},
    {2, 1024, 2, 1024, false}, {2, 1024, 2, 1024, false}, {2, 4096, 2, 4096, false},
};

// State shared by all channels. list_lock guards the head, the links between the records and each
// record's user count; the two atomics are read without it.
struct Module {
  std::atomic<LONG> init_count{0};
  std::mutex list_lock;
  std::condition_variable released;  // a channel's last user left
  CHANNEL* head = nullptr;
  std::atomic<int> default_timeout{15000};
};

std::atomic<qvsrv::SentPacketObserver> g_sent_observer{nullptr};
std::atomic<void*> g_sent_observer_data{nullptr};

// Built on first use in static storage and never destroyed, so a call that comes late in process
// exit still finds a working lock and list.
Module& TheModule() {
  alignas(Module) static unsigned char storage[sizeof(Module)];
  static Module* module = ::new (storage) Module();
  return *module;
}

bool Initialized() {
  return TheModule().init_count.load() > 0;
}

// A channel handle checked against the live list and held for the length of one call: a close waits
// until every holder has left, so a record is never freed under a call that uses it.
class ChannelUse {
 public:
  ChannelUse(HCHANNEL channel, bool check_initialized) {
    if (check_initialized && !Initialized()) {
      DebugLine(kLogFailure, u"MPC module is not initialized\n");
      result_ = ERROR_NOT_READY;
      return;
    }
    if (channel == nullptr) {
      result_ = ERROR_INVALID_PARAMETER;
      return;
    }
    Module& module = TheModule();
    std::lock_guard lock(module.list_lock);
    // The handle is compared by address before anything is read through it, so a closed handle
    // fails here without its memory being touched. The count goes up under the same lock that
    // Unlink takes, so no close can come between the find and the hold.
    for (CHANNEL* at = module.head; at != nullptr; at = at->next) {
      if (at == channel && at->signature == kChannelSignature) {
        ++at->users;
        channel_ = at;
        result_ = ERROR_SUCCESS;
        return;
      }
    }
    DebugLine(kLogFailure, u"Invalid HCHANNEL: %p\n", channel);
    result_ = ERROR_INVALID_PARAMETER;
  }
  ~ChannelUse() {
    if (channel_ == nullptr) return;
    Module& module = TheModule();
    {
      std::lock_guard lock(module.list_lock);
      --channel_->users;
    }
    // Once the count is down the record may be freed by a waiting FreeChannel, so from there on
    // only the module is touched.
    module.released.notify_all();
  }
  ChannelUse(const ChannelUse&) = delete;
  ChannelUse& operator=(const ChannelUse&) = delete;

  DWORD result() const { return result_; }
  CHANNEL* get() const { return channel_; }

 private:
  DWORD result_ = ERROR_INVALID_PARAMETER;
  CHANNEL* channel_ = nullptr;
};

class ChannelLock {
 public:
  explicit ChannelLock(CHANNEL* channel) : channel_(channel) { EnterCriticalSection(&channel_->lock); }
  ~ChannelLock() { LeaveCriticalSection(&channel_->lock); }
  ChannelLock(const ChannelLock&) = delete;
  ChannelLock& operator=(const ChannelLock&) = delete;

 private:
  CHANNEL* channel_;
};

// The channel's preparation (under its lock): the calls of this thread on the channel go past the lock
// until it ends.
void BeginPreparation(CHANNEL* channel) {
  channel->in_init_callback = TRUE;
  channel->init_thread.store(GetCurrentThreadId());
}

void EndPreparation(CHANNEL* channel) {
  // 0 is no running thread's id, so PreparingHere is false for everyone from here on.
  channel->init_thread.store(0);
  channel->in_init_callback = FALSE;
}

// Whether the calling thread is the one preparing the channel.
bool PreparingHere(const CHANNEL* channel) {
  // needs_reset is cleared only when a preparation has succeeded. Without this test, a send from
  // the init callback could be refused, and an exchange could start another reset inside the
  // running one.
  return channel->init_thread.load() == GetCurrentThreadId();
}

void CloseChannel(CHANNEL* channel) {
  // Closing twice is harmless, since the pointer is cleared. A null driver makes the next I/O call
  // create a new driver channel.
  if (channel->driver == nullptr) return;
  KpzCiClose(channel->driver);
  channel->driver = nullptr;
}

DWORD MapCiStatus(CHANNEL* channel, DWORD status) {
  // These statuses leave the driver handle in place, so the next reset can try it first; a driver
  // that is gone (the branch below) costs the handle too. All other statuses are translated
  // without touching the channel.
  if (status == KPZCI_SEND_QUEUE_FULL || status == KPZCI_MARKED_FOR_DELETION ||
      status == KPZCI_ADAPTER_NOT_RESPONDING || status == KPZCI_ADAPTER_RESET) {
    channel->needs_reset = TRUE;
  } else if (status == KPZCI_DRIVER_NOT_LOADED && channel->driver != nullptr) {
    CloseChannel(channel);
    channel->needs_reset = TRUE;
  }
  return mpc_tables::Win32FromDriverStatus(status);
}

DWORD SendPacket(CHANNEL* channel, const BYTE* packet) {
  if (channel->driver == nullptr) return ERROR_BROKEN_PIPE;
  const MPCHDR header = MPCHDR::Load(packet);
  // The low 14 bits of the size field are the length: 0x4010 gives 0x10, 16 bytes.
  DWORD length = header.size & 0x3FFF;
  if (length < MPCHDR_SIZE) return ERROR_INVALID_PARAMETER;
  const BYTE* data = packet;
  // Packets of a running negotiation go out as they are, and so do those that MpcSec_IsClearPacket
  // names even on an encrypted channel.
  const bool clear = !channel->encryption_enabled || channel->negotiation_pending ||
                     MpcSec_IsClearPacket(header.service, header.command);
  if (!clear) {
    DWORD sealed = 0;
    if (const DWORD error = PrepareSendPacket(channel, packet, length, channel->send_staging, &sealed);
        error != ERROR_SUCCESS)
      return error;
    // The sealed form is built in the channel's own buffer, so the caller's packet stays unchanged
    // and can be sent again after a reset.
    data = channel->send_staging;
    length = sealed;
  }
  // Set before the driver call, so these fields describe the latest packet even when its send
  // fails.
  channel->last_sent_clear = clear ? TRUE : FALSE;
  channel->last_sent_service = header.service;
  channel->last_sent_command = header.command;
  // Sees the bytes as they go to the driver, sealed if they are sealed, and once per packet
  // however many retries follow.
  if (const auto observer = g_sent_observer.load(); observer != nullptr)
    observer(data, length, g_sent_observer_data.load());
  DWORD status = KPZCI_SUCCESS;
  // Only a full queue is worth another try. If it is still full after the last one, MapCiStatus
  // marks the channel for a reset.
  for (DWORD attempt = 0; attempt <= kSendRetries; ++attempt) {
    if (attempt > 0) Sleep(kSendRetryMs);
    KpzCiSend(channel->driver, data, length, &status, 0);
    if (status != KPZCI_SEND_QUEUE_FULL) break;
  }
  return MapCiStatus(channel, status);
}

DWORD RecvPacket(CHANNEL* channel, BYTE* buffer, DWORD length, DWORD timeout_ms, DWORD* received_out) {
  if (channel->driver == nullptr) return ERROR_BROKEN_PIPE;
  if (length < MPCHDR_SIZE) return ERROR_INSUFFICIENT_BUFFER;
  // Sealed packets are read into the staging buffer and opened from there into the caller's; clear
  // ones go straight to the caller.
  const bool staged = channel->encryption_enabled && !channel->negotiation_pending;
  BYTE* target = staged ? channel->receive_staging : buffer;
  const DWORD room = staged ? static_cast<DWORD>(kStagingSize) : length;
  // Rounded up to whole seconds: 1 ms gives 1, 1500 ms gives 2. The 64-bit sum keeps time-outs
  // near the DWORD limit from wrapping to a tiny value.
  const std::time_t seconds = static_cast<std::time_t>((static_cast<std::uint64_t>(timeout_ms) + 999) / 1000);
  const std::time_t start = crt::time(nullptr);
  DWORD received = 0;
  DWORD result = ERROR_SUCCESS;
  for (;;) {
    DWORD status = KPZCI_SUCCESS;
    // A time-out of 0 passes null, which makes this a single read that does not wait.
    received = KpzCiRecv(channel->driver, target, room, &status, seconds == 0 ? nullptr : &kReadWaitMs);
    result = MapCiStatus(channel, status);
    // The elapsed time is looked at only between reads, so the wait can overrun: with 15000 ms and
    // reads that each wait their full 6 s, the tests at 6 and 12 s go on and the one at 18 s
    // stops.
    if ((result == ERROR_SEM_TIMEOUT || result == ERROR_NO_DATA) && seconds > 0 &&
        crt::time(nullptr) - start < seconds) {
      DebugLine(kLogTrace, u"RecvPacket: Retry\n");
      continue;
    }
    break;
  }
  if (result != ERROR_SUCCESS) return result;
  if (received < MPCHDR_SIZE) {
    DebugLine(kLogWarning, u"RecvPacket: Runt packet (Size=%d)\n", static_cast<int>(received));
    return ERROR_INVALID_DATA;
  }
  if (staged) {
    // Goes in as the room in the caller's buffer and comes back as the length of the opened
    // packet.
    DWORD out = length;
    if (const DWORD error = MpcSec_ProcessRecvPacket(channel, target, received, buffer, &out);
        error != ERROR_SUCCESS) {
      DebugLine(kLogWarning, u"RecvPacket: ProcessRecvPacket failed\n");
      return error;
    }
    received = out;
  }
  if (received_out != nullptr) *received_out = received;
  return ERROR_SUCCESS;
}

bool IsErrorReply(const MPCHDR& header, DWORD received) {
  return received >= MPCHDR_SIZE && header.command == MPC_ERROR_REPLY;
}

// The code is the little-endian u32 at bytes 8 to 11. A reply shorter than 12 bytes keeps
// 0xFFFFFFFF and so ends as kErrorCommandFailed.
DWORD ErrorReplyResult(const BYTE* reply, DWORD received) {
  DWORD code = 0xFFFFFFFF;
  if (received >= 12)
    code = static_cast<DWORD>(reply[8]) | static_cast<DWORD>(reply[9]) << 8 |
           static_cast<DWORD>(reply[10]) << 16 | static_cast<DWORD>(reply[11]) << 24;
  return code == kErrorCodeAccessDenied ? ERROR_ACCESS_DENIED : kErrorCommandFailed;
}

DWORD ExchangePacket(CHANNEL* channel, const BYTE* request, BYTE* response, DWORD response_length,
                     DWORD timeout_ms) {
  DWORD result = SendPacket(channel, request);
  if (result != ERROR_SUCCESS) return result;
  const WORD sequence = MPCHDR::Load(request).sequence;
  // A reply with another sequence number belongs to some other request and is dropped for the next
  // read. Each read gets the full time-out, so an exchange can last up to three of them.
  for (int reads = 1; reads <= kExchangeReads; ++reads) {
    DWORD received = 0;
    result = RecvPacket(channel, response, response_length, timeout_ms, &received);
    if (result != ERROR_SUCCESS) break;
    const MPCHDR reply = MPCHDR::Load(response);
    if (reply.sequence != sequence) {
      DebugLine(kLogWarning, u"ExchangePacket: Sequence number mismatch (Sent=%04X, Recv=%04X)\n",
                static_cast<unsigned>(sequence), static_cast<unsigned>(reply.sequence));
      // Stands as the result when the third read is a mismatch too; a later read overwrites it.
      result = ERROR_INVALID_DATA;
      continue;
    }
    // Tested before the sizes, so the code in an error reply decides the result whatever its size
    // field says.
    if (IsErrorReply(reply, received)) {
      result = ErrorReplyResult(response, received);
    } else if (reply.size > response_length) {
      DebugLine(kLogWarning, u"ExchangePacket: Buffer overflow (PktLen=%04X, BuffLen=%04X)\n",
                static_cast<unsigned>(reply.size), static_cast<unsigned>(response_length));
      result = ERROR_INSUFFICIENT_BUFFER;
    } else if (received < reply.size) {
      DebugLine(kLogWarning, u"ExchangePacket: Incomplete packet (Recv=%04X, PktLen=%04X)\n",
                static_cast<unsigned>(received), static_cast<unsigned>(reply.size));
      result = ERROR_INVALID_DATA;
    }
    break;
  }
  if (result == ERROR_SEM_TIMEOUT || result == ERROR_NO_DATA) {
    DebugLine(kLogWarning, u"ExchangePacket: Receive timeout\n");
  } else if (result != ERROR_SUCCESS) {
    DebugLine(kLogWarning, u"ExchangePacket: Exchange failed (%lu)\n", result);
  }
  return result;
}

// Tries again only while all channels of the priority are in use, a state that another process can
// end; other failures return at once. On failure *driver is null, as KpzCiCreate clears it first.
DWORD CreateChannel(CHANNEL* channel, HKPZCI* driver) {
  DWORD status = KPZCI_SUCCESS;
  for (DWORD attempt = 0; attempt < kCreateTries; ++attempt) {
    if (attempt > 0) {
      DebugLine(kLogInfo, u"CreateChannel: Retrying KpzCiCreate\n");
      Sleep(kCreateRetryMs);
    }
    status = KpzCiCreate(nullptr, driver, channel->send_count, channel->send_size, channel->receive_count,
                         channel->receive_size, channel->priority);
    if (status != KPZCI_PRIORITY_IN_USE) break;
  }
  return MapCiStatus(channel, status);
}

// Throws away up to 8 packets already queued, so that an old reply is not taken for the answer to
// a new request. It calls KpzCiRecv directly, so a bad status ends the loop without marking the
// channel for a reset.
void DrainRecvQueue(CHANNEL* channel) {
  Sleep(kDrainWaitMs);
  BYTE scratch[MPCHDR_SIZE];
  int dropped = 0;
  for (int reads = 0; reads < kDrainReads; ++reads) {
    DWORD status = KPZCI_SUCCESS;
    KpzCiRecv(channel->driver, scratch, sizeof scratch, &status, nullptr);
    // A packet longer than the scratch buffer is dropped too (its read reports it too long).
    if (status != KPZCI_SUCCESS && status != KPZCI_MESSAGE_TOO_LARGE) break;
    ++dropped;
  }
  if (dropped > 0) DebugLine(kLogInfo, u"DrainRecvQueue: Dropped %d packet(s)\n", dropped);
}

DWORD PrepareChannel(CHANNEL* channel) {
  // The event belongs to the driver handle, so a newly created one has to be given it again, and
  // before any waiting begins.
  if (channel->abort_event != nullptr) KpzCiSetAbortEvent(channel->driver, channel->abort_event);
  DrainRecvQueue(channel);
  BeginPreparation(channel);
  DWORD result = ERROR_SUCCESS;
  if (channel->encryption_enabled) {
    const int supported = MpcIsSecuritySupported();
    if (supported == 0) {
      DebugLine(kLogInfo, u"PrepareChannel: Encryption is not supported\n");
      channel->encryption_enabled = FALSE;
    } else if (supported < 0) {
      // A negative answer means that support could not be determined; the preparation fails rather
      // than going on unencrypted.
      result = ERROR_BROKEN_PIPE;
    } else {
      // While this is set, SendPacket and RecvPacket pass packets through unsealed, which the
      // negotiation needs for its own exchanges. It is cleared before the authentication, whose
      // packets therefore go the encrypted way.
      channel->negotiation_pending = TRUE;
      result = MpcSec_NegotiateEncryption(channel);
      if (result == ERROR_NOT_SUPPORTED) {
        DebugLine(kLogInfo, u"PrepareChannel: Encryption not required\n");
        channel->encryption_enabled = FALSE;
        result = ERROR_SUCCESS;
      }
      channel->negotiation_pending = FALSE;
      if (result == ERROR_SUCCESS && channel->encryption_enabled) {
        result = MpcSec_Authenticate(channel);
        if (result == ERROR_NOT_SUPPORTED) {
          DebugLine(kLogInfo, u"PrepareChannel: Authentication not required\n");
          result = ERROR_SUCCESS;
        }
      }
    }
  }
  // Runs last, so the callback already talks over the negotiated and authenticated channel.
  if (result == ERROR_SUCCESS && channel->init_callback != nullptr)
    result = channel->init_callback(channel, channel->init_user_data);
  // Reached on failure as well; otherwise this thread would keep going past the lock in its later
  // calls.
  EndPreparation(channel);
  if (result != ERROR_SUCCESS) {
    // A half-prepared channel is not kept: the next I/O starts from a new one. Callers see access
    // denied as itself and other failures as a broken pipe.
    CloseChannel(channel);
    return result == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_BROKEN_PIPE;
  }
  channel->needs_reset = FALSE;
  return ERROR_SUCCESS;
}

// Under the channel lock.
DWORD CreateOrResetChannel(CHANNEL* channel) {
  DWORD result = ERROR_SUCCESS;
  if (channel->driver != nullptr) {
    // The cheap way first: a successful driver reset keeps the handle, but the channel still has
    // to be prepared again.
    if (KpzCiReset(channel->driver) == KPZCI_SUCCESS) return PrepareChannel(channel);
    HKPZCI old = channel->driver;
    // Cleared before the creation, since MapCiStatus closes channel->driver when the driver is not
    // loaded; the old handle would then be closed there and once more below.
    channel->driver = nullptr;
    Sleep(100);
    HKPZCI fresh = nullptr;
    result = CreateChannel(channel, &fresh);
    KpzCiClose(old);
    // The first try ran while the old channel still existed. With that one closed, a second try
    // may find room that the first did not.
    if (result != ERROR_SUCCESS) result = CreateChannel(channel, &fresh);
    channel->driver = fresh;
  } else {
    HKPZCI fresh = nullptr;
    result = CreateChannel(channel, &fresh);
    channel->driver = fresh;
  }
  if (result != ERROR_SUCCESS) return result;
  return PrepareChannel(channel);
}

// Frees a record that is no longer in the list, once nobody uses it.
void FreeChannel(CHANNEL* channel) {
  Module& module = TheModule();
  {
    std::unique_lock lock(module.list_lock);
    // The record is out of the list, so no new user can come and the count only falls. The calling
    // thread must hold no ChannelUse on this record itself, as it would during the init callback,
    // or the wait never ends.
    module.released.wait(lock, [&] { return channel->users == 0; });
  }
  {
    // A scope of its own, so the lock is released before its critical section is deleted.
    ChannelLock lock(channel);
    CloseChannel(channel);
    channel->signature = kFreedChannelSignature;
  }
  DeleteCriticalSection(&channel->lock);
  // The record was constructed in place inside a heap block, so the destructor is called by hand.
  // The staging buffers and the security context lie in the same block and go with it.
  channel->~CHANNEL();
  HeapFree(GetProcessHeap(), 0, channel);
}

// Unlinks a live record; false when it is not in the list (closed already).
bool Unlink(CHANNEL* channel) {
  Module& module = TheModule();
  // Find and removal happen under one lock, so when two threads close the same channel, one gets
  // true and frees it and the other gets false. The argument is not dereferenced until it is
  // found.
  std::lock_guard lock(module.list_lock);
  for (CHANNEL* at = module.head; at != nullptr; at = at->next) {
    if (at != channel) continue;
    if (channel->previous != nullptr) channel->previous->next = channel->next;
    if (channel->next != nullptr) channel->next->previous = channel->previous;
    if (module.head == channel) module.head = channel->next;
    channel->previous = channel->next = nullptr;
    return true;
  }
  return false;
}

// The request and response checks of an exchange; 0 when they pass.
DWORD CheckExchangeArguments(const void* request, const void* response, int response_length, int timeout_ms) {
  if (request == nullptr || response == nullptr || response_length < static_cast<int>(MPCHDR_SIZE) ||
      timeout_ms < 0)
    return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

void MpcInitialize() {
  Module& module = TheModule();
  if (module.init_count.fetch_add(1) != 0) return;
  // The driver layer comes up before the crypto; MpcTerminate takes them down the other way round.
  KpzCiInitialize(nullptr);
  {
    std::lock_guard lock(module.list_lock);
    module.head = nullptr;
  }
  MpcSec_InitializeCrypto();
}

void MpcTerminate() {
  Module& module = TheModule();
  LONG count = module.init_count.load();
  do {
    if (count <= 0) {
      DebugLine(kLogFailure, u"MpcTerminate: Negative init count!\n");
      return;
    }
  } while (!module.init_count.compare_exchange_weak(count, count - 1));
  // With the count at 0, new calls on channels already fail as not ready; calls in progress are
  // waited for by FreeChannel.
  if (count != 1) return;
  for (;;) {
    CHANNEL* channel = nullptr;
    {
      std::lock_guard lock(module.list_lock);
      channel = module.head;
    }
    if (channel == nullptr) break;
    // The list lock was released because both functions take it themselves. If another thread
    // closed this channel in the meantime, Unlink gives false and the loop looks at the new head.
    if (Unlink(channel)) FreeChannel(channel);
  }
  // After the channels, because closing them still needs the driver layer.
  MpcSec_TerminateCrypto();
  KpzCiTerminate();
}

DWORD MpcCreate(HCHANNEL* channel) {
  return MpcCreateSpecial(channel, 0);
}

DWORD MpcCreateSpecial(HCHANNEL* channel, DWORD type) {
  if (!Initialized()) {
    DebugLine(kLogFailure, u"MpcCreateSpecial: MPC module is not initialized\n");
    return ERROR_NOT_READY;
  }
  if (channel == nullptr) return ERROR_INVALID_PARAMETER;
  *channel = nullptr;
  // Types 9 and above take the last row; the record still keeps the type as given.
  const TypeInfo& info = kTypes[type < 9 ? type : 8];
  // A negative answer (support not determined) also gets the buffers, so that PrepareChannel can
  // decide later with room at hand.
  const bool capable = (type == 0 || type == 1 || type == 4 || type == 5) && MpcIsSecuritySupported() != 0;
  const std::size_t size = sizeof(CHANNEL) + (capable ? 3 * kStagingSize + kSecurityContextSize : 0);
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
  if (block == nullptr) {
    DebugLine(kLogFailure, u"MpcCreateSpecial: Can't allocate CHANNEL structure\n");
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  auto* record = ::new (block) CHANNEL{};
  record->signature = kChannelSignature;
  record->type = type;
  record->send_count = info.send_count;
  record->send_size = info.send_size;
  record->receive_count = info.receive_count;
  record->receive_size = info.receive_size;
  record->priority = 0;
  record->receive_timeout = TheModule().default_timeout.load();
  if (capable) {
    // The extra room follows the record: receive staging at 0, send staging at 1, second receive
    // staging at 2 and the security context at 3 times kStagingSize. These pointers stay null for
    // a record that isn't capable, which never has encryption turned on here.
    BYTE* area = static_cast<BYTE*>(block) + sizeof(CHANNEL);
    record->receive_staging = area;
    record->send_staging = area + kStagingSize;
    record->second_receive_staging = area + 2 * kStagingSize;
    record->security_context = area + 3 * kStagingSize;
    record->encryption_enabled = TRUE;
  }
  // Has to be ready before the record enters the list, where other calls can find it.
  InitializeCriticalSection(&record->lock);
  {
    Module& module = TheModule();
    std::lock_guard lock(module.list_lock);
    record->next = module.head;
    if (module.head != nullptr) module.head->previous = record;
    module.head = record;
  }
  *channel = record;
  return ERROR_SUCCESS;
}

DWORD MpcClose(HCHANNEL channel) {
  if (channel == nullptr) return ERROR_INVALID_PARAMETER;
  if (!Unlink(channel)) {
    DebugLine(kLogFailure, u"MpcClose: Invalid HCHANNEL: %p\n", channel);
    return ERROR_INVALID_PARAMETER;
  }
  FreeChannel(channel);
  return ERROR_SUCCESS;
}

DWORD MpcNeedsReset(HCHANNEL handle) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) return use.result();
  // 0 and 1 are the answer, other values an error such as 21 or 87. A channel without a driver
  // handle counts as needing a reset.
  return use.get()->driver == nullptr || use.get()->needs_reset ? 1 : 0;
}

DWORD MpcReset(HCHANNEL channel) {
  return MpcResetSpecial(channel, 0);
}

DWORD MpcResetSpecial(HCHANNEL handle, int force) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) return use.result();
  CHANNEL* channel = use.get();
  // A reset from inside the preparation would start a second preparation within the first.
  if (PreparingHere(channel)) {
    DebugLine(kLogFailure, u"MpcResetSpecial: Reset invalid during init callback\n");
    return ERROR_INVALID_PARAMETER;
  }
  ChannelLock lock(channel);
  // Without `force` a healthy channel is left alone and the call succeeds.
  if (channel->driver == nullptr || channel->needs_reset || force != 0) return CreateOrResetChannel(channel);
  return ERROR_SUCCESS;
}

DWORD MpcResetAndVerify(HCHANNEL handle, int seconds) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) return use.result();
  const std::time_t limit = seconds == 0 ? 60 : seconds;
  const std::time_t start = crt::time(nullptr);
  for (;;) {
    // Forced, so each round starts from a fresh preparation even when the channel looks healthy.
    // The record is held a second time by the nested calls, which only raises its user count.
    const DWORD reset = MpcResetSpecial(handle, 1);
    // These two end the loop at once; other failures, a failed ping included, are tried again each
    // second.
    if (reset == ERROR_FILE_NOT_FOUND || reset == ERROR_ACCESS_DENIED) {
      DebugLine(kLogFailure, u"MpcResetAndVerify: Fatal error on CHANNEL %p\n", handle);
      return reset;
    }
    if (reset == ERROR_SUCCESS && MpcPing(handle) == ERROR_SUCCESS) return ERROR_SUCCESS;
    // Tested after the attempt, so at least one is made, and a slow one can run past the limit (60
    // s for a `seconds` of 0).
    if (crt::time(nullptr) - start > limit) return ERROR_SEM_TIMEOUT;
    Sleep(1000);
  }
}

DWORD MpcPing(HCHANNEL channel) {
  BYTE request[16] = {};
  MPCHDR{16, kPingSequence, kEchoCommand, 0, 0}.Store(request);
  std::memcpy(request + MPCHDR_SIZE, "MpcPing!", 8);
  BYTE reply[16] = {};
  // Success means a reply with the same sequence number that is no error reply; the echoed text is
  // not compared.
  return MpcPacketExchangeSpecifyTimeout(channel, request, reply, sizeof reply, kPingTimeoutMs);
}

DWORD MpcPacketExchange(HCHANNEL channel, const void* request, void* response, int response_length) {
  return MpcPacketExchangeSpecifyTimeout(channel, request, response, response_length, 0);
}

DWORD MpcPacketExchangeSpecifyTimeout(HCHANNEL handle, const void* request, void* response,
                                      int response_length, int timeout_ms) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) return use.result();
  if (const DWORD error = CheckExchangeArguments(request, response, response_length, timeout_ms); error != 0)
    return error;
  CHANNEL* channel = use.get();
  // 0 stands for the channel's own receive time-out.
  const DWORD timeout = static_cast<DWORD>(timeout_ms == 0 ? channel->receive_timeout.load() : timeout_ms);
  const auto* out = static_cast<const BYTE*>(request);
  auto* in = static_cast<BYTE*>(response);
  const auto length = static_cast<DWORD>(response_length);
  if (PreparingHere(channel)) return ExchangePacket(channel, out, in, length, timeout);
  // Without auto_reset a failed channel stays failed until the caller resets it. With it, the loop
  // below does the reset.
  if (channel->needs_reset && !channel->auto_reset) {
    DebugLine(kLogWarning, u"MpcPacketExchange: Channel needs to be reset\n");
    return ERROR_BROKEN_PIPE;
  }
  ChannelLock lock(channel);
  DWORD result = ERROR_SUCCESS;
  // The second round runs only when the first one left the channel needing a reset and auto_reset
  // is on. It sends the same request again, so the device can receive a request twice.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (channel->driver == nullptr || channel->needs_reset) {
      result = CreateOrResetChannel(channel);
      if (result != ERROR_SUCCESS) return result;
    }
    // Handles a negotiation still marked as pending on a channel that needs no reset. The mark
    // goes away only on success, so a failed one is tried again by the next exchange.
    if (channel->negotiation_pending && channel->encryption_enabled) {
      BeginPreparation(channel);
      result = MpcSec_NegotiateEncryption(channel);
      if (result == ERROR_SUCCESS) channel->negotiation_pending = FALSE;
      EndPreparation(channel);
      if (result != ERROR_SUCCESS) return result;
    }
    result = ExchangePacket(channel, out, in, length, timeout);
    if (result == ERROR_SUCCESS || !channel->needs_reset || !channel->auto_reset) break;
  }
  return result;
}

DWORD MpcSend(HCHANNEL handle, const void* packet) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) return use.result();
  if (packet == nullptr) return ERROR_INVALID_PARAMETER;
  CHANNEL* channel = use.get();
  const auto* data = static_cast<const BYTE*>(packet);
  if (PreparingHere(channel)) return SendPacket(channel, data);
  // Unlike an exchange, a plain send ignores auto_reset: a channel marked for a reset is refused,
  // and only a missing driver channel is created here.
  if (channel->needs_reset) return ERROR_BROKEN_PIPE;
  ChannelLock lock(channel);
  if (channel->driver == nullptr) {
    if (const DWORD error = CreateOrResetChannel(channel); error != ERROR_SUCCESS) return error;
  }
  return SendPacket(channel, data);
}

DWORD MpcRecv(HCHANNEL channel, void* buffer, int length) {
  return MpcRecvSpecifyTimeout(channel, buffer, length, 0);
}

DWORD MpcRecvSpecifyTimeout(HCHANNEL handle, void* buffer, int length, int timeout_ms) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) return use.result();
  if (buffer == nullptr || length < static_cast<int>(MPCHDR_SIZE) || timeout_ms < 0)
    return ERROR_INVALID_PARAMETER;
  CHANNEL* channel = use.get();
  const DWORD timeout = static_cast<DWORD>(timeout_ms == 0 ? channel->receive_timeout.load() : timeout_ms);
  auto* data = static_cast<BYTE*>(buffer);
  const auto room = static_cast<DWORD>(length);
  DWORD received = 0;
  if (PreparingHere(channel)) return RecvPacket(channel, data, room, timeout, &received);
  // Same rule as in MpcSend. A reset would also drain the queue and with it the packet the caller
  // waits for.
  if (channel->needs_reset) return ERROR_BROKEN_PIPE;
  ChannelLock lock(channel);
  if (channel->driver == nullptr) {
    if (const DWORD error = CreateOrResetChannel(channel); error != ERROR_SUCCESS) return error;
  }
  if (const DWORD error = RecvPacket(channel, data, room, timeout, &received); error != ERROR_SUCCESS)
    return error;
  const MPCHDR header = MPCHDR::Load(data);
  // Checks the packet's own size against what arrived. An error reply may be shorter than its
  // header says and still counts as received.
  if (header.size > room) return ERROR_INSUFFICIENT_BUFFER;
  if (received < header.size && !IsErrorReply(header, received)) return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

DWORD MpcGetDefaultRecvTimeout(int* timeout_ms) {
  if (!Initialized()) return ERROR_NOT_READY;
  if (timeout_ms == nullptr) return ERROR_INVALID_PARAMETER;
  *timeout_ms = TheModule().default_timeout.load();
  return ERROR_SUCCESS;
}

DWORD MpcSetDefaultRecvTimeout(int timeout_ms) {
  if (!Initialized()) return ERROR_NOT_READY;
  if (timeout_ms <= 0) return ERROR_INVALID_PARAMETER;
  // Copied into channels created later; existing ones keep their value unless MpcSetRecvTimeout is
  // called on them with 0.
  TheModule().default_timeout.store(timeout_ms);
  return ERROR_SUCCESS;
}

DWORD MpcGetRecvTimeout(HCHANNEL handle, int* timeout_ms) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) return use.result();
  if (timeout_ms == nullptr) return ERROR_INVALID_PARAMETER;
  *timeout_ms = use.get()->receive_timeout;
  return ERROR_SUCCESS;
}

DWORD MpcSetRecvTimeout(HCHANNEL handle, int timeout_ms) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) return use.result();
  if (timeout_ms < 0) return ERROR_INVALID_PARAMETER;
  // 0 takes the default as it is now; later changes of the default do not follow.
  use.get()->receive_timeout = timeout_ms == 0 ? TheModule().default_timeout.load() : timeout_ms;
  return ERROR_SUCCESS;
}

DWORD MpcGetAutoReset(HCHANNEL handle, int* flag) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) return use.result();
  if (flag == nullptr) return ERROR_INVALID_PARAMETER;
  *flag = use.get()->auto_reset ? 1 : 0;
  return ERROR_SUCCESS;
}

DWORD MpcSetAutoReset(HCHANNEL handle, int flag) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) return use.result();
  use.get()->auto_reset = flag != 0 ? TRUE : FALSE;
  return ERROR_SUCCESS;
}

void MpcSetAbortEvent(HCHANNEL handle, HANDLE event) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) {
    DebugLine(kLogWarning, u"MpcSetAbortEvent: Invalid arguments (%lu)\n", use.result());
    return;
  }
  // Kept in the record for driver channels created later and passed on to the present one, if
  // there is one. The channel's lock is not taken, so this call does not wait for an exchange in
  // progress.
  use.get()->abort_event = event;
  if (use.get()->driver != nullptr) KpzCiSetAbortEvent(use.get()->driver, event);
}

DWORD MpcSetInitCallback(HCHANNEL handle, MPC_INIT_CALLBACK callback, void* user_data) {
  ChannelUse use(handle, true);
  if (use.result() != ERROR_SUCCESS) return use.result();
  // Takes effect at the next preparation, not on a channel already prepared; null turns the
  // callback off.
  use.get()->init_callback = callback;
  use.get()->init_user_data = user_data;
  return ERROR_SUCCESS;
}

}  // extern "C"

void qvsrv::SetSentPacketObserverForTesting(SentPacketObserver observer, void* user_data) {
  // The data goes first because SendPacket loads the observer before its data, so a newly seen
  // observer finds its own data in place.
  g_sent_observer_data.store(user_data);
  g_sent_observer.store(observer);
}
