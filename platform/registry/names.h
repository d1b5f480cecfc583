// Key and value names: their stored form, case folding and the splitting of key paths.
//
// Names keep the exact UTF-16 code units they were written with. They are stored as UTF-8 text in
// which a lone surrogate is kept as its own three-byte sequence, so that any UTF-16 name survives the
// round trip. Comparison ignores case through an upper-case fold of each code unit (ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic letters); the folded form orders sub-keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace winhost::registry {

// Longest key name component and value name, in UTF-16 code units.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;

std::string StoredName(std::u16string_view name);
std::u16string NameFromStored(std::string_view stored);

// Upper-case fold of one code unit and of a whole name (the fold is returned in stored form).
char16_t FoldUnit(char16_t unit);
std::string FoldedName(std::u16string_view name);

// Splits "A\B\C" into its components. A trailing backslash is allowed; an empty component elsewhere
// (a leading or doubled backslash) or one longer than kMaxKeyNameLength makes the path invalid.
std::optional<std::vector<std::u16string>> SplitKeyPath(std::u16string_view path);

// The 32-bit registry view: with KEY_WOW64_32KEY (and not KEY_WOW64_64KEY) in `desired`, a path that
// goes through HKEY_LOCAL_MACHINE\SOFTWARE from the key at `parent_path` (its folded full path) is
// sent to HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node, as the system does for a 32-bit program. Paths
// already inside WOW6432Node, elsewhere or below SOFTWARE's own sub-keys stay as they are.
void RedirectTo32BitView(std::string_view parent_path, DWORD desired, std::vector<std::u16string>& parts);

// A NUL-terminated wide string as a view (null gives an empty view).
std::u16string_view WideView(const WCHAR* text);

}  // namespace winhost::registry
