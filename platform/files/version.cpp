/*
 * Reads the version resource out of a PE file and answers queries on it without loading the image.
 * GetFileVersionInfoSizeA reads the file, cuts out the resource and keeps it for the thread;
 * GetFileVersionInfoA takes that copy when the name matches, or reads the file again. Both lay it
 * out with VersionBlockOf as the UTF-16 tree, a mark with the total size, and room for ANSI text.
 * VerQueryValueA gets nothing but that block: it checks the mark, walks the tree key by key and
 * writes texts into the room. The block must therefore be one that GetFileVersionInfoA filled, and
 * still be writable.
 */
#include "platform/files/version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/text.h"
#include "platform/files/file_api.h"

namespace winhost::files {
namespace {

constexpr WORD kResourceTypeVersion = 16;
// Set in an entry's offset word when it leads to another directory, clear when it leads to a data
// entry; the other bits are the offset from the start of the resource section.
constexpr DWORD kSubdirectoryBit = 0x80000000u;
// Bounds the section table, whose count is read from the file.
constexpr std::size_t kMaxSections = 96;
// 256 MiB; ReadImage refuses a larger file before allocating for it.
constexpr std::size_t kMaxImageBytes = 256u << 20;
// The mark after the resource in a block of GetFileVersionInfoA, then the block's size.
constexpr DWORD kBlockMark = 0x41524556u;  // "VERA"

// Little-endian reads inside a byte range; false when the read would leave it.
struct Bytes {
  std::span<const BYTE> data;
  bool U16(std::size_t offset, WORD* out) const {
    // Subtracting after the first test can't wrap, whereas offset + 2 could for a huge offset.
    // `out` is written only on success.
    if (offset > data.size() || data.size() - offset < 2) return false;
    *out = static_cast<WORD>(data[offset] | data[offset + 1] << 8);
    return true;
  }
  bool U32(std::size_t offset, DWORD* out) const {
    if (offset > data.size() || data.size() - offset < 4) return false;
    *out = static_cast<DWORD>(data[offset]) | static_cast<DWORD>(data[offset + 1]) << 8 |
           static_cast<DWORD>(data[offset + 2]) << 16 | static_cast<DWORD>(data[offset + 3]) << 24;
    return true;
  }
};

struct Section {
  DWORD virtual_address;
  DWORD raw_size;
  DWORD raw_offset;
};

// The file offset of `length` bytes at an RVA, when one section holds them all in the file.
std::optional<std::size_t> FileOffset(const std::vector<Section>& sections, std::size_t file_size, DWORD rva,
                                      DWORD length) {
  for (const Section& s : sections) {
    // This test keeps the unsigned subtraction below from wrapping. For a section at RVA 0x3000
    // with file offset 0x600, RVA 0x3010 gives 0x10 into it, so 0x610 in the file.
    if (rva < s.virtual_address) continue;
    const std::uint64_t into = rva - s.virtual_address;
    // Measured against the size in the file: what a section has beyond that exists only in memory.
    // The sums are 64-bit, so large values from the file can't wrap past the tests.
    if (into + length > s.raw_size) continue;
    const std::uint64_t offset = s.raw_offset + into;
    if (offset + length > file_size) continue;
    return static_cast<std::size_t>(offset);
  }
  return std::nullopt;
}

// One entry of a resource directory: its name or id word and its offset word.
struct DirectoryEntry {
  DWORD name;
  DWORD offset;
};

// The entries of the directory at `offset` of the resource section.
std::optional<std::vector<DirectoryEntry>> Entries(const Bytes& section, DWORD offset) {
  // The header is 16 bytes with the two counts at 12 and 14; the entries follow, 8 bytes each,
  // named ones before ids. One entry outside the section fails the whole directory.
  WORD named = 0, ids = 0;
  if (!section.U16(std::size_t{offset} + 12, &named) || !section.U16(std::size_t{offset} + 14, &ids))
    return std::nullopt;
  std::vector<DirectoryEntry> entries(std::size_t{named} + ids);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = std::size_t{offset} + 16 + i * 8;
    if (!section.U32(at, &entries[i].name) || !section.U32(at + 4, &entries[i].offset)) return std::nullopt;
  }
  return entries;
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
std::size_t Align4(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

// One block of a VS_VERSIONINFO tree: {wLength, wValueLength, wType, key, padding, value, padding,
// children}.
struct Node {
  std::size_t end = 0;  // offset + wLength
  WORD value_length = 0;
  WORD type = 0;
  std::u16string key;
  std::size_t value_offset = 0;
  // In bytes, whatever unit value_length uses.
  std::size_t value_bytes = 0;
  bool value_sound = false;  // the value lies inside the block
  std::size_t children = 0;  // first child's offset; `end` when the value is unsound
};

// Reads the block at `offset`, which must end by `limit`: the parent's end for a child, the
// resource's length for the root. All offsets in the node count from the start of the resource,
// and so does the padding to 4.
std::optional<Node> ParseNode(const Bytes& block, std::size_t offset, std::size_t limit) {
  WORD length = 0;
  Node node;
  if (!block.U16(offset, &length) || !block.U16(offset + 2, &node.value_length) ||
      !block.U16(offset + 4, &node.type))
    return std::nullopt;
  // Six bytes are the three header words. A shorter length would also let FindChild stand still,
  // since it steps by this value.
  if (length < 6 || offset + length > limit) return std::nullopt;
  node.end = offset + length;
  std::size_t at = offset + 6;
  for (;;) {
    WORD c = 0;
    if (at + 2 > node.end || !block.U16(at, &c)) return std::nullopt;  // no terminator inside the block
    at += 2;
    if (c == 0) break;
    node.key.push_back(static_cast<char16_t>(c));
  }
  node.value_offset = Align4(at);
  // A text block (type 1) counts its value in UTF-16 units, so a length of 5 is 10 bytes; other
  // blocks count bytes.
  node.value_bytes = node.type == 1 ? std::size_t{node.value_length} * 2 : node.value_length;
  // A block without a value may end right after its key. With the key ending at 30 and a length of
  // 30, the padded value offset is 32, past the end, yet nothing is missing.
  node.value_sound = node.value_offset + node.value_bytes <= node.end ||
                     (node.value_bytes == 0 && node.value_offset >= node.end);
  // May land past the end through padding; FindChild's loop test then finds no children.
  node.children = node.value_sound ? Align4(node.value_offset + node.value_bytes) : node.end;
  return node;
}

// The first child with this key, compared without regard to case for the letters a to z only. A
// child that can't be parsed ends the search, as its length is what leads to the next one.
std::optional<Node> FindChild(const Bytes& block, const Node& parent, std::u16string_view key) {
  std::size_t at = parent.children;
  // Fewer than six bytes left can't hold another header, only padding.
  while (at + 6 <= parent.end) {
    std::optional<Node> child = ParseNode(block, at, parent.end);
    if (!child) return std::nullopt;
    if (child->key.size() == key.size()) {
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i) {
        const auto fold = [](char16_t c) {
          return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
        };
        same = fold(child->key[i]) == fold(key[i]);
      }
      if (same) return child;
    }
    at = Align4(child->end);
  }
  return std::nullopt;
}

// The file's bytes, through a drive path.
std::optional<std::vector<BYTE>> ReadImage(LPCSTR file_name, DWORD* error) {
  if (file_name == nullptr) {
    *error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  std::string host;
  if (DWORD status = ResolveDrivePath(AnsiToWide(file_name), &host); status != ERROR_SUCCESS) {
    *error = status;
    return std::nullopt;
  }
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the fstat below then
  // refuses whatever isn't a regular file, directories included.
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return std::nullopt;
  }
  struct stat info {};
  std::optional<std::vector<BYTE>> bytes;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = ERROR_ACCESS_DENIED;
  } else if (static_cast<std::uint64_t>(info.st_size) > kMaxImageBytes) {
    *error = ERROR_BAD_EXE_FORMAT;
  } else {
    bytes.emplace(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes->size()) {
      const ssize_t got = ::read(fd, bytes->data() + done, bytes->size() - done);
      // A signal can interrupt a read before it has moved any bytes, so it is simply tried again.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    // The file may have shrunk since fstat; the vector is cut to what was read, so no zero filling
    // passes for file content.
    bytes->resize(done);
  }
  ::close(fd);
  return bytes;
}

// The version resource of a file; the last one read by this thread is kept for the call that follows
// the size query.
std::optional<std::vector<BYTE>> FileVersionResource(LPCSTR file_name, DWORD* error) {
  std::optional<std::vector<BYTE>> image = ReadImage(file_name, error);
  if (!image) return std::nullopt;
  return VersionResourceOfImage(*image, error);
}

}  // namespace

// Walks from the PE headers through the section table and resource tree to the version data.
// `*error` is set ahead of each stage, so each early return reports the stage it failed in: bad
// format for the headers, no resource data, no version type, then success. A null `error` is
// allowed.
std::optional<std::vector<BYTE>> VersionResourceOfImage(std::span<const BYTE> image, DWORD* error) {
  const Bytes file{image};
  DWORD ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = ERROR_BAD_EXE_FORMAT;
  WORD mz = 0;
  DWORD pe_offset = 0, signature = 0;
  // "MZ" at the start, then at 0x3C the offset of the "PE\0\0" signature. The offset comes from
  // the file and may be anything, so it is checked by the read itself.
  if (!file.U16(0, &mz) || mz != 0x5A4D || !file.U32(0x3C, &pe_offset) || !file.U32(pe_offset, &signature) ||
      signature != 0x00004550)
    return std::nullopt;
  const std::size_t coff = std::size_t{pe_offset} + 4;
  WORD section_count = 0, optional_size = 0, magic = 0;
  if (!file.U16(coff + 2, &section_count) || !file.U16(coff + 16, &optional_size) ||
      section_count > kMaxSections)
    return std::nullopt;
  const std::size_t optional = coff + 20;
  if (!file.U16(optional, &magic) || (magic != 0x10B && magic != 0x20B)) return std::nullopt;
  // PE32 (0x10B) and PE32+ (0x20B) differ in the size of some fields, which moves the directory
  // count from 92 to 108 and the directories from 96 to 112. Resources are the third directory of
  // 8 bytes, so at 112 or 128.
  const std::size_t count_at = optional + (magic == 0x10B ? 92 : 108);
  const std::size_t resource_entry = optional + (magic == 0x10B ? 96 : 112) + 2 * 8;
  DWORD directory_count = 0, resource_rva = 0, resource_size = 0;
  // The entry must lie within the optional header's declared size; beyond that the section table
  // begins.
  if (resource_entry + 8 > optional + optional_size || !file.U32(count_at, &directory_count) ||
      !file.U32(resource_entry, &resource_rva) || !file.U32(resource_entry + 4, &resource_size))
    return std::nullopt;
  std::vector<Section> sections(section_count);
  // Found through the declared header size, as the optional header's length varies. Each section
  // header takes 40 bytes.
  const std::size_t table = optional + optional_size;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t at = table + i * 40;
    if (!file.U32(at + 12, &sections[i].virtual_address) || !file.U32(at + 16, &sections[i].raw_size) ||
        !file.U32(at + 20, &sections[i].raw_offset))
      return std::nullopt;
  }
  *error = ERROR_RESOURCE_DATA_NOT_FOUND;
  // The resource directory has index 2, so a count of 2 or less means there is none. 16 bytes is
  // the size of one directory header.
  if (directory_count <= 2 || resource_rva == 0 || resource_size < 16) return std::nullopt;

  // The resource section: from its directory to the end of what its section holds in the file.
  std::optional<std::size_t> start;
  std::size_t length = 0;
  for (const Section& s : sections) {
    if (resource_rva < s.virtual_address || resource_rva - s.virtual_address >= s.raw_size) continue;
    const std::uint64_t offset = std::uint64_t{s.raw_offset} + (resource_rva - s.virtual_address);
    if (offset >= image.size()) continue;
    start = static_cast<std::size_t>(offset);
    // The smallest of what the section still holds, what the file still holds and what the
    // directory claims, so a false size can't carry the tree's reads out of the file.
    length = static_cast<std::size_t>(
        std::min<std::uint64_t>({std::uint64_t{s.raw_size} - (resource_rva - s.virtual_address),
                                 image.size() - offset, resource_size}));
    break;
  }
  if (!start) return std::nullopt;
  const Bytes section{image.subspan(*start, length)};

  // Type 16, then the first name, then the first language: three levels, so no directory loops.
  std::optional<std::vector<DirectoryEntry>> types = Entries(section, 0);
  if (!types) return std::nullopt;
  *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  DWORD next = 0;
  bool found = false;
  for (const DirectoryEntry& entry : *types) {
    // An entry with a string name has its top bit set, so it can't equal 16. The type must lead to
    // a directory, not straight to data.
    if (entry.name == kResourceTypeVersion && (entry.offset & kSubdirectoryBit) != 0) {
      next = entry.offset & ~kSubdirectoryBit;
      found = true;
      break;
    }
  }
  if (!found) return std::nullopt;
  for (int level = 0; level < 2; ++level) {
    std::optional<std::vector<DirectoryEntry>> entries = Entries(section, next);
    if (!entries || entries->empty()) return std::nullopt;
    const DirectoryEntry& first = entries->front();
    const bool want_directory = level == 0;
    // The first pass must find a directory (the languages of the first name), the second a data
    // entry; anything else is refused.
    if (((first.offset & kSubdirectoryBit) != 0) != want_directory) return std::nullopt;
    next = first.offset & ~kSubdirectoryBit;
  }
  DWORD data_rva = 0, data_size = 0;
  if (!section.U32(next, &data_rva) || !section.U32(std::size_t{next} + 4, &data_size)) return std::nullopt;
  // The data entry gives an RVA in the image, unlike the tree's offsets, which count from the
  // section's start. It may point into another section, so all of them are tried.
  const std::optional<std::size_t> data = FileOffset(sections, image.size(), data_rva, data_size);
  WORD root_length = 0;
  if (!data || !Bytes{image.subspan(*data, data_size)}.U16(0, &root_length) || root_length < 6 ||
      root_length > data_size)
    return std::nullopt;
  *error = ERROR_SUCCESS;
  // Cut to the root's own length, not data_size: VerQueryValueA works out where the mark is from
  // that length alone.
  return std::vector<BYTE>(image.begin() + static_cast<std::ptrdiff_t>(*data),
                           image.begin() + static_cast<std::ptrdiff_t>(*data + root_length));
}

// Lays out the resource, padding to 4, mark and total size, then the text room. A resource of 90
// bytes puts the mark at 92 and makes 92 + 8 + 45 + 4 = 149 bytes. Half the size is enough for
// text at one byte per UTF-16 unit; the 4 spare bytes take a closing NUL and the padding of an
// empty value at the very end.
std::vector<BYTE> VersionBlockOf(std::span<const BYTE> resource) {
  const std::size_t mark = Align4(resource.size());
  const std::size_t total = mark + 8 + resource.size() / 2 + 4;
  std::vector<BYTE> block(total, 0);
  std::memcpy(block.data(), resource.data(), resource.size());
  const DWORD words[2] = {kBlockMark, static_cast<DWORD>(total)};
  std::memcpy(block.data() + mark, words, sizeof words);
  return block;
}

}  // namespace winhost::files

namespace {

// The resource this thread read last (the size query and the read that follows find the same file).
struct LastResource {
  std::string name;
  std::vector<BYTE> resource;
};
thread_local LastResource last_resource;

// With `reuse`, hands over the thread's kept resource when the name is the same text, case
// included. Otherwise it reads the file, and sets the last error if that fails.
std::optional<std::vector<BYTE>> ResourceFor(LPCSTR file_name, bool reuse) {
  if (reuse && file_name != nullptr && last_resource.name == file_name) {
    // The bytes are moved out, so they serve a single read; a later one goes back to the file.
    last_resource.name.clear();
    return std::move(last_resource.resource);
  }
  DWORD error = ERROR_SUCCESS;
  std::optional<std::vector<BYTE>> resource = winhost::files::FileVersionResource(file_name, &error);
  if (!resource) SetLastError(error);
  return resource;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR file_name, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  std::optional<std::vector<BYTE>> resource = ResourceFor(file_name, false);
  if (!resource) return 0;
  // The block is built just to be measured, so this size and the one GetFileVersionInfoA checks
  // come from the same code.
  const DWORD size = static_cast<DWORD>(winhost::files::VersionBlockOf(*resource).size());
  // Keeping the bytes ties the size to the data: if the file is replaced between the two calls,
  // the caller's buffer still fits. The name can't be null here, as ReadImage has refused that.
  last_resource = {file_name, std::move(*resource)};
  return size;
}

BOOL GetFileVersionInfoA(LPCSTR file_name, DWORD /*handle*/, DWORD length, LPVOID data) {
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<std::vector<BYTE>> resource = ResourceFor(file_name, true);
  if (!resource) return FALSE;
  const std::vector<BYTE> block = winhost::files::VersionBlockOf(*resource);
  // The whole block has to fit; it is not cut to the buffer. By now the kept resource has been
  // used up, so a retry with a larger buffer reads the file again.
  if (length < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

// Looks up a path such as "\VarFileInfo\Translation" and points the caller at the value inside the
// block. Nothing is allocated, so the pointer is good for as long as the block is.
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT length) {
  using winhost::files::Bytes;
  if (block == nullptr || sub_block == nullptr || buffer == nullptr || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The const is dropped because a text's ANSI form is written into the caller's block.
  auto* bytes = static_cast<BYTE*>(const_cast<void*>(block));
  WORD root_length = 0;
  std::memcpy(&root_length, bytes, 2);
  // The same rounding as in VersionBlockOf, which leads to the mark because the resource was cut
  // to its root length.
  const std::size_t mark = winhost::files::Align4(root_length);
  DWORD words[2] = {};
  std::memcpy(words, bytes + mark, sizeof words);
  // A block without the mark, or with a total too small for its text room, is refused before the
  // tree is parsed.
  if (root_length < 6 || words[0] != winhost::files::kBlockMark ||
      words[1] < mark + 8 + root_length / 2 + 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::size_t total = words[1];
  const Bytes tree{std::span<const BYTE>(bytes, root_length)};
  std::optional<winhost::files::Node> node = winhost::files::ParseNode(tree, 0, root_length);
  const std::string path(sub_block);
  std::size_t at = 0;
  while (node && at < path.size()) {
    std::size_t end = path.find('\\', at);
    if (end == std::string::npos) end = path.size();
    // Empty pieces are skipped, so a leading or doubled backslash does no harm, and "\" alone
    // stays at the root and returns its own value.
    if (end > at)
      node = winhost::files::FindChild(tree, *node,
                                       winhost::AnsiToWide(std::string_view(path).substr(at, end - at)));
    at = end + 1;
  }
  if (!node || !node->value_sound) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  // A binary value is returned where it lies, its length in bytes; for a text, the length is the
  // stored count of characters.
  if (node->type != 1) {
    *buffer = bytes + node->value_offset;
    *length = node->value_length;
    return TRUE;
  }
  // A text: its ANSI form in the room after the mark, at half its offset (no two texts meet there).
  std::u16string text;
  for (std::size_t i = 0; i < node->value_length; ++i) {
    WORD c = 0;
    tree.U16(node->value_offset + 2 * i, &c);
    // Stops at the first NUL, even when the stored length goes on beyond it.
    if (c == 0) break;
    text.push_back(static_cast<char16_t>(c));
  }
  const std::string ansi = winhost::WideToAnsi(text);
  // A text of 5 letters and a NUL at offset 100 fills 12 bytes, so the next value starts at 112 or
  // later. At one byte per character the ANSI form takes 50 to 55 in the room, and the next begins
  // at 56 or later. The place depends on the offset alone, so asking again writes the same bytes
  // there.
  const std::size_t place = mark + 8 + node->value_offset / 2;
  // An ANSI form can take more than one byte per character, so the fit is tested on the converted
  // text.
  if (place + ansi.size() + 1 > total) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::memcpy(bytes + place, ansi.data(), ansi.size());
  bytes[place + ansi.size()] = 0;
  *buffer = bytes + place;
  *length = node->value_length;
  return TRUE;
}
