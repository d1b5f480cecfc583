// The health-log queue: a FIFO of records between the producers (any thread) and the writer thread,
// with an acceptance flag. An append that leaves kBlackboxQueueHigh or more records turns acceptance
// off; a removal that leaves fewer than kBlackboxQueueLow turns it on again.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/base/types.h"

constexpr std::size_t kBlackboxMaxData = 976;
constexpr std::size_t kBlackboxQueueHigh = 256;
constexpr std::size_t kBlackboxQueueLow = 192;

// One queued record: the 12-byte head (code, static flag, length) and up to 976 bytes of data.
struct BLACKBOX_ITEM {
  DWORD Code = 0;
  DWORD Static = 0;
  DWORD Length = 0;
  BYTE Data[kBlackboxMaxData] = {};
  // The processor's refusals of this record so far (the writer drops it after a bound).
  DWORD Refusals = 0;
};

class BlackboxQueue {
 public:
  // Whether producers are accepted (read without the lock, as a first check).
  bool Accepting() const { return accepting_.load(); }
  void SetAccepting(bool accepting);

  // Appends unless acceptance is off; false when refused.
  bool Append(std::unique_ptr<BLACKBOX_ITEM> item);
  // The head, which stays queued; null when the queue is empty. Only the writer removes items, so the
  // pointer stays valid until it calls RemoveHead.
  BLACKBOX_ITEM* Head();
  void RemoveHead();
  void Clear();
  std::size_t Size();

 private:
  std::mutex mutex_;
  std::deque<std::unique_ptr<BLACKBOX_ITEM>> items_;
  std::atomic<bool> accepting_{false};
};
