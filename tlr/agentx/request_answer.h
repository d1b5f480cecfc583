// Answers the search ranges of a Get, GetNext or GetBulk request from a MIB tree into a Response.
#pragma once

#include "platform/base/types.h"

class MIBTREE;

// Each fills the Response `response` (a 4080-byte PDU whose payload holds sysUpTime, error status and
// error index) for `request`. Objects come from `tree` (null: nothing found). A malformed search range
// (an OID longer than a tree OID can be) answers genErr with the range's index and no bindings; an
// answer that does not fit the PDU answers tooBig with no bindings (GetBulk ends its repetitions early
// instead, as the protocol allows).
void AnswerGet(MIBTREE* tree, const BYTE* request, BYTE* response);
void AnswerGetNext(MIBTREE* tree, const BYTE* request, BYTE* response);
void AnswerGetBulk(MIBTREE* tree, const BYTE* request, BYTE* response);
