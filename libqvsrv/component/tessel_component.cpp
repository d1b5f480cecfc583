/*
 * Carries the common behaviour of an installer component: it reads the command line, takes names
 * and versions from the description, answers property queries, and runs either the installation or
 * the discovery. ParseCmdLine must come before PerformDiscovery, because it records the request
 * and the output file. PerformDiscovery must come before Install, which in a discovery run only
 * reports the outcome kept in the writer. Otherwise Install goes by the stored install state and
 * hands the work to a second thread, sharing one record with it until that thread has ended.
 */
#include "libqvsrv/component/tessel_component.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "libqvsrv/component/component_xml.h"
#include "libqvsrv/component/self_discovery.h"
#include "libqvsrv/console/debug_line.h"
#include "libqvsrv/sysinfo/smbios.h"
#include "libqvsrv/util/text.h"
#include "platform/base/object.h"
#include "platform/sync/sync.h"
#include "platform/thread/thread.h"

namespace qvsrv {

namespace {

// Also the longest pause before Install notices that the worker has finished.
constexpr DWORD kPumpIntervalMs = 100;

// Indexed by the state's number, so the order must follow the KPZSTATE values: 2 has to find
// KPZSTATE_INSTALLEDOLDER.
const char16_t* const kStateNames[] = {
    u"KPZSTATE_INVALID",
    u"KPZSTATE_INSTALLEDSAME",
    u"KPZSTATE_INSTALLEDOLDER",
    u"KPZSTATE_INSTALLEDNEWER",
    u"KPZSTATE_INSTALLEDNOTNEEDED",
    u"KPZSTATE_NOTINSTALLEDNEEDED",
    u"KPZSTATE_NOTINSTALLEDNOTNEEDED",
    u"KPZSTATE_INSTALLNOTALLOWED",
    u"KPZSTATE_UNKNOWN",
};

// The extra unit takes the terminating zero along: "abc" copies four units, 8 bytes.
void CopyText(void* buffer, const std::u16string& text) {
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

// The caller receives a 32-bit 0 or 1, not a one-byte bool; copying bytes puts no alignment demand
// on the buffer.
void CopyFlag(void* buffer, bool flag) {
  const std::uint32_t value = flag ? 1 : 0;
  std::memcpy(buffer, &value, sizeof value);
}

const char* TrueFalse(bool flag) {
  return flag ? "TRUE" : "FALSE";
}

bool IsSwitchStart(WCHAR c) {
  return c == u'-' || c == u'/';
}

}  // namespace

const char16_t* InstallStateName(int state) {
  // The range check comes before the table access, so 0, a negative number or one past the table
  // reads as KPZSTATE_UNKNOWN.
  return state >= 1 && state <= KPZSTATE_UNKNOWN ? kStateNames[state] : kStateNames[KPZSTATE_UNKNOWN];
}

// The size counts characters including the terminating zero, and longer text is cut to fit: with
// size 4, "abc" is copied whole and "abcd" becomes "abc". A null buffer or a size of 0 writes
// nothing.
void CopyMessage(WCHAR* buffer, std::size_t size, const std::u16string& text) {
  if (buffer == nullptr || size == 0) return;
  const std::size_t count = text.size() < size ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), count * sizeof(WCHAR));
  buffer[count] = 0;
}

TesselComponent::TesselComponent() {
  DebugLine(kLogRequest, u"TesselComponent::TesselComponent()\n");
}

TesselComponent::~TesselComponent() {
  DebugLine(kLogRequest, u"TesselComponent::~TesselComponent()\n");
}

void TesselComponent::ParseCmdLine(int argc, WCHAR** argv) {
  for (int i = 0; i < argc; ++i)
    DebugLine(kLogRequest, u"Command line: [%d] = %s\n", i, argv[i]);
  // Copies that are passed on by reference: a switch that takes a parameter moves the index past
  // it, so the loop doesn't look at that parameter again.
  int count = argc;
  WCHAR** vector = argv;
  for (int index = 1; index < count; ++index) {
    const WCHAR* argument = vector[index];
    if (argument == nullptr || !IsSwitchStart(argument[0])) continue;
    const WCHAR* name = argument + 1;
    // Makes "--d" the same as "-d"; a slash is never doubled this way.
    if (argument[0] == u'-' && argument[1] == u'-') ++name;
    ParseCmdLineSwitch(name, index, count, vector);
  }
}

bool TesselComponent::ParseCmdLineSwitch(const WCHAR* name, int& index, int& argc, WCHAR**& argv) {
  // Any other switch is refused with the index unchanged, and ParseCmdLine goes on with the next
  // argument.
  if (!EqualsIgnoringCase(name, u"d")) return false;
  discovery_requested_ = true;
  DebugLine(kLogTrace, u"TesselComponent::ParseCmdLine: Found /d switch\n");
  // The parameter is consumed even when the component has no writer. The request stays recorded in
  // that case, so that Install can report the lack of support instead of installing.
  const WCHAR* file = GetParameterAfterSwitch(index, argc, argv);
  if (discovery_ != nullptr) {
    discovery_->file_name = file != nullptr ? file : kDefaultDiscoveryFile;
    DebugLine(kLogInfo, u"TesselComponent::ParseCmdLine: DiscoveryXmlFile = %s\n",
              discovery_->file_name.c_str());
  }
  return true;
}

const WCHAR* TesselComponent::GetParameterAfterSwitch(int& index, int& argc, WCHAR**& argv) {
  if (index + 1 >= argc) return nullptr;
  const WCHAR* next = argv[index + 1];
  // Another switch is not taken as the parameter: "/d -s" gives null, the default file name
  // applies, and the loop still meets "-s". A lone "-" does count as a parameter.
  if (next == nullptr || next[0] == u'/' || (next[0] == u'-' && next[1] != 0)) return nullptr;
  ++index;
  return next;
}

void TesselComponent::Initialize() {
  DebugLine(kLogRequest, u"TesselComponent::Initialize()\n");
  init_failed_ = false;
  try {
    component_xml_ = std::make_unique<ComponentXML>();
  } catch (const std::bad_alloc&) {
    DebugLine(kLogFailure, u"TesselComponent::Initialize: Can't allocate ComponentXML object\n");
    // From here on SetInstallState stores KPZSTATE_INSTALLNOTALLOWED whatever state it is given,
    // and OkToInstall refuses that state.
    init_failed_ = true;
    return;
  }
  if (!component_xml_->Initialize(nullptr)) {
    DebugLine(kLogFailure, u"TesselComponent::Initialize: ComponentXML::Initialize failed\n");
    init_failed_ = true;
    // A description that could not be loaded counts as missing (the discovery's component type stays empty).
    component_xml_.reset();
    return;
  }
  name_ = component_xml_->GetName();
  description_ = component_xml_->GetDescription();
  new_version_ = component_xml_->GetVersion();
  DebugLine(kLogInfo, u"TesselComponent::Initialize: Running on %hs\n", SMBios.GetSystemProductName());
}

void TesselComponent::PerformDiscovery() {
  if (!discovery_requested_ || discovery_ == nullptr) return;
  // Each step runs only if the one before succeeded. The component goes first because the writer's
  // hook then fills its fields from the component, and the file comes last because it is built
  // from both.
  discovery_->failed = !UpdateDiscoveryData();
  if (!discovery_->failed) discovery_->failed = !discovery_->UpdateDiscoveryData(this);
  if (!discovery_->failed) discovery_->failed = !discovery_->WriteDiscoveryXml(this);
}

// The id decides what the buffer must be: text, a 32-bit flag or a KPZINSTALLSTATE record. False
// for an unknown id leaves the buffer untouched.
bool TesselComponent::GetProperty(DWORD id, void* buffer, DWORD, const WCHAR*) {
  switch (id) {
    case KPZPROP_NAME:
      CopyText(buffer, name_);
      DebugLine(kLogInfo, u"TesselComponent::GetProperty: KPZPROP_NAME = \"%s\"\n", name_.c_str());
      return true;
    case KPZPROP_DESCRIPTION:
      CopyText(buffer, description_);
      DebugLine(kLogInfo, u"TesselComponent::GetProperty: KPZPROP_DESCRIPTION = \"%s\"\n",
                description_.c_str());
      return true;
    case KPZPROP_VERSIONCURRENT:
      CopyText(buffer, current_version_);
      DebugLine(kLogInfo, u"TesselComponent::GetProperty: KPZPROP_VERSIONCURRENT = \"%s\"\n",
                current_version_.c_str());
      return true;
    case KPZPROP_VERSIONNEW:
      CopyText(buffer, new_version_);
      DebugLine(kLogInfo, u"TesselComponent::GetProperty: KPZPROP_VERSIONNEW = \"%s\"\n",
                new_version_.c_str());
      return true;
    case KPZPROP_INSTALLSTATE: {
      auto* record = static_cast<KPZINSTALLSTATE*>(buffer);
      const bool result = GetInstallState(record);
      // Logs the state from the record and not the stored one, as GetInstallState may have
      // replaced it with KPZSTATE_UNKNOWN.
      DebugLine(kLogInfo, u"TesselComponent::GetProperty: KPZPROP_INSTALLSTATE = %s\n",
                InstallStateName(record->state));
      return result;
    }
    case KPZPROP_SUPPORTSILENTINSTALL:
      CopyFlag(buffer, supports_silent_install_);
      DebugLine(kLogInfo, u"TesselComponent::GetProperty: KPZPROP_SUPPORTSILENTINSTALL = %hs\n",
                TrueFalse(supports_silent_install_));
      return true;
    case KPZPROP_SUPPORTSILENTUPDATE:
      CopyFlag(buffer, supports_silent_update_);
      DebugLine(kLogInfo, u"TesselComponent::GetProperty: KPZPROP_SUPPORTSILENTUPDATE = %hs\n",
                TrueFalse(supports_silent_update_));
      return true;
    case KPZPROP_SUPPORTDOWNGRADE:
      CopyFlag(buffer, supports_downgrade_);
      DebugLine(kLogInfo, u"TesselComponent::GetProperty: KPZPROP_SUPPORTDOWNGRADE = %hs\n",
                TrueFalse(supports_downgrade_));
      return true;
    case KPZPROP_SETLOGSTRUCT:
      DebugLine(kLogInfo, u"TesselComponent::GetProperty: KPZPROP_SETLOGSTRUCT (ignored)\n");
      return false;
    case KPZPROP_TPMENABLED:
      CopyFlag(buffer, tpm_enabled_);
      DebugLine(kLogInfo, u"TesselComponent::GetProperty: KPZPROP_TPMENABLED = %hs\n",
                TrueFalse(tpm_enabled_));
      return true;
    default:
      DebugLine(kLogInfo, u"TesselComponent::GetProperty: Unknown property %lu\n", id);
      return false;
  }
}

DWORD TesselComponent::Install(bool silent, KPZOUTPUTFUNCTION output, WCHAR* message, DWORD value,
                               const WCHAR* text) {
  // Stands before the OkToInstall check, so a discovery reports its outcome even for a state that
  // forbids installing. It returns 1 only for a completed discovery, and neither the worker nor
  // PostInstall runs.
  if (discovery_requested_) {
    const WCHAR* outcome;
    DWORD result = 0;
    if (discovery_ == nullptr) {
      DebugLine(kLogFailure,
                u"TesselComponent::Install: Discovery requested, but component doesn't support it!\n");
      outcome = u"This component does not support discovery!";
    } else if (discovery_->failed) {
      DebugLine(kLogFailure, u"TesselComponent::Install: Discovery failed!\n");
      outcome = u"Discovery failed!";
    } else {
      DebugLine(kLogRequest, u"TesselComponent::Install: Discovery complete\n");
      outcome = u"Discovery complete.";
      result = 1;
    }
    CopyMessage(message, KPZ_MESSAGE_LENGTH, outcome);
    // CopyMessage does nothing for a null message, so the output function then gets the outcome
    // text directly.
    if (output != nullptr) output(u"%s\n", message != nullptr ? message : outcome);
    return result;
  }
  // A refused installation ends here with 0, before the message buffer is cleared or PostInstall
  // is called.
  if (!OkToInstall()) return 0;

  DebugLine(kLogRequest, u"TesselComponent::Install: Entry\n");
  if (message != nullptr) message[0] = 0;
  // Lives on this stack frame while the worker uses it through a pointer, so the function must not
  // return before the thread has ended.
  InstallParameters parameters;
  parameters.component = this;
  parameters.silent = silent;
  parameters.output = output;
  parameters.message = message;
  parameters.value = value;
  parameters.text = text;
  if (!silent) parent_window_ = GetForegroundWindow();

  HANDLE thread = CreateThread(nullptr, 0, &TesselComponent::InstallThread, &parameters, 0, nullptr);
  if (thread == nullptr) {
    DebugLine(kLogFailure, u"TesselComponent::Install: Can't start the install thread\n");
  } else {
    // The calling thread keeps its windows answering while the worker runs.
    while (!parameters.done.load(std::memory_order_acquire)) {
      MSG msg;
      // Empties the whole queue in each round; taking one message per round would let only about
      // ten a second through.
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      // The worker may have finished while messages were dispatched; this second look saves the
      // last sleep of 100 ms.
      if (parameters.done.load(std::memory_order_acquire)) break;
      Sleep(kPumpIntervalMs);
    }
    // The worker has set its flag as its last act on the record; its end is awaited before the record goes.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  const DWORD result = parameters.result.load(std::memory_order_acquire);
  // Only a message that the worker has left is shown; the buffer was emptied before the start, so
  // old text can't appear.
  if (message != nullptr && message[0] != 0 && output != nullptr) output(u"%s\n", message);
  // Also runs when the thread could not be started, in which case the result is still the record's
  // initial value.
  PostInstall(silent, result);
  DebugLine(kLogRequest, u"TesselComponent::Install: Exit (Result = %lu)\n", result);
  return result;
}

DWORD TesselComponent::InstallThread(void* context) {
  auto* parameters = static_cast<InstallParameters*>(context);
  DebugLine(kLogRequest, u"TesselComponent::InstallThread: Entry\n");
  parameters->component->InstallWorker(parameters);
  DebugLine(kLogRequest, u"TesselComponent::InstallThread: Exit (Result = %lu)\n",
            parameters->result.load(std::memory_order_relaxed));
  // The release store pairs with the acquire load in Install, so the result and message written
  // before it are visible there. The log line above still reads the record and therefore has to
  // come first.
  parameters->done.store(true, std::memory_order_release);
  return 0;
}

void TesselComponent::PostInstall(bool, DWORD) {}

bool TesselComponent::UpdateDiscoveryData() {
  return true;
}

void TesselComponent::InitFailed() {
  init_failed_ = true;
  SetInstallState(KPZSTATE_INSTALLNOTALLOWED);
}

// Stores the state in one place so that the failure flag can override it: after a failed
// initialization even KPZSTATE_INSTALLEDOLDER is kept as KPZSTATE_INSTALLNOTALLOWED.
void TesselComponent::SetInstallState(int state) {
  install_state_ = init_failed_ ? KPZSTATE_INSTALLNOTALLOWED : state;
  DebugLine(kLogInfo, u"TesselComponent::SetInstallState: %s\n", InstallStateName(install_state_));
}

bool TesselComponent::GetInstallState(KPZINSTALLSTATE* record) {
  record->state = install_state_;
  // Cleared first, since several states below add no message and the caller would otherwise see
  // what was in its record before.
  record->message[0] = 0;
  switch (install_state_) {
    case KPZSTATE_INSTALLEDSAME:
    case KPZSTATE_INSTALLEDOLDER:
    case KPZSTATE_INSTALLEDNEWER:
    case KPZSTATE_INSTALLEDNOTNEEDED:
    case KPZSTATE_NOTINSTALLEDNEEDED:
      DebugLine(kLogInfo, u"TesselComponent::GetInstallState: %s\n", InstallStateName(install_state_));
      break;
    case KPZSTATE_NOTINSTALLEDNOTNEEDED:
      if (!error_message_.empty()) CopyMessage(record->message, KPZ_MESSAGE_LENGTH, error_message_);
      break;
    case KPZSTATE_INSTALLNOTALLOWED:
      // The specific error set through SetErrorMessage takes precedence; the general sentence
      // fills in only when there is none.
      CopyMessage(record->message, KPZ_MESSAGE_LENGTH,
                  error_message_.empty() ? u"The component is incomplete or damaged." : error_message_);
      break;
    default:
      // Only the caller's record is changed; the stored state keeps its odd number, which the
      // discovery document still reports.
      record->state = KPZSTATE_UNKNOWN;
      CopyMessage(record->message, KPZ_MESSAGE_LENGTH, u"Internal component error!");
      break;
  }
  return true;
}

bool TesselComponent::OkToInstall() {
  // KPZSTATE_INSTALLEDNOTNEEDED and KPZSTATE_NOTINSTALLEDNOTNEEDED are refused along with the
  // unknown states, although GetInstallState treats both as regular answers.
  switch (install_state_) {
    case KPZSTATE_INSTALLEDSAME:
    case KPZSTATE_INSTALLEDOLDER:
    case KPZSTATE_INSTALLEDNEWER:
    case KPZSTATE_NOTINSTALLEDNEEDED:
      return true;
    default:
      return false;
  }
}

void TesselComponent::InstallWorker(InstallParameters* parameters) {
  // Relaxed order is enough here, because the later release store of the done flag in
  // InstallThread publishes this value too.
  parameters->result.store(0, std::memory_order_relaxed);
}

void TesselComponent::SetErrorMessage(const WCHAR* text) {
  // Null clears the message, as an empty text does, and GetInstallState then falls back to its own
  // wording or to none.
  error_message_ = text != nullptr ? text : u"";
  if (!error_message_.empty()) DebugLine(kLogFailure, u"TesselComponent Error: %s\n", error_message_.c_str());
}

std::u16string TesselComponent::GetErrorMessage() {
  return error_message_;
}

}  // namespace qvsrv
