// Where the service's AgentX transport hands the processor's notifications: event texts (command
// 0x95) and shutdown, reboot or cancel requests (command 0x195). Each handler gets the packet as
// received and its length (the least of its size field and the bytes that arrived, at least 8); an
// out-of-band request is answered (0x8195) only when its handler returns 0.
//
// NotificationRecorder keeps what arrives: it stands in for event forwarding and the out-of-band
// handler until they are wired to the transport, and serves as the tests' handler. By default it
// answers no out-of-band request, since nothing carries it out.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/base/types.h"

struct AxNotificationHandlers {
  std::function<void(const BYTE* packet, std::size_t length)> event_text;
  std::function<DWORD(const BYTE* packet, std::size_t length)> out_of_band;
};

class NotificationRecorder {
 public:
  // At most this many packets of each kind are kept (the oldest go first).
  static constexpr std::size_t kKeep = 64;

  explicit NotificationRecorder(DWORD out_of_band_result = 1) : out_of_band_result_(out_of_band_result) {}

  // Handlers that record into this recorder, which must outlive them.
  AxNotificationHandlers Handlers();

  std::vector<std::vector<BYTE>> EventTexts() const;
  std::vector<std::vector<BYTE>> OutOfBandRequests() const;

 private:
  static void Keep(std::vector<std::vector<BYTE>>& list, const BYTE* packet, std::size_t length);

  mutable std::mutex mutex_;
  DWORD out_of_band_result_;
  std::vector<std::vector<BYTE>> event_texts_;
  std::vector<std::vector<BYTE>> out_of_band_;
};
