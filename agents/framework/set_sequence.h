// The set sequence of a writable table: the set handler hands one column's value to the table's
// SET-command library as a command with an instance identifier.
#pragma once

#include <initializer_list>

#include "agents/framework/agent.h"

struct SetCommand {
  MibSetLibrary* library;
  UINT command;          // the command number (the table node's item id)
  UINT writable_column;  // the one column the command sets
  // The tables the command can change: their load time goes to 0 before the library is called.
  std::initializer_list<MibTableDescriptor*> invalidates;
  // The instance's arcs (2 or 3): the column, then the index parts, cut or followed by zeros to
  // this length.
  UINT instance_length = 3;
};

// Loads the library through the engine when needed (a failure answers 5), builds the instance
// identifier (column, then the index parts; with the usual length of 3, one part is followed by 0),
// refuses any other column with 2, makes the listed tables stale and calls the library: 0 when it is
// done, else 5.
UINT RunSetCommand(const EngineFunctionTable* engine, const SetCommand& command, UINT column,
                   std::initializer_list<UINT> index_parts, SnmpVarBind* varbind);

// The SET of a writable scalar through a SET-command library. A value of another type than `type`
// (ASN_INTEGER or ASN_OCTETSTRING) is refused before anything else. Then the library is loaded through
// the engine when needed; the value goes to it as a copy of its own (an INTEGER as it is; an OCTET
// STRING as its bytes with one NUL after them, the length without the NUL) with the command and no
// instance; the copy is freed after the call. With `stale`, that table's load time goes to 0 once the
// library is loaded, before the call, so that it is loaded again whatever the library answers. True
// when the entry answered 0.
bool RunScalarSetCommand(const EngineFunctionTable* engine, MibSetLibrary* library, UINT command, BYTE type,
                         const AsnAny* value, MibTableDescriptor* stale = nullptr);

// What a scalar handler answers for a SET that was done: a marker that the engine neither reads nor
// frees.
MibValueRecord* ScalarSetDone();
