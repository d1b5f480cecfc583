// Credentials kept out of plain sight: a keyless scrambling of short texts, the credentials file that
// holds a user name and a password for the channel's login, Base64 of whole buffers and a run-once call.
//
// Scrambled text: standard Base64 (RFC 4648, "=" padding, no line breaks) of n + 8 bytes for a text of n
// bytes: the text, its 32-bit checksum (little-endian), four non-zero mask bytes; bytes 0 to n+3 are
// XOR-ed with the mask bytes going backwards from byte n+3, taking the masks first, second, third,
// fourth, first, ... The checksum starts at a seed and, for every byte, is multiplied by a factor and
// the byte added (modulo 2^32). Seed and factor are the settings CredentialSeed and CredentialFactor
// (REG_DWORD under HKLM\SOFTWARE\OEM\libqvsrv) or the build's defaults. The scrambling hides the texts
// from casual reading only: anyone who knows it can undo it.
//
// Credentials file (narrow text, key=value lines; saved owner-only):
//   # Management processor credentials
//   credfmt=encoded          ("plain" when the values are in clear; "plain" when absent; the last counts)
//   user=<value>
//   password=<value>
// Leading white space is skipped, empty lines and lines starting with '#' or ';' are comments, a line is
// split at its first '=' with white space removed around key and value, keys and credfmt values compare
// without case, lines without '=' and unknown keys or formats are ignored (and logged). Saving writes the
// four lines in text mode, so each ends in CR CR LF, which reading takes as it takes any line end.
#pragma once

#include <cstddef>

#include "libqvsrv/mpc/mpc_security.h"
#include "platform/base/types.h"
#include "platform/sync/sync.h"

extern "C" {

// A new scrambled text (free with FreeCredentialDataBuffer); null for a null or empty text.
char* EncodeCredentialData(const char* text);
// The unscrambled text, NUL-terminated (free with FreeCredentialDataBuffer); null for a null text,
// invalid Base64, fewer than 8 bytes or a checksum that does not match.
char* DecodeCredentialData(const char* scrambled);
// Overwrites the text's characters with 0xFF, then frees it (ufree); null is ignored.
void FreeCredentialDataBuffer(char* text);

// 0; 87 (null record or name); 31 (can't be opened); 13 (no user name and password: the record is
// cleared). The texts stay as found: scrambled for type 5 ("encoded"), in clear for type 4.
DWORD MpcLoadCredentialsFromFile(MPC_CREDENTIALS* credentials, const WCHAR* file_name);
// Types 4 and 5 only (else 13); 87 (null record or name); 31 (can't be created or written).
DWORD MpcSaveCredentialsToFile(const MPC_CREDENTIALS* credentials, const WCHAR* file_name);
// Wipes and frees what a load stored, then zero-fills the record.
void MpcFreeLoadedCredentials(MPC_CREDENTIALS* credentials);

// The prefix (may be null) followed by the Base64 form; null for no bytes. Free with ufree.
char* Base64Encode(const void* data, std::size_t length, const char* prefix);
// The decoded bytes (not terminated) and their count; null for an empty or invalid text. Free with ufree.
void* Base64Decode(const char* text, std::size_t length, std::size_t* decoded_length);

using ONE_TIME_INIT_FUNCTION = void (*)(void* init_once);
// Runs the function once per record, with the record's address; the system call's success value.
BOOL OneTimeInit(INIT_ONCE* init_once, ONE_TIME_INIT_FUNCTION function);

}  // extern "C"
