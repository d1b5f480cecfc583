/*
 * Runs one serve function either under the service dispatcher or on the console, and hands it the
 * StopSignal that ends it. In service mode RunAsService publishes a context through g_context,
 * ServiceMain picks it up, registers ControlHandler, reports RUNNING and calls serve. The handler
 * sets the stop signal from its side, and the context's mutex orders the status reports of the
 * two. On the console, SIGINT and SIGTERM set the signal instead.
 */
#include "outside/snmpsvc/service_shell.h"

#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/service/service.h"
#include "platform/thread/thread.h"

namespace snmpsvc {

namespace {

constexpr DWORD kAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
constexpr DWORD kCheckPointMs = 1000;
// Added to the delay still to pass, so the hint outlasts it: a delay of 2500 ms gives a hint of
// 7500 ms.
constexpr DWORD kStopHintMarginMs = 5000;

// The one service of the process: what its main and its control handler share.
struct ServiceContext {
  Options options;
  ServeFunction serve;
  StopSignal stop;
  std::mutex mutex;  // guards status against the handler's and the main's reports
  SERVICE_STATUS_HANDLE handle = nullptr;
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, NO_ERROR, 0, 0, 0};
  int exit_code = 0;

  // Keeps the status as well as sending it, because SERVICE_CONTROL_INTERROGATE sends the stored
  // one again. Without a handle the status is only stored.
  void Report(DWORD state, DWORD accepted, DWORD wait_hint, DWORD check_point,
              DWORD exit_code_win32 = NO_ERROR, DWORD specific = 0) {
    std::lock_guard lock(mutex);
    status = {SERVICE_WIN32_OWN_PROCESS, state, accepted, exit_code_win32, specific, check_point, wait_hint};
    if (handle != nullptr) SetServiceStatus(handle, &status);
  }
};

// ServiceMain has no context parameter, so it finds its context here. Set only while the
// dispatcher runs.
ServiceContext* g_context = nullptr;

DWORD StopWaitHint(const Options& options) {
  return options.stop_delay_ms + kStopHintMarginMs;
}

DWORD ControlHandler(DWORD control, DWORD, LPVOID, LPVOID context_pointer) {
  auto* context = static_cast<ServiceContext*>(context_pointer);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // Reported before Request(): once the signal is set, serve may return and ServiceMain go on
      // to STOPPED, which a late STOP_PENDING would overwrite. A repeated STOP finds the signal
      // set and reports nothing.
      if (!context->stop.requested())
        context->Report(SERVICE_STOP_PENDING, 0, StopWaitHint(context->options), 0);
      context->stop.Request();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: {
      std::lock_guard lock(context->mutex);
      if (context->handle != nullptr) SetServiceStatus(context->handle, &context->status);
      return NO_ERROR;
    }
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Lets the stop delay pass, reporting a check point every second.
void PassStopDelay(ServiceContext* context) {
  DWORD left = context->options.stop_delay_ms;
  DWORD check_point = 1;
  // A delay of 2500 sleeps 1000, 1000 and 500 ms. It reports check point 1 with hint 6500 and
  // check point 2 with hint 5500, and nothing after the last step, since the final STOPPED
  // follows.
  while (left > 0) {
    const DWORD step = left < kCheckPointMs ? left : kCheckPointMs;
    Sleep(step);
    left -= step;
    if (left > 0) context->Report(SERVICE_STOP_PENDING, 0, left + kStopHintMarginMs, check_point++);
  }
}

void ServiceMain(DWORD argc, LPWSTR* argv) {
  ServiceContext* context = g_context;
  std::vector<std::string> start_args;
  // argv[0] is the service name, so the options begin at 1.
  for (DWORD i = 1; i < argc; ++i)
    start_args.push_back(winhost::WideToUtf8(argv[i]));
  std::string error;
  // Parsed into a copy, so that bad start arguments fall back to the command line's options as a
  // whole.
  Options options = context->options;
  if (!ParseOptions(start_args, &options, &error)) {
    std::fprintf(stderr, "snmpsvc: start arguments: %s\n", error.c_str());
    options = context->options;
  }
  if (const std::string warning = OptionsWarning(options); !warning.empty() && argc > 1)
    std::fprintf(stderr, "snmpsvc: warning: start arguments: %s\n", warning.c_str());
  // Stored before the handler is registered, because the handler computes its wait hint from
  // context->options without taking the mutex.
  context->options = options;
  const LPCWSTR name = argc > 0 ? argv[0] : kServiceName;
  context->handle = RegisterServiceCtrlHandlerExW(name, ControlHandler, context);
  if (context->handle == nullptr) {
    std::fprintf(stderr, "snmpsvc: RegisterServiceCtrlHandlerExW failed (%u)\n", GetLastError());
    context->exit_code = 1;
    return;
  }
  context->Report(SERVICE_RUNNING, kAccepted, 0, 0);
  const int result = context->serve(options, context->stop);
  // A loop that ended by itself has had no STOP_PENDING yet; after a stop request the handler has
  // already reported it.
  if (!context->stop.requested()) context->Report(SERVICE_STOP_PENDING, 0, StopWaitHint(options), 0);
  PassStopDelay(context);
  context->exit_code = result;
  if (result == 0) {
    context->Report(SERVICE_STOPPED, 0, 0, 0);
  } else {
    context->Report(SERVICE_STOPPED, 0, 0, 0, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(result));
  }
}

StopSignal* g_console_stop = nullptr;

void OnConsoleSignal(int) {
  if (g_console_stop != nullptr) g_console_stop->Request();
}

}  // namespace

int RunAsService(const Options& options, ServeFunction serve) {
  ServiceContext context;
  context.options = options;
  context.serve = std::move(serve);
  g_context = &context;
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), ServiceMain}, {nullptr, nullptr}};
  // Blocks until the service has stopped, so the context can live on this stack frame.
  const BOOL dispatched = StartServiceCtrlDispatcherW(table);
  g_context = nullptr;
  if (!dispatched) {
    std::fprintf(stderr, "snmpsvc: StartServiceCtrlDispatcherW failed (%u)\n", GetLastError());
    return 1;
  }
  return context.exit_code;
}

int RunOnConsole(const Options& options, ServeFunction serve) {
  StopSignal stop;
  // Set before the handlers are installed and cleared after the old ones are back, so the handler
  // never meets a pointer to a dead signal. The handlers also stay through the stop delay, where a
  // second Ctrl-C changes nothing.
  g_console_stop = &stop;
  struct sigaction action {};
  action.sa_handler = OnConsoleSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction previous_int {};
  struct sigaction previous_term {};
  ::sigaction(SIGINT, &action, &previous_int);
  ::sigaction(SIGTERM, &action, &previous_term);
  const int result = serve(options, stop);
  if (options.stop_delay_ms > 0) Sleep(options.stop_delay_ms);
  ::sigaction(SIGINT, &previous_int, nullptr);
  ::sigaction(SIGTERM, &previous_term, nullptr);
  g_console_stop = nullptr;
  return result;
}

}  // namespace snmpsvc
