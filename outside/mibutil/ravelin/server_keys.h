// The server agent's key indexes: which MIB-store sub-key each index names. The group keys are listed
// here; the server groups' tables add theirs.
#pragma once

#include <array>
#include <string_view>

#include "platform/base/types.h"

struct ServerKeyName {
  DWORD key_index;
  std::string_view name;  // below the MIB store root
};

inline constexpr std::array<ServerKeyName, 5> kServerKeyNames = {{
    {58, "TornelServer\\Std_Equip"},
    {59, "TornelServer\\System"},
    {56, "TornelServer\\Health"},
    {31, "TornelServer\\RemoteSeerwell"},
    {24, "TornelServer\\Rack"},
}};
