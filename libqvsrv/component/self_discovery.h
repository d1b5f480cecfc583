// The discovery file of an installer component: what the component would do, written instead of
// installing when the component runs with the "d" switch.
//
// The file comes from one fixed template whose placeholders take the writer's fields (filled by a
// derived writer's UpdateDiscoveryData during discovery) and the component's own values (name,
// versions, install state). Every value is inserted XML-escaped and exactly once: a value that holds a
// placeholder's text stays as it is. The document is UTF-8, as it declares, and is written in text mode
// (each line ends in a carriage return and a line feed). A document that can't be converted to UTF-8
// leaves no file.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace qvsrv {

class TesselComponent;

// The file name a discovery writes to when the "d" switch names none (in the current folder).
inline constexpr const WCHAR* kDefaultDiscoveryFile = u"KP099999_disc.xml";

class SelfDiscovery {
 public:
  SelfDiscovery() = default;
  virtual ~SelfDiscovery() = default;
  SelfDiscovery(const SelfDiscovery&) = delete;
  SelfDiscovery& operator=(const SelfDiscovery&) = delete;

  // The hook of a derived writer that fills its fields from the component; the base answers true.
  virtual bool UpdateDiscoveryData(TesselComponent* component);
  // Writes the discovery file; true on success. The defaults of the firmware item and the time the
  // change takes effect stay in the fields afterwards.
  virtual bool WriteDiscoveryXml(TesselComponent* component);

  // The whole document as written (before the text-mode line ends), from the fields and the component,
  // with the same defaults WriteDiscoveryXml applies (and keeps in the fields).
  std::u16string BuildDocument(TesselComponent* component);

  // The action the discovery reports for an install state: "rewrite" (1, installed and the same),
  // "upgrade" (2, installed and older), "downgrade" (3, installed and newer), else "skip".
  static const WCHAR* ActionOfState(int state);
  // The component type a first firmware type names: the rest after "firmware:sd:", else after
  // "firmware:" (both in any letter case), else "QLOGIC".
  static std::u16string ComponentTypeOfFirmwareType(const std::u16string& firmware_type);

  bool failed = false;       // set by the component's PerformDiscovery
  std::u16string file_name;  // the output path
  std::u16string component_type;
  std::u16string takes_effect;  // "deferred" when empty
  std::u16string device_id;
  std::u16string product_id;
  std::u16string firmware_item_type;  // the device id when empty
  std::u16string firmware_item_id;    // the firmware item type when empty
  int duration = 0;
};

}  // namespace qvsrv
