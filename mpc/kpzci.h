// The channel driver layer: one way to create, reset, close, write and read a packet channel to the
// management processor, whichever channel driver is installed. Every operation first detects the
// driver when none was found yet and dispatches to it; while no driver is present every operation
// reports KPZCI_DRIVER_NOT_LOADED (send and receive place 0 bytes) and the next call looks again.
//
// Driver kinds: KPZCI_KIND_XMCMPC, the device reached through the device layer by its interface class
// with device controls and overlapped reads and writes of whole packets; KPZCI_KIND_AO0, the adapter
// whose channels carry packets through descriptor rings in memory shared with the processor.
#pragma once

#include "mpc/kpzci_status.h"
#include "platform/base/types.h"

enum : DWORD {
  KPZCI_KIND_NONE = 0,
  KPZCI_KIND_AO0 = 1,
  KPZCI_KIND_XMCMPC = 2,
};

// A driver channel; what it points to belongs to the driver.
using HKPZCI = void*;

// Looks for a driver when none was found yet and returns the kind in force (KPZCI_KIND_NONE when none).
// Once a driver was found the kind never changes for the life of the process.
DWORD KpzCiDetectDriver();

// For tests that serve a different driver kind in one process: forgets the kind found, so that the
// next operation detects again. Only while the layer is not initialised (count 0); false otherwise.
bool KpzCiForgetDriverForTesting();

// Raises the layer's count. The initialisation is recorded whether or not a driver is present now; a
// driver found later is initialised when it is found. Returns 0, or KPZCI_DRIVER_NOT_LOADED when no
// driver is present yet.
DWORD KpzCiInitialize(void* argument);
// Lowers the count; the call that lowers it to 0 ends the driver's initialisation.
DWORD KpzCiTerminate();

// Creates a driver channel. `name` (128 bytes) receives the channel's name where the driver has one;
// `priority_wait_ms` (or null) bounds a wait for a free channel of the priority where the driver
// supports it.
DWORD KpzCiCreate(BYTE* name, HKPZCI* handle, DWORD send_count, DWORD send_size, DWORD receive_count,
                  DWORD receive_size, DWORD priority, DWORD* priority_wait_ms);
DWORD KpzCiClose(HKPZCI handle);
DWORD KpzCiReset(HKPZCI handle);
// Return the bytes placed or received and write the status. A null time-out means no waiting; INFINITE
// waits without limit. Non-zero options are refused (KPZCI_NOT_IMPLEMENTED).
DWORD KpzCiSend(HKPZCI handle, const void* packet, DWORD length, DWORD* status, DWORD options);
DWORD KpzCiRecv(HKPZCI handle, void* buffer, DWORD capacity, DWORD* status, const DWORD* timeout_ms);
// Sets the channel's abort event (or none), which cuts short a pending read or write of the channel
// on the XMCMPC device and a receive that waits on the KpzCiAO0 rings; the cut-short receive reads as
// an empty queue (KPZCI_RECEIVE_QUEUE_EMPTY).
DWORD KpzCiSetAbortEvent(HKPZCI handle, HANDLE event);
// The pause of a caller whose send met a full queue (KPZCI_SEND_QUEUE_FULL) before it tries again: up
// to `timeout_ms`, ended early on KpzCiAO0 as soon as the processor hands a send descriptor back. 0
// when there may be room now (or the pause passed on XMCMPC, which gives no such notice); 20 when the
// time passed without room; 38 after an adapter reset.
DWORD KpzCiWaitSendRoom(HKPZCI handle, DWORD timeout_ms);
