/*
 * Serves a read-only picture of physical memory, built from the machine description, through the
 * native section calls. ParseLayout turns the description's images into an address-ordered map,
 * NtOpenSection wraps that map in a kernel object, and NtMapViewOfSection copies the overlapping
 * parts into a heap buffer it hands out as the view. Views are therefore snapshots, not shared
 * mappings. The buffers belong to a global table under a mutex until NtUnmapViewOfSection removes
 * them; a view doesn't depend on its section handle staying open.
 */
#include "platform/section/section.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/no_case.h"
#include "platform/base/object.h"
#include "platform/base/text.h"
#include "platform/machine/machine.h"

namespace {

using nlohmann::json;

constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kGranularity = 65536;
constexpr std::uint64_t kMaxImage = 16u << 20;     // one image: at most 16 MiB
constexpr std::uint64_t kMaxAddress = 1ull << 32;  // laid out below 4 GiB

// Images by physical address, none overlapping.
using Layout = std::map<std::uint64_t, std::vector<BYTE>>;

// `where` is the path below physical_memory, such as "[0].hex", so the message points at the
// faulty member.
[[noreturn]] void Bad(const std::string& where, const std::string& what) {
  throw winhost::MachineError("physical_memory" + where + ": " + what);
}

Layout ParseLayout(const json& section) {
  Layout layout;
  if (section.is_null()) return layout;
  if (!section.is_array()) Bad("", "expected a list of images");
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string where = "[" + std::to_string(i) + "]";
    const json& e = section[i];
    if (!e.is_object()) Bad(where, "expected an object");
    std::uint64_t address = 0;
    const auto a = e.find("address");
    if (a != e.end() && a->is_number_unsigned()) {
      address = a->get<std::uint64_t>();
    } else if (a != e.end() && a->is_string()) {
      const std::string text = a->get<std::string>();
      char* end = nullptr;
      // Base 0 lets the prefix pick the radix: "0xC8000" is hexadecimal, "819200" decimal, and
      // both give the same address.
      address = std::strtoull(text.c_str(), &end, 0);
      if (text.empty() || *end != '\0') Bad(where + ".address", "expected a number");
    } else {
      Bad(where + ".address", "expected a number");
    }
    std::vector<BYTE> bytes;
    if (auto f = e.find("file"); f != e.end()) {
      if (!f->is_string()) Bad(where + ".file", "expected a file of the description");
      const std::string path = winhost::MachineFile(f->get<std::string>());
      std::ifstream in(path, std::ios::binary);
      if (path.empty() || !in) Bad(where + ".file", "can't read '" + f->get<std::string>() + "'");
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (auto h = e.find("hex"); h != e.end()) {
      if (!h->is_string() || h->get<std::string>().size() % 2 != 0) Bad(where + ".hex", "expected hex bytes");
      const std::string text = h->get<std::string>();
      for (std::size_t k = 0; k < text.size(); k += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(k, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        // strtoul stops at the first character that is no hex digit, so a pair such as "5G" leaves
        // `end` before its terminator.
        if (*end != '\0') Bad(where + ".hex", "expected hex bytes");
        bytes.push_back(static_cast<BYTE>(v));
      }
    } else {
      Bad(where, "expected \"file\" or \"hex\"");
    }
    if (bytes.empty() || bytes.size() > kMaxImage) Bad(where, "an image of 1 byte to 16 MiB");
    if (address + bytes.size() > kMaxAddress) Bad(where + ".address", "the image ends above 4 GiB");
    // The map holds no overlaps, so only the two neighbours can collide. With 0x200 bytes at
    // 0xC8000, a new image at 0xC8200 is accepted, since the earlier one ends exactly there, but
    // one at 0xC81FF is refused. An image at the same address is found by lower_bound itself and
    // refused too, so the insertion below never replaces one.
    auto next = layout.lower_bound(address);
    if ((next != layout.end() && next->first < address + bytes.size()) ||
        (next != layout.begin() && std::prev(next)->first + std::prev(next)->second.size() > address))
      Bad(where, "overlaps another image");
    layout[address] = std::move(bytes);
  }
  return layout;
}

// The holder is allocated once and never deleted, so static destruction at exit doesn't take it
// away from section objects that still point into it.
const Layout& CurrentLayout() {
  static auto* per_description = new winhost::PerDescription<Layout>();
  return per_description->Get([] { return ParseLayout(winhost::MachineSection("physical_memory")); });
}

class SectionObject final : public winhost::KernelObject {
 public:
  explicit SectionObject(const Layout* layout) : layout_(layout) {}
  const char* Kind() const override { return "section"; }
  const Layout& layout() const { return *layout_; }

 private:
  // Not owned: the layout must outlive each handle to this object.
  const Layout* layout_;
};

std::mutex& ViewsMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
// Maps each view's base address to its buffer, which the table owns. Hold ViewsMutex while using
// it.
std::map<void*, std::unique_ptr<BYTE[]>>& Views() {
  static auto* views = new std::map<void*, std::unique_ptr<BYTE[]>>();
  return *views;
}

}  // namespace

NTSTATUS NtOpenSection(HANDLE* section, DWORD desired_access, OBJECT_ATTRIBUTES* attributes) {
  if (section == nullptr || attributes == nullptr || attributes->ObjectName == nullptr ||
      attributes->ObjectName->Buffer == nullptr || attributes->RootDirectory != nullptr)
    return STATUS_INVALID_PARAMETER_NT;
  *section = nullptr;
  // Length counts bytes, so half of it is the number of UTF-16 units; the buffer need not be
  // terminated.
  const std::string name = winhost::WideToUtf8(
      std::u16string_view(attributes->ObjectName->Buffer, attributes->ObjectName->Length / 2));
  const bool physical = (attributes->Attributes & OBJ_CASE_INSENSITIVE) != 0
                            ? winhost::EqualNoCase(name, "\\device\\physicalmemory")
                            : name == "\\Device\\PhysicalMemory";
  if (!physical) return STATUS_OBJECT_NAME_NOT_FOUND_NT;
  // The name is checked first, so an unknown name answers "not found" whatever access was asked.
  // Any bit besides SECTION_MAP_READ is denied.
  if ((desired_access & ~static_cast<DWORD>(SECTION_MAP_READ)) != 0) return STATUS_ACCESS_DENIED_NT;
  const Layout& layout = CurrentLayout();
  // A null section and an empty list both end here.
  if (layout.empty()) return STATUS_ACCESS_DENIED_NT;
  *section = winhost::InsertHandle(std::make_shared<SectionObject>(&layout));
  return STATUS_SUCCESS_NT;
}

NTSTATUS NtMapViewOfSection(HANDLE section, HANDLE process, void** base_address, ULONG_PTR /*zero_bits*/,
                            SIZE_T /*commit_size*/, LARGE_INTEGER* section_offset, SIZE_T* view_size,
                            DWORD /*inherit_disposition*/, ULONG /*allocation_type*/, ULONG protect) {
  const auto object = winhost::LookupHandleAs<SectionObject>(section);
  if (object == nullptr || process != NtCurrentProcess()) return STATUS_INVALID_HANDLE_NT;
  if (base_address == nullptr || view_size == nullptr || section_offset == nullptr ||
      protect != PAGE_READONLY || *base_address != nullptr || section_offset->QuadPart < 0)
    return STATUS_INVALID_PARAMETER_NT;
  // QuadPart was checked to be non-negative, so the cast keeps its value.
  const std::uint64_t asked = static_cast<std::uint64_t>(section_offset->QuadPart);
  const std::uint64_t start = asked / kGranularity * kGranularity;
  // A zero size means up to 4 GiB; the std::min keeps the subtraction from wrapping for an offset
  // beyond that.
  std::uint64_t size = *view_size == 0 ? kMaxAddress - std::min(asked, kMaxAddress) : *view_size;
  // Moving the start down must not shorten the requested end, so the skipped bytes are added
  // before page rounding. Offset 0xC8000 with size 0x300 gives start 0xC0000, size 0x8300, then
  // 0x9000.
  size += asked - start;
  size = (size + kPage - 1) / kPage * kPage;
  // The 16 MiB limit applies to the rounded size. A zero size at offset 0 asks for 4 GiB and is
  // refused; it works only near the top of the range.
  if (asked >= kMaxAddress || size > kMaxImage || start + size > kMaxAddress)
    return STATUS_INVALID_VIEW_SIZE_NT;
  std::unique_ptr<BYTE[]> view(new BYTE[size]);
  std::memset(view.get(), 0xFF, size);
  for (const auto& [address, bytes] : object->layout()) {
    // Clips the image to the view; an image wholly outside yields from >= to and is skipped. For
    // the image at 0xC8000 in a view from 0xC0000, the copy lands at view offset 0x8000.
    const std::uint64_t from = std::max(address, start);
    const std::uint64_t to = std::min<std::uint64_t>(address + bytes.size(), start + size);
    if (from < to) std::memcpy(view.get() + (from - start), bytes.data() + (from - address), to - from);
  }
  *base_address = view.get();
  section_offset->QuadPart = static_cast<LONGLONG>(start);
  *view_size = static_cast<SIZE_T>(size);
  std::lock_guard lock(ViewsMutex());
  // std::move is only a cast here, so view.get() still yields the address for the key; ownership
  // passes in the assignment itself.
  Views()[view.get()] = std::move(view);
  return STATUS_SUCCESS_NT;
}

NTSTATUS NtUnmapViewOfSection(HANDLE process, void* base_address) {
  if (process != NtCurrentProcess()) return STATUS_INVALID_HANDLE_NT;
  std::lock_guard lock(ViewsMutex());
  // Erasing the entry frees the buffer. Only the exact base address matches, so an address inside
  // a view, or a second unmap, is reported as not mapped.
  if (Views().erase(base_address) == 0) return STATUS_NOT_MAPPED_VIEW_NT;
  return STATUS_SUCCESS_NT;
}
