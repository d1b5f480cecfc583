// A service process on libqvsrv's service framework with two services: "QvsrvSample", whose worker
// thread writes a service event each platform minute, and "QvsrvSampleAux", which only waits for its
// stop. Each service logs its start and stop to the event log (source "QvsrvSample") and prints them
// on standard output. "/debug" as the first argument runs both on console threads until Ctrl+C.
#include <cstdio>
#include <string>
#include <vector>

#include "libqvsrv/winapi/service_framework.h"
#include "platform/base/text.h"
#include "platform/eventlog/eventlog.h"

namespace {

constexpr DWORD kStartedEventId = 0x40000001u;
constexpr DWORD kStoppedEventId = 0x40000002u;
constexpr DWORD kTickEventId = 0x40000003u;
constexpr DWORD kTickMs = 60000;

void SampleMain(DWORD argc, LPWSTR* argv);
void AuxMain(DWORD argc, LPWSTR* argv);

DWORD Worker(SERVICE_THREAD* thread);
SERVICE_THREAD g_worker{u"Sample worker", Worker};

void Say(const SERVICE_RECORD* record, const char* what) {
  std::printf("%s %s\n", winhost::WideToUtf8(record->Name).c_str(), what);
  std::fflush(stdout);
}

int OnStart(SERVICE_RECORD* record, DWORD, LPWSTR*) {
  if (record->ServiceMainProc == SampleMain && !StartServiceThread(&g_worker)) return 0;
  LogServiceEvent(record, EVENTLOG_INFORMATION_TYPE, kStartedEventId, u"%s started", record->Name);
  Say(record, "started");
  return 1;
}

void OnStop(SERVICE_RECORD* record) {
  if (record->ServiceMainProc == SampleMain) StopServiceThread(&g_worker);
  LogServiceEvent(record, EVENTLOG_INFORMATION_TYPE, kStoppedEventId, u"%s stopped", record->Name);
  Say(record, "stopped");
}

SERVICE_RECORD g_sample{u"QvsrvSample", SampleMain, OnStart, nullptr, OnStop, nullptr};
SERVICE_RECORD g_aux{u"QvsrvSampleAux", AuxMain, OnStart, nullptr, OnStop, nullptr};

DWORD Worker(SERVICE_THREAD* thread) {
  while (WaitForSingleObject(thread->hStopEvent, kTickMs) == WAIT_TIMEOUT && thread->StopFlag == 0)
    LogServiceEvent(&g_sample, EVENTLOG_INFORMATION_TYPE, kTickEventId, u"tick");
  return 0;
}

void SampleMain(DWORD argc, LPWSTR* argv) {
  ServiceMain(&g_sample, argc, argv);
}
void AuxMain(DWORD argc, LPWSTR* argv) {
  ServiceMain(&g_aux, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(winhost::Utf8ToWide(argv[i]));
  std::vector<LPWSTR> wide_argv;
  for (std::u16string& a : args)
    wide_argv.push_back(a.data());
  wide_argv.push_back(nullptr);
  SERVICE_PROCESS process{u"QvsrvSample", nullptr, nullptr, {&g_sample, &g_aux}, argc, wide_argv.data()};
  StartServiceFramework(&process);
  return 0;
}
