// The base class of a self-installing firmware or driver package (a "Tessel Component").
//
// A host program creates a derived component, hands it the command line (ParseCmdLine), initialises
// it from the component description beside the program (Initialize), and then either writes the
// discovery file (PerformDiscovery, then Install, which only reports the outcome) or answers property
// queries and installs (Install). Install runs the derived InstallWorker on a thread of its own while
// the calling thread keeps serving its window messages, polling every 100 ms for the worker's end.
//
// The base class fixes the protocol; a derived class supplies the versions, the install state, the
// discovery data (through a SelfDiscovery writer it owns) and the installation itself by overriding the
// virtual operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/types.h"
#include "platform/window/window.h"

namespace qvsrv {

class ComponentXML;
class SelfDiscovery;

// Install states.
constexpr int KPZSTATE_INVALID = 0;
constexpr int KPZSTATE_INSTALLEDSAME = 1;
constexpr int KPZSTATE_INSTALLEDOLDER = 2;
constexpr int KPZSTATE_INSTALLEDNEWER = 3;
constexpr int KPZSTATE_INSTALLEDNOTNEEDED = 4;
constexpr int KPZSTATE_NOTINSTALLEDNEEDED = 5;
constexpr int KPZSTATE_NOTINSTALLEDNOTNEEDED = 6;
constexpr int KPZSTATE_INSTALLNOTALLOWED = 7;
constexpr int KPZSTATE_UNKNOWN = 8;

// Property identifiers of GetProperty.
constexpr DWORD KPZPROP_NAME = 1;
constexpr DWORD KPZPROP_DESCRIPTION = 2;
constexpr DWORD KPZPROP_VERSIONCURRENT = 3;
constexpr DWORD KPZPROP_VERSIONNEW = 4;
constexpr DWORD KPZPROP_INSTALLSTATE = 5;
constexpr DWORD KPZPROP_SUPPORTSILENTINSTALL = 6;
constexpr DWORD KPZPROP_SUPPORTSILENTUPDATE = 7;
constexpr DWORD KPZPROP_SUPPORTDOWNGRADE = 8;
constexpr DWORD KPZPROP_SETLOGSTRUCT = 9;
constexpr DWORD KPZPROP_TPMENABLED = 10;

// The characters of a component message: the install-state record's message and Install's message
// buffer hold this many, terminator included; longer texts are cut.
constexpr std::size_t KPZ_MESSAGE_LENGTH = 512;

// The install state and its message, filled by GetInstallState (KPZPROP_INSTALLSTATE).
struct KPZINSTALLSTATE {
  std::int32_t state;
  WCHAR message[KPZ_MESSAGE_LENGTH];
};

// The host's printf-style output: the component calls it with "%s\n" and a message.
using KPZOUTPUTFUNCTION = int (*)(const WCHAR* format, ...);

// The name of an install state as the log writes it; KPZSTATE_UNKNOWN's for a value outside 1 to 8.
const char16_t* InstallStateName(int state);

// Copies a text into a buffer of `size` characters, cut and always terminated (nothing for size 0).
void CopyMessage(WCHAR* buffer, std::size_t size, const std::u16string& text);

class TesselComponent {
 public:
  // What Install hands to the worker thread. Only the worker writes the result and the done flag; the
  // caller reads them once it sees the flag.
  struct InstallParameters {
    TesselComponent* component = nullptr;
    bool silent = false;
    KPZOUTPUTFUNCTION output = nullptr;
    WCHAR* message = nullptr;  // KPZ_MESSAGE_LENGTH characters
    DWORD value = 0;           // passed through for the derived worker
    const WCHAR* text = nullptr;
    std::atomic<DWORD> result{0};
    std::atomic<bool> done{false};
  };

  TesselComponent();
  virtual ~TesselComponent();
  TesselComponent(const TesselComponent&) = delete;
  TesselComponent& operator=(const TesselComponent&) = delete;

  // Logs every argument; from index 1 on hands each switch ("/x", "-x" or "--x") to ParseCmdLineSwitch
  // without its leading characters. Arguments that are no switch, and switches nobody knows, are ignored.
  virtual void ParseCmdLine(int argc, WCHAR** argv);
  // Loads the component description beside the program and takes the name, description and new version
  // from it. A missing or broken description marks initialisation as failed (the component stays usable
  // with its default texts).
  virtual void Initialize();
  // Only when discovery was requested and a writer exists: the component's and the writer's
  // UpdateDiscoveryData, then the writer's WriteDiscoveryXml; the outcome goes to the writer's failed flag.
  virtual void PerformDiscovery();
  // Writes the property into `buffer` (see the KPZPROP_ values); false for KPZPROP_SETLOGSTRUCT and
  // unknown ids, which write nothing. Texts are copied whole with their terminator: the caller's buffer
  // must hold them. `value` and `text` are not read.
  virtual bool GetProperty(DWORD id, void* buffer, DWORD value, const WCHAR* text);
  // Discovery mode: reports the discovery's outcome through `message` (KPZ_MESSAGE_LENGTH characters)
  // and `output`, 1 when it succeeded, and installs nothing. Otherwise: 0 at once when OkToInstall is
  // false; else runs InstallWorker on a new thread, serving window messages until it ends, prints a
  // non-empty message, calls PostInstall and returns the worker's result.
  virtual DWORD Install(bool silent, KPZOUTPUTFUNCTION output, WCHAR* message, DWORD value,
                        const WCHAR* text);
  virtual void PostInstall(bool silent, DWORD result);
  // The base knows "d" (any case): discovery requested, the next argument (when it is no switch) the
  // discovery file. It may consume parameters by moving the index, and even replace the vector.
  virtual bool ParseCmdLineSwitch(const WCHAR* name, int& index, int& argc, WCHAR**& argv);
  virtual bool UpdateDiscoveryData();
  virtual void InitFailed();
  // Stores the state, or KPZSTATE_INSTALLNOTALLOWED once initialisation failed.
  virtual void SetInstallState(int state);
  // Always true; the record's message is cut to KPZ_MESSAGE_LENGTH characters with its terminator.
  virtual bool GetInstallState(KPZINSTALLSTATE* record);
  // True for the states 1, 2, 3 and 5.
  virtual bool OkToInstall();
  virtual void InstallWorker(InstallParameters* parameters);
  virtual void SetErrorMessage(const WCHAR* text);
  virtual std::u16string GetErrorMessage();

  // The next argument as the current switch's parameter (the index moves onto it), or null when there
  // is none or it is a switch: it starts with "/", or with "-" and a further character (a lone "-" is a
  // parameter).
  const WCHAR* GetParameterAfterSwitch(int& index, int& argc, WCHAR**& argv);

  // What the discovery writer and the host read.
  const std::u16string& GetName() const { return name_; }
  const std::u16string& GetDescription() const { return description_; }
  const std::u16string& GetCurrentVersion() const { return current_version_; }
  const std::u16string& GetNewVersion() const { return new_version_; }
  int GetCurrentInstallState() const { return install_state_; }
  bool DiscoveryRequested() const { return discovery_requested_; }
  bool InitializationFailed() const { return init_failed_; }
  SelfDiscovery* GetSelfDiscovery() const { return discovery_; }
  // The component description, or null when it could not be loaded.
  ComponentXML* GetComponentXML() const { return component_xml_.get(); }
  HWND GetParentWindow() const { return parent_window_; }

 protected:
  static DWORD InstallThread(void* parameters);

  std::u16string name_ = u"(Name)";
  std::u16string description_ = u"(Description)";
  std::u16string current_version_ = u"Unknown";
  std::u16string new_version_ = u"Unknown";
  bool supports_silent_install_ = true;
  bool supports_silent_update_ = true;
  bool supports_downgrade_ = true;
  bool tpm_enabled_ = false;
  bool discovery_requested_ = false;
  int install_state_ = KPZSTATE_UNKNOWN;
  SelfDiscovery* discovery_ = nullptr;  // the derived class's; not owned
  std::unique_ptr<ComponentXML> component_xml_;
  bool init_failed_ = false;
  std::u16string error_message_;
  HWND parent_window_ = nullptr;
};

}  // namespace qvsrv
