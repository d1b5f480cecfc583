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
};

// Loads the library through the engine when needed (a failure answers 5), builds the instance
// identifier (column, then the index parts: one part is followed by 0), refuses any other column
// with 2, makes the listed tables stale and calls the library: 0 when it is done, else 5.
UINT RunSetCommand(const EngineFunctionTable* engine, const SetCommand& command, UINT column,
                   std::initializer_list<UINT> index_parts, SnmpVarBind* varbind);
