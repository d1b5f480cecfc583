// The service of tlr: its record, its start, run and stop callbacks, and the process entry's
// set-up and clean-up.
#pragma once

#include "tlr/service/service_record.h"

inline constexpr WCHAR kTlrServiceName[] = u"qvetlr";

// The one record of tlr: name "qvetlr", OnServiceStart, OnServiceRun, OnServiceStop, no OnControl.
extern SERVICE_RECORD g_TlrServiceRecord;

// Reads the parameters and brings the components up in order; 1 when every step succeeded, else 0
// after the step-failure event with the failed step's name (its position in the table is kept as
// the service-specific exit code).
int OnServiceStart(SERVICE_RECORD* record, DWORD argc, LPWSTR* argv);
// Writes the boot record, watches for the system's shutdown, and waits for the stop request.
void OnServiceRun(SERVICE_RECORD* record);
// Takes every component down in the stop order, whether or not it was started.
void OnServiceStop(SERVICE_RECORD* record);

void TlrProcessSetup();
void TlrProcessCleanup();

// The program entry's body: runs the framework with tlr's record and the process's arguments.
int TlrMain(DWORD argc, LPWSTR* argv);
// The process entry's body: the program's start (command_line.h: usage, refusals, the host root and
// the claim of it for this copy), then TlrMain with the UTF-8 arguments.
int TlrMainUtf8(int argc, char** argv);
