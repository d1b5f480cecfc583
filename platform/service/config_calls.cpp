// The manager's configuration calls: query and change a service's configuration, its description,
// failure actions and delayed start, and the lookups between key names and display names.
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/text.h"
#include "platform/service/manager_handles.h"
#include "platform/service/service.h"
#include "platform/service/service_db.h"

namespace winhost::service {
namespace {

// Answers queries about a service's stored configuration and applies changes to it. The calls turn
// a handle into a stored record, checking the needed access on the way; a change edits that copy
// and writes it back once at the end, so a rejected argument leaves the stored record as it was.
// Queries that return texts run twice over them, first to measure and then to pack them behind the
// fixed structure in the caller's buffer. Failure actions are kept as one byte string, which is
// encoded and decoded here. Failures return FALSE with the reason as the last error.
BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// A record with texts packed behind it: the texts are appended at `used` (aligned for wide text) and
// their addresses point into the caller's buffer.
class Packer {
 public:
  // A null buffer makes a packer that only counts, so measuring and packing share the same
  // arithmetic. `fixed_size` leaves room for the structure at the front.
  Packer(LPBYTE buffer, std::size_t fixed_size) : buffer_(buffer), used_(fixed_size) {}
  // Reserves room for `text` plus `terminators` NULs; returns the offset.
  std::size_t Place(std::u16string_view text, std::size_t terminators = 1) {
    // Rounds up to an even offset, as UTF-16 text needs: 41 becomes 42, while 42 stays.
    used_ = (used_ + 1) & ~std::size_t{1};
    const std::size_t at = used_;
    used_ += (text.size() + terminators) * sizeof(char16_t);
    if (buffer_ != nullptr) {
      std::memcpy(buffer_ + at, text.data(), text.size() * sizeof(char16_t));
      std::memset(buffer_ + at + text.size() * sizeof(char16_t), 0, terminators * sizeof(char16_t));
    }
    return at;
  }
  // Gives an address in the caller's buffer, so it makes sense only on a packer that has one, and
  // the result holds only while that buffer stays in place.
  LPWSTR At(std::size_t offset) const { return reinterpret_cast<LPWSTR>(buffer_ + offset); }
  std::size_t used() const { return used_; }

 private:
  LPBYTE buffer_;
  std::size_t used_;
};

// The stored failure actions: reset period, action count, the actions (type, delay), then the
// command and the reboot message, each as a character count and its UTF-16 text. What another process
// stored is read only as far as its bytes reach.
struct FailureActions {
  DWORD reset_period = 0;
  std::vector<SC_ACTION> actions;
  std::u16string command;
  std::u16string reboot_message;
};

// Writes the four bytes in the machine's own order; GetU32 reads them back the same way.
void PutU32(std::string& out, DWORD value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  out.append(bytes, 4);
}

bool GetU32(const std::string& in, std::size_t& at, DWORD* value) {
  // The size is tested first because `in.size() - 4` is unsigned and would wrap to a huge number
  // for shorter input. On failure `at` does not move.
  if (in.size() < 4 || at > in.size() - 4) return false;
  std::memcpy(value, in.data() + at, 4);
  at += 4;
  return true;
}

bool GetText(const std::string& in, std::size_t& at, std::u16string* text) {
  DWORD count = 0;
  // The stored count is in characters. Dividing the bytes left, instead of multiplying the count,
  // rules out overflow: with 10 bytes left, a count of 5 passes and 6 fails.
  if (!GetU32(in, at, &count) || count > (in.size() - at) / sizeof(char16_t)) return false;
  text->assign(count, u'\0');
  std::memcpy(text->data(), in.data() + at, count * sizeof(char16_t));
  at += count * sizeof(char16_t);
  return true;
}

// Lays the fields out in the order the decoder reads them, so the two must change together. One
// action with both texts empty takes 4 + 4 + 8 + 4 + 4 = 24 bytes.
std::string EncodeFailureActions(const FailureActions& fa) {
  std::string out;
  PutU32(out, fa.reset_period);
  PutU32(out, static_cast<DWORD>(fa.actions.size()));
  for (const SC_ACTION& action : fa.actions) {
    PutU32(out, static_cast<DWORD>(action.Type));
    PutU32(out, action.Delay);
  }
  for (const std::u16string* text : {&fa.command, &fa.reboot_message}) {
    PutU32(out, static_cast<DWORD>(text->size()));
    out.append(reinterpret_cast<const char*>(text->data()), text->size() * sizeof(char16_t));
  }
  return out;
}

FailureActions DecodeFailureActions(const std::string& in) {
  FailureActions fa;
  std::size_t at = 0;
  DWORD count = 0;
  // Each action takes 8 bytes, so 20 bytes left allow a count of 2 at most. The check comes before
  // the loop, so a damaged count cannot cause a huge list. Empty input fails at the first read and
  // gives the empty value.
  if (!GetU32(in, at, &fa.reset_period) || !GetU32(in, at, &count) || count > (in.size() - at) / 8)
    return FailureActions{};
  for (DWORD i = 0; i < count; ++i) {
    DWORD type = 0;
    DWORD delay = 0;
    // The results can be ignored, because the count check has already shown that the bytes for
    // each action are there.
    GetU32(in, at, &type);
    GetU32(in, at, &delay);
    // A type beyond the known ones becomes SC_ACTION_NONE and keeps its delay, so the actions
    // after it hold their positions.
    fa.actions.push_back(
        SC_ACTION{type <= SC_ACTION_RUN_COMMAND ? static_cast<SC_ACTION_TYPE>(type) : SC_ACTION_NONE, delay});
  }
  // If either text is cut short both are dropped, while the reset period and the actions already
  // read are kept.
  if (!GetText(in, at, &fa.command) || !GetText(in, at, &fa.reboot_message)) {
    fa.command.clear();
    fa.reboot_message.clear();
  }
  return fa;
}

// Callers return FALSE straight away when this fails and set no error themselves, so the reason
// has to be in the last error by then.
bool ConfigOfHandle(SC_HANDLE service, DWORD needed, ServiceConfig* config) {
  std::u16string name;
  if (!ServiceNameOfHandle(service, needed, &name)) return false;
  const DWORD rc = ReadServiceConfig(name, config);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return false;
  }
  return true;
}

BOOL AnswerSize(std::size_t needed, DWORD buffer_size, LPDWORD bytes_needed, LPBYTE buffer) {
  *bytes_needed = static_cast<DWORD>(needed);
  // The needed size is reported before this test, so the caller learns it on success and failure
  // alike. A null buffer counts as too small whatever size is claimed.
  if (buffer == nullptr || buffer_size < needed) return FailBool(ERROR_INSUFFICIENT_BUFFER);
  return TRUE;
}

// Copies a found name into the caller's buffer of *size characters.
BOOL AnswerName(const std::u16string& found, LPWSTR buffer, LPDWORD size) {
  // The terminator needs a place too: a name of 6 characters fails with a size of 6 and fits with
  // 7. The size reported back is 6 in both cases, without the terminator.
  if (buffer == nullptr || *size <= found.size()) {
    *size = static_cast<DWORD>(found.size());
    if (buffer != nullptr && *size > 0) buffer[0] = 0;
    return FailBool(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, found.c_str(), (found.size() + 1) * sizeof(char16_t));
  *size = static_cast<DWORD>(found.size());
  return TRUE;
}

// Folds only A to Z; other letters, accented ones included, must match exactly.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char16_t y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace
}  // namespace winhost::service

namespace svc = winhost::service;

BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD buffer_size,
                         LPDWORD bytes_needed) {
  svc::ServiceConfig stored;
  if (!svc::ConfigOfHandle(service, SERVICE_QUERY_CONFIG, &stored)) return FALSE;
  if (bytes_needed == nullptr) return svc::FailBool(ERROR_INVALID_PARAMETER);
  // The texts are measured in another order than they are packed below. The total is the same,
  // because each text takes an even number of bytes and no padding arises between them.
  svc::Packer sizing(nullptr, sizeof(QUERY_SERVICE_CONFIGW));
  for (const std::u16string* text :
       {&stored.image_path, &stored.load_order_group, &stored.object_name, &stored.display_name})
    sizing.Place(*text);
  // The list is stored with a NUL after each name, so one more ends it: "A", NUL, then the closing
  // NUL. An empty list has no such NUL and gets two.
  sizing.Place(stored.dependencies, stored.dependencies.empty() ? 2 : 1);
  LPBYTE buffer = reinterpret_cast<LPBYTE>(config);
  if (!svc::AnswerSize(sizing.used(), buffer_size, bytes_needed, buffer)) return FALSE;
  svc::Packer packer(buffer, sizeof(QUERY_SERVICE_CONFIGW));
  // Filled as a local and copied in at the end, so the caller's buffer need not be aligned for the
  // structure.
  QUERY_SERVICE_CONFIGW out{};
  out.dwServiceType = stored.type;
  out.dwStartType = stored.start;
  out.dwErrorControl = stored.error_control;
  out.lpBinaryPathName = packer.At(packer.Place(stored.image_path));
  out.lpLoadOrderGroup = packer.At(packer.Place(stored.load_order_group));
  out.dwTagId = 0;
  out.lpDependencies = packer.At(packer.Place(stored.dependencies, stored.dependencies.empty() ? 2 : 1));
  out.lpServiceStartName = packer.At(packer.Place(stored.object_name));
  out.lpDisplayName = packer.At(packer.Place(stored.display_name));
  std::memcpy(buffer, &out, sizeof out);
  return TRUE;
}

BOOL QueryServiceConfig2W(SC_HANDLE service, DWORD info_level, LPBYTE buffer, DWORD buffer_size,
                          LPDWORD bytes_needed) {
  svc::ServiceConfig stored;
  if (!svc::ConfigOfHandle(service, SERVICE_QUERY_CONFIG, &stored)) return FALSE;
  if (bytes_needed == nullptr) return svc::FailBool(ERROR_INVALID_PARAMETER);
  switch (info_level) {
    case SERVICE_CONFIG_DESCRIPTION: {
      svc::Packer sizing(nullptr, sizeof(SERVICE_DESCRIPTIONW));
      // An empty description takes no room and is answered as a null pointer, so the needed size
      // is then just the structure. The packing below must follow the same rule.
      if (!stored.description.empty()) sizing.Place(stored.description);
      if (!svc::AnswerSize(sizing.used(), buffer_size, bytes_needed, buffer)) return FALSE;
      svc::Packer packer(buffer, sizeof(SERVICE_DESCRIPTIONW));
      SERVICE_DESCRIPTIONW out{};
      out.lpDescription = stored.description.empty() ? nullptr : packer.At(packer.Place(stored.description));
      std::memcpy(buffer, &out, sizeof out);
      return TRUE;
    }
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO: {
      if (!svc::AnswerSize(sizeof(SERVICE_DELAYED_AUTO_START_INFO), buffer_size, bytes_needed, buffer))
        return FALSE;
      const SERVICE_DELAYED_AUTO_START_INFO out{stored.delayed_auto_start != 0 ? TRUE : FALSE};
      std::memcpy(buffer, &out, sizeof out);
      return TRUE;
    }
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
      const svc::FailureActions fa = svc::DecodeFailureActions(stored.failure_actions);
      svc::Packer sizing(nullptr, sizeof(SERVICE_FAILURE_ACTIONSW));
      // The action array starts at the next multiple of 8 after the structure: 20 would become 24,
      // and 40 stays 40. The texts follow the array, which is why a second packer does the
      // measuring from there.
      std::size_t actions_at = (sizing.used() + 7) & ~std::size_t{7};
      svc::Packer texts_sizing(nullptr, actions_at + fa.actions.size() * sizeof(SC_ACTION));
      if (!fa.reboot_message.empty()) texts_sizing.Place(fa.reboot_message);
      if (!fa.command.empty()) texts_sizing.Place(fa.command);
      if (!svc::AnswerSize(texts_sizing.used(), buffer_size, bytes_needed, buffer)) return FALSE;
      svc::Packer packer(buffer, actions_at + fa.actions.size() * sizeof(SC_ACTION));
      SERVICE_FAILURE_ACTIONSW out{};
      out.dwResetPeriod = fa.reset_period;
      out.cActions = static_cast<DWORD>(fa.actions.size());
      out.lpsaActions = fa.actions.empty() ? nullptr : reinterpret_cast<SC_ACTION*>(buffer + actions_at);
      if (!fa.actions.empty())
        std::memcpy(buffer + actions_at, fa.actions.data(), fa.actions.size() * sizeof(SC_ACTION));
      out.lpRebootMsg = fa.reboot_message.empty() ? nullptr : packer.At(packer.Place(fa.reboot_message));
      out.lpCommand = fa.command.empty() ? nullptr : packer.At(packer.Place(fa.command));
      std::memcpy(buffer, &out, sizeof out);
      return TRUE;
    }
    default:
      return svc::FailBool(ERROR_INVALID_LEVEL);
  }
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                          LPCWSTR binary_path_name, LPCWSTR load_order_group, LPDWORD tag_id,
                          LPCWSTR dependencies, LPCWSTR service_start_name, LPCWSTR password,
                          LPCWSTR display_name) {
  svc::ServiceConfig config;
  if (!svc::ConfigOfHandle(service, SERVICE_CHANGE_CONFIG, &config)) return FALSE;
  if (config.delete_flag != 0) return svc::FailBool(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (service_type != SERVICE_NO_CHANGE) {
    // The interactive flag is masked out for the comparison only; the type is stored with it. What
    // remains must be exactly one of the four kinds, so combinations are rejected.
    const DWORD kind = service_type & ~SERVICE_INTERACTIVE_PROCESS;
    if (kind != SERVICE_WIN32_OWN_PROCESS && kind != SERVICE_WIN32_SHARE_PROCESS &&
        kind != SERVICE_KERNEL_DRIVER && kind != SERVICE_FILE_SYSTEM_DRIVER)
      return svc::FailBool(ERROR_INVALID_PARAMETER);
    config.type = service_type;
  }
  if (start_type != SERVICE_NO_CHANGE) {
    // The values are unsigned and start at 0, so one comparison covers the range. The "no change"
    // value is larger than SERVICE_DISABLED and therefore has to be sorted out first.
    if (start_type > SERVICE_DISABLED) return svc::FailBool(ERROR_INVALID_PARAMETER);
    config.start = start_type;
  }
  if (error_control != SERVICE_NO_CHANGE) {
    if (error_control > SERVICE_ERROR_CRITICAL) return svc::FailBool(ERROR_INVALID_PARAMETER);
    config.error_control = error_control;
  }
  if (binary_path_name != nullptr) {
    // Null means keep the path, while an empty path is an error. For the load order group, account
    // and display name below, an empty text is accepted and replaces the old value.
    if (binary_path_name[0] == 0) return svc::FailBool(ERROR_INVALID_PARAMETER);
    config.image_path = binary_path_name;
  }
  if (load_order_group != nullptr) config.load_order_group = load_order_group;
  if (dependencies != nullptr) {
    // Copies the double-terminated list name by name up to the empty one. "A", NUL, "B", NUL, NUL
    // is stored as "A", NUL, "B", NUL, the form QueryServiceConfigW counts on; an empty list
    // clears the dependencies.
    config.dependencies.clear();
    for (LPCWSTR name = dependencies; name[0] != 0;) {
      const std::u16string_view one(name);
      config.dependencies.append(one);
      config.dependencies.push_back(u'\0');
      name += one.size() + 1;
    }
  }
  if (service_start_name != nullptr) config.object_name = service_start_name;
  if (display_name != nullptr) config.display_name = display_name;
  // The password would go to the account's logon rights; the stand-in keeps none.
  (void)password;
  if (tag_id != nullptr) *tag_id = 0;
  const DWORD rc = svc::WriteServiceConfig(config);
  return rc == ERROR_SUCCESS ? TRUE : svc::FailBool(rc);
}

BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD info_level, LPVOID info) {
  svc::ServiceConfig config;
  if (!svc::ConfigOfHandle(service, SERVICE_CHANGE_CONFIG, &config)) return FALSE;
  if (config.delete_flag != 0) return svc::FailBool(ERROR_SERVICE_MARKED_FOR_DELETE);
  if (info == nullptr) return svc::FailBool(ERROR_INVALID_PARAMETER);
  switch (info_level) {
    case SERVICE_CONFIG_DESCRIPTION: {
      const auto* d = static_cast<const SERVICE_DESCRIPTIONW*>(info);
      // A null description changes nothing and still succeeds, without a write; an empty one
      // clears the stored text.
      if (d->lpDescription == nullptr) return TRUE;
      config.description = d->lpDescription;
      break;
    }
    case SERVICE_CONFIG_DELAYED_AUTO_START_INFO:
      config.delayed_auto_start =
          static_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(info)->fDelayedAutostart ? 1 : 0;
      break;
    case SERVICE_CONFIG_FAILURE_ACTIONS: {
      const auto* f = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
      svc::FailureActions fa = svc::DecodeFailureActions(config.failure_actions);
      // Starts from the stored values and replaces only what is given. A null array keeps both the
      // actions and the reset period, whereas a non-null array with a count of 0 clears the
      // actions and still sets the period.
      if (f->lpsaActions != nullptr) {
        fa.reset_period = f->dwResetPeriod;
        fa.actions.assign(f->lpsaActions, f->lpsaActions + f->cActions);
      }
      if (f->lpRebootMsg != nullptr) fa.reboot_message = f->lpRebootMsg;
      if (f->lpCommand != nullptr) fa.command = f->lpCommand;
      // When nothing is left, an empty string is stored in place of 16 zero bytes; the decoder
      // turns both into the same empty value.
      config.failure_actions =
          fa.actions.empty() && fa.command.empty() && fa.reboot_message.empty() && fa.reset_period == 0
              ? std::string()
              : svc::EncodeFailureActions(fa);
      break;
    }
    default:
      return svc::FailBool(ERROR_INVALID_LEVEL);
  }
  const DWORD rc = svc::WriteServiceConfig(config);
  return rc == ERROR_SUCCESS ? TRUE : svc::FailBool(rc);
}

BOOL GetServiceKeyNameW(SC_HANDLE manager, LPCWSTR display_name, LPWSTR service_name, LPDWORD buffer_size) {
  if (!svc::IsManagerHandle(manager, SC_MANAGER_CONNECT)) return FALSE;
  if (display_name == nullptr || buffer_size == nullptr) return svc::FailBool(ERROR_INVALID_PARAMETER);
  // Walks the services in listed order and answers with the first match, so among equal display
  // names the earlier one wins.
  for (const std::u16string& name : svc::ListServiceNames()) {
    svc::ServiceConfig config;
    // A service whose configuration cannot be read is passed over, so one bad entry does not end
    // the search.
    if (svc::ReadServiceConfig(name, &config) != ERROR_SUCCESS) continue;
    if (!config.display_name.empty() && svc::EqualsIgnoringCase(config.display_name, display_name))
      return svc::AnswerName(config.name, service_name, buffer_size);
  }
  return svc::FailBool(ERROR_SERVICE_DOES_NOT_EXIST);
}

BOOL GetServiceDisplayNameW(SC_HANDLE manager, LPCWSTR service_name, LPWSTR display_name,
                            LPDWORD buffer_size) {
  if (!svc::IsManagerHandle(manager, SC_MANAGER_CONNECT)) return FALSE;
  if (service_name == nullptr || buffer_size == nullptr) return svc::FailBool(ERROR_INVALID_PARAMETER);
  svc::ServiceConfig config;
  const DWORD rc = svc::ReadServiceConfig(service_name, &config);
  // Whatever kept the configuration from being read, the caller is told that the service does not
  // exist.
  if (rc != ERROR_SUCCESS) return svc::FailBool(ERROR_SERVICE_DOES_NOT_EXIST);
  return svc::AnswerName(config.display_name, display_name, buffer_size);
}
