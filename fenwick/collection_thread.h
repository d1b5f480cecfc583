// DataCollectionThread: the collector's one worker thread. It builds the interface list, then for as
// long as the process lives waits for a request ("KpzMNicInitEvent") or its poll interval, makes one
// pass (a build, a rebuild or a refresh) and sets "KpzMNicInitEvent_Done" after every wake.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

class CIFList;
class CTrap;
class CMsgQueue;

// The thread's one argument, owned by the service object.
struct DCSTRUCT {
  CMsgQueue* queue = nullptr;
  HANDLE scm_event = nullptr;
  HANDLE init_event = nullptr;
  HANDLE cmd_done_event = nullptr;
  std::int32_t* command_word = nullptr;
  std::uint32_t first_pass_timeout = 0;  // milliseconds
  std::uint32_t is_service = 0;
};

inline constexpr WCHAR kDoneEventName[] = u"KpzMNicInitEvent_Done";
inline constexpr WCHAR kPollIntervalKey[] = u"SYSTEM\\CurrentControlSet\\services\\qvetlr\\Parameters";
inline constexpr std::uint32_t kDefaultPollMs = 3600000;
// Six failed builds in a row: from then on builds happen only when the poll interval runs out.
inline constexpr std::int32_t kBuildRetries = 4;

// Allocates a list and builds it: 0 with the list, else the build's error and no list (its tree gone).
std::uint32_t InitializeDataCollection(CIFList** list, CTrap* conditions);

// The poll interval in milliseconds: PollInterval of the service's Parameters key when it is 10 to
// 3600 seconds, else 3600 s.
std::uint32_t ReadPollInterval();

// The thread procedure (never returns while the process lives).
DWORD DataCollectionThread(LPVOID parameter);

// The thread's work; returns only when `stop_event` (null: none) is set. Tests run it with one.
void RunDataCollection(const DCSTRUCT& dc, HANDLE stop_event);
