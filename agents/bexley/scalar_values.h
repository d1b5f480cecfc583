// What the server groups' scalar handlers share: one group value read into a buffer of its record's
// size (a value kept after its first good read, or read afresh), and the answers made from its fields.
#pragma once

#include <cstddef>

#include "agents/bexley/bexley.h"

// Reads the value into `size` zeroed bytes through QueryGroupValue: a shorter value leaves zeros
// after it; a missing value, a missing key or a value longer than `size` reads nothing (false).
bool ReadGroupValue(DWORD key_index, const WCHAR* value_name, BYTE* buffer, DWORD size);

// A value kept after its first good read for the life of the agent; tried again on every call until
// then.
template <DWORD N>
struct KeptGroupValue {
  BYTE bytes[N] = {};
  bool read = false;

  void Refresh(DWORD key_index, const WCHAR* value_name) {
    if (!read) read = ReadGroupValue(key_index, value_name, bytes, N);
  }
};

// Answers from a record's fields. An OCTET STRING whose copy cannot be allocated is answered empty;
// null only when the value record itself cannot be.
MibValueRecord* NewTextAnswer(const BYTE* field, std::size_t width);    // the text before its NUL
MibValueRecord* NewBytesAnswer(const BYTE* bytes, std::size_t length);  // all of them
MibValueRecord* NewWordAnswer(const BYTE* field);                       // a u32, its bits unchanged
