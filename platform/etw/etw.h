// Event tracing for providers: register a provider by GUID, write events, unregister.
//
// Each event becomes one JSON line in $WINHOST_ROOT/etw.jsonl with the provider, the descriptor's
// fields and the payload items decoded. The payload carries no types of its own, so each item is
// decoded by its shape: four bytes are a 32-bit integer; bytes that end in a UTF-16 NUL (and hold
// no other) are UTF-16 text; bytes that end in a single NUL are UTF-8 text; eight bytes are a
// 64-bit integer; anything else is kept as hexadecimal.
#pragma once

#include "platform/base/errors.h"
#include "platform/base/types.h"

using REGHANDLE = ULONGLONG;
using PREGHANDLE = REGHANDLE*;

struct EVENT_DESCRIPTOR {
  USHORT Id;
  UCHAR Version;
  UCHAR Channel;
  UCHAR Level;
  UCHAR Opcode;
  USHORT Task;
  ULONGLONG Keyword;
};
using PEVENT_DESCRIPTOR = EVENT_DESCRIPTOR*;
using PCEVENT_DESCRIPTOR = const EVENT_DESCRIPTOR*;

struct EVENT_DATA_DESCRIPTOR {
  ULONGLONG Ptr;
  ULONG Size;
  ULONG Reserved;
};
using PEVENT_DATA_DESCRIPTOR = EVENT_DATA_DESCRIPTOR*;

inline void EventDataDescCreate(PEVENT_DATA_DESCRIPTOR descriptor, const void* data, ULONG size) {
  descriptor->Ptr = reinterpret_cast<ULONGLONG>(data);
  descriptor->Size = size;
  descriptor->Reserved = 0;
}

// Levels.
constexpr UCHAR TRACE_LEVEL_CRITICAL = 1;
constexpr UCHAR TRACE_LEVEL_ERROR = 2;
constexpr UCHAR TRACE_LEVEL_WARNING = 3;
constexpr UCHAR TRACE_LEVEL_INFORMATION = 4;
constexpr UCHAR TRACE_LEVEL_VERBOSE = 5;

// At most this many payload items per event, and this many payload bytes in all.
constexpr ULONG MAX_EVENT_DATA_DESCRIPTORS = 128;
constexpr ULONG kMaxEventPayloadBytes = 65535 - 1024;

using PENABLECALLBACK = void (*)(LPCGUID source_id, ULONG is_enabled, UCHAR level,
                                 ULONGLONG match_any_keyword, ULONGLONG match_all_keyword, PVOID filter_data,
                                 PVOID callback_context);

// ERROR_INVALID_PARAMETER for a null provider or handle pointer. The callback is kept but never
// called: nothing here enables or disables sessions.
ULONG EventRegister(LPCGUID provider_id, PENABLECALLBACK enable_callback, PVOID callback_context,
                    PREGHANDLE reg_handle);
// ERROR_INVALID_HANDLE for a handle that is not registered (or was unregistered already).
ULONG EventUnregister(REGHANDLE reg_handle);
// ERROR_INVALID_HANDLE for an unknown handle; ERROR_INVALID_PARAMETER for a null descriptor, too many
// items, an item with a null pointer and a nonzero size, or a payload over kMaxEventPayloadBytes;
// ERROR_CANTWRITE when the sink can't be written.
ULONG EventWrite(REGHANDLE reg_handle, PCEVENT_DESCRIPTOR descriptor, ULONG user_data_count,
                 PEVENT_DATA_DESCRIPTOR user_data);
// TRUE while the handle is registered (every registered provider is enabled here).
BOOLEAN EventEnabled(REGHANDLE reg_handle, PCEVENT_DESCRIPTOR descriptor);
BOOLEAN EventProviderEnabled(REGHANDLE reg_handle, UCHAR level, ULONGLONG keyword);
