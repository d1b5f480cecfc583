// The NIC collector's host of the network adapter collector `fenwick`: the thread that loads
// "fenwick.dll" and calls its Win2KMain, which never returns while the process lives, and the waits
// of the NIC collector, which end early at the data collection's stop and when `fenwick` is gone.
#pragma once

#include "platform/base/types.h"

// The registry trees that the host thread deletes before it loads the library: an older service's
// tree and the NIC group of the MIB store, so that no row of an earlier run survives.
inline constexpr WCHAR kOlderServiceTree[] = u"System\\qvktlr";
inline constexpr WCHAR kNicLibraryName[] = u"fenwick.dll";
inline constexpr WCHAR kNicInitEventName[] = u"KpzMNicInitEvent";

// The thread procedure (result 0): deletes the two trees, loads the library, calls Win2KMain(0,
// {nullptr}); when the library or the export is missing or the call returns, frees the library and
// ends silently.
DWORD NicHostThread(LPVOID parameter);

// The auto-reset request event "KpzMNicInitEvent", created or opened once and held for the life of
// the process (null when it can't be made).
HANDLE NicInitEvent();

// Opens the request event, then starts the host thread and keeps its handle for NicHostEnded (the handle is
// never closed).
HANDLE StartNicHost();

// True once the host thread has ended: `fenwick` isn't there and nobody answers a request.
bool NicHostEnded();

// Forgets the kept host thread; for tests that start one host after another.
void ForgetNicHostForTesting();

// Waits `milliseconds` of platform time; false when the data collection's stop came first.
bool NicWait(DWORD milliseconds);
