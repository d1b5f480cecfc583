// Inside the MPC channel module: the channel record and what the channel and its security layer call of
// each other. Not for callers of the library.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "libqvsrv/mpc/kpzci.h"
#include "libqvsrv/mpc/mpc.h"
#include "platform/sync/sync.h"

constexpr DWORD kChannelSignature = 0x6E616843;  // "Chan"
constexpr DWORD kFreedChannelSignature = 0xDEADBEEF;
constexpr std::size_t kStagingSize = 4096;
// The result of an error reply: the processor refused the command.
constexpr DWORD kErrorCommandFailed = 14109;

// The per-channel security context: 128 bytes at named offsets.
constexpr std::size_t kSecurityContextSize = 128;
constexpr std::size_t kKeyMaterialOffset = 0;
constexpr std::size_t kKeyMaterialSize = 64;
constexpr std::size_t kSendNonceOffset = 64;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kReceiveNonceOffset = 80;
constexpr std::size_t kReceiveNonceBlockSize = 16;
constexpr std::size_t kLoginTokenOffset = 96;
constexpr std::size_t kLoginTokenSize = 32;
static_assert(kLoginTokenOffset + kLoginTokenSize == kSecurityContextSize);

// Fields that calls read before they take the channel's lock (or without it, as the settings do) are
// atomic.
struct CHANNEL {
  DWORD signature;
  DWORD type;
  DWORD send_count;
  DWORD send_size;
  DWORD receive_count;
  DWORD receive_size;
  DWORD priority;
  std::atomic<LONG> receive_timeout;
  std::atomic<HKPZCI> driver;
  HANDLE abort_event;
  CRITICAL_SECTION lock;
  MPC_INIT_CALLBACK init_callback;
  void* init_user_data;
  BOOL encryption_enabled;
  BYTE* security_context;
  BYTE* receive_staging;
  BYTE* send_staging;
  BYTE* second_receive_staging;
  BOOL negotiation_pending;
  std::atomic<BOOL> needs_reset;
  std::atomic<BOOL> auto_reset;
  BOOL in_init_callback;
  // The thread preparing the channel: only its calls go past the lock while the channel is prepared
  // (any other thread waits for the lock as usual).
  std::atomic<DWORD> init_thread;
  CHANNEL* previous;
  CHANNEL* next;
  // What the last packet sent was, for the rule that a clear packet on a secured channel is only taken
  // as the reply to a clear request.
  BOOL last_sent_clear;
  BYTE last_sent_service;
  WORD last_sent_command;
  // Operations holding the channel (guarded by the channel list's lock); a close waits for none.
  LONG users;
};

// The security layer's part of a channel's life (mpc_security.cpp).
DWORD MpcSec_NegotiateEncryption(HCHANNEL channel);
DWORD MpcSec_Authenticate(HCHANNEL channel);
// Encrypts a packet of `length` bytes into the send staging buffer; 87 for a packet longer than 4048
// bytes (nothing is sent).
DWORD PrepareSendPacket(HCHANNEL channel, const BYTE* packet, DWORD length, BYTE* staging, DWORD* new_length);
// Decrypts a received packet into the caller's buffer (*length: its room in, the bytes out).
DWORD MpcSec_ProcessRecvPacket(HCHANNEL channel, const BYTE* packet, DWORD received, BYTE* buffer,
                               DWORD* length);
void MpcSec_InitializeCrypto();
// Frees the crypto state and the stored credentials.
void MpcSec_TerminateCrypto();
// Whether a packet of this service and command travels in clear.
bool MpcSec_IsClearPacket(BYTE service, WORD command);
