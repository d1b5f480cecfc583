// A self-installing component on libqvsrv: the system ROM of the sample machine's ROM family, described
// by kp_sample.xml beside the program. It flashes nothing; it shows the component protocol end to end.
//
//   qvsrv_sample_component /d [FILE]   writes the discovery file (default KP099999_disc.xml)
//   qvsrv_sample_component /s          installs without asking (silent)
//   qvsrv_sample_component /i          installs
//   qvsrv_sample_component             prints the component's properties
//
// The current version is the firmware's ROM version from SMBIOS; the install state compares it with the
// description's version, for a server whose ROM family the description lists. Exit code 0 when the
// discovery or installation succeeded (or, without a switch, when the properties were printed), 1
// otherwise. The library's debug log is on (QVEDEBUGLOG, QVEDEBUGLEVEL).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libqvsrv/component/component_xml.h"
#include "libqvsrv/component/self_discovery.h"
#include "libqvsrv/component/tessel_component.h"
#include "libqvsrv/console/debug_log.h"
#include "libqvsrv/sysinfo/smbios.h"
#include "libqvsrv/util/text.h"
#include "platform/base/text.h"
#include "platform/crt/crt.h"

namespace {

// "X.Y" as two numbers; false for anything else.
bool ParseVersion(const std::u16string& text, int* major, int* minor) {
  const std::string narrow = winhost::WideToUtf8(text);
  char tail = 0;
  return std::sscanf(narrow.c_str(), "%d.%d%c", major, minor, &tail) == 2;
}

class SampleDiscovery : public qvsrv::SelfDiscovery {
 public:
  bool UpdateDiscoveryData(qvsrv::TesselComponent*) override {
    device_id = winhost::Utf8ToWide(qvsrv::SMBios.GetOemRomName());
    product_id = winhost::Utf8ToWide(qvsrv::SMBios.GetSystemProductName());
    takes_effect = u"reboot";
    duration = 120;
    return !device_id.empty();
  }
};

class SampleComponent : public qvsrv::TesselComponent {
 public:
  SampleComponent() { discovery_ = &discovery_writer_; }

  bool ParseCmdLineSwitch(const WCHAR* name, int& index, int& argc, WCHAR**& argv) override {
    if (qvsrv::EqualsIgnoringCase(name, u"s")) {
      install_ = silent_ = true;
      return true;
    }
    if (qvsrv::EqualsIgnoringCase(name, u"i")) {
      install_ = true;
      return true;
    }
    return TesselComponent::ParseCmdLineSwitch(name, index, argc, argv);
  }

  void Initialize() override {
    TesselComponent::Initialize();
    if (InitializationFailed()) {
      InitFailed();
      return;
    }
    supports_silent_install_ = GetComponentXML()->GetSupportsSilentInstall();
    supports_downgrade_ = false;
    tpm_enabled_ = qvsrv::SMBios.IsTPMEnabled();
    current_version_ = winhost::Utf8ToWide(qvsrv::SMBios.GetRomVersionString());

    const std::u16string family = winhost::Utf8ToWide(qvsrv::SMBios.GetOemRomName());
    bool supported = false;
    for (const std::u16string& rom : GetComponentXML()->GetProductRomFamilies())
      supported = supported || (!family.empty() && qvsrv::EqualsIgnoringCase(rom, family));
    int installed_major = 0, installed_minor = 0, new_major = 0, new_minor = 0;
    if (!supported) {
      SetErrorMessage(u"This server's ROM family is not supported by this component.");
      SetInstallState(qvsrv::KPZSTATE_NOTINSTALLEDNOTNEEDED);
    } else if (!ParseVersion(current_version_, &installed_major, &installed_minor) ||
               !ParseVersion(new_version_, &new_major, &new_minor)) {
      SetInstallState(qvsrv::KPZSTATE_NOTINSTALLEDNEEDED);
    } else if (installed_major == new_major && installed_minor == new_minor) {
      SetInstallState(qvsrv::KPZSTATE_INSTALLEDSAME);
    } else if (installed_major < new_major || (installed_major == new_major && installed_minor < new_minor)) {
      SetInstallState(qvsrv::KPZSTATE_INSTALLEDOLDER);
    } else {
      SetInstallState(qvsrv::KPZSTATE_INSTALLEDNEWER);
    }
  }

  void InstallWorker(InstallParameters* parameters) override {
    const std::u16string text = u"The system ROM would go from " + current_version_ + u" to " + new_version_ +
                                u" (the sample flashes nothing).";
    qvsrv::CopyMessage(parameters->message, qvsrv::KPZ_MESSAGE_LENGTH, text);
    parameters->result.store(1);
  }

  bool install() const { return install_; }
  bool silent() const { return silent_; }

 private:
  SampleDiscovery discovery_writer_;
  bool install_ = false;
  bool silent_ = false;
};

void PrintProperties(SampleComponent& component) {
  WCHAR text[qvsrv::KPZ_MESSAGE_LENGTH];
  const struct {
    DWORD id;
    const char16_t* label;
  } texts[] = {{qvsrv::KPZPROP_NAME, u"Name"},
               {qvsrv::KPZPROP_DESCRIPTION, u"Description"},
               {qvsrv::KPZPROP_VERSIONCURRENT, u"Current version"},
               {qvsrv::KPZPROP_VERSIONNEW, u"New version"}};
  for (const auto& t : texts) {
    component.GetProperty(t.id, text, 0, nullptr);
    crt::wprintf(u"%s: %s\n", t.label, text);
  }
  qvsrv::KPZINSTALLSTATE state;
  component.GetProperty(qvsrv::KPZPROP_INSTALLSTATE, &state, 0, nullptr);
  crt::wprintf(u"Install state: %d %s\n", state.state, state.message);
  std::uint32_t silent = 0;
  component.GetProperty(qvsrv::KPZPROP_SUPPORTSILENTINSTALL, &silent, 0, nullptr);
  crt::wprintf(u"Silent install: %hs\n", silent != 0 ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  _DebugPrintInitialize(nullptr, nullptr, nullptr);
  std::vector<std::u16string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(winhost::Utf8ToWide(argv[i]));
  std::vector<WCHAR*> wide_argv;
  for (std::u16string& a : args)
    wide_argv.push_back(a.data());
  wide_argv.push_back(nullptr);

  int exit_code = 0;
  {
    SampleComponent component;
    component.ParseCmdLine(argc, wide_argv.data());
    component.Initialize();
    WCHAR message[qvsrv::KPZ_MESSAGE_LENGTH] = {};
    if (component.DiscoveryRequested()) {
      component.PerformDiscovery();
      exit_code = component.Install(true, crt::wprintf, message, 0, nullptr) == 1 ? 0 : 1;
    } else if (component.install()) {
      exit_code = component.Install(component.silent(), crt::wprintf, message, 0, nullptr) == 1 ? 0 : 1;
      if (exit_code != 0 && message[0] == 0) {
        qvsrv::KPZINSTALLSTATE state;
        component.GetInstallState(&state);
        crt::wprintf(u"Not installed: state %d %s\n", state.state, state.message);
      }
    } else {
      PrintProperties(component);
    }
  }
  std::fflush(stdout);
  _DebugPrintTerminate();
  return exit_code;
}
