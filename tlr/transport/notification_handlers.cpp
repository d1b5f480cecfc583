/*
 * Records notifications for later reading: the lambdas from Handlers copy each packet into a
 * bounded list, and the getters return copies of those lists. One mutex guards both lists, so one
 * thread can record while another reads.
 */
#include "tlr/transport/notification_handlers.h"

AxNotificationHandlers NotificationRecorder::Handlers() {
  AxNotificationHandlers handlers;
  handlers.event_text = [this](const BYTE* packet, std::size_t length) {
    std::lock_guard lock(mutex_);
    Keep(event_texts_, packet, length);
  };
  handlers.out_of_band = [this](const BYTE* packet, std::size_t length) {
    std::lock_guard lock(mutex_);
    Keep(out_of_band_, packet, length);
    return out_of_band_result_;
  };
  return handlers;
}

// Callers hold mutex_. With 64 packets kept, the next one first erases the front, so the list
// stays in order of arrival.
void NotificationRecorder::Keep(std::vector<std::vector<BYTE>>& list, const BYTE* packet,
                                std::size_t length) {
  if (list.size() >= kKeep) list.erase(list.begin());
  list.emplace_back(packet, packet + length);
}

std::vector<std::vector<BYTE>> NotificationRecorder::EventTexts() const {
  std::lock_guard lock(mutex_);
  return event_texts_;
}

std::vector<std::vector<BYTE>> NotificationRecorder::OutOfBandRequests() const {
  std::lock_guard lock(mutex_);
  return out_of_band_;
}
