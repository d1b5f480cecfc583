// The version-resource calls against Debian's python3-pefile: every generated fixture and every image of
// the sample description, read by both, give the same fixed versions, first translation and texts.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/text.h"
#include "platform/files/version.h"
#include "platform/testing/host_root.h"

namespace {

namespace fs = std::filesystem;

// Every file of the fixtures and of the sample's drives, with the drive path it gets here.
std::vector<std::pair<fs::path, std::string>> Files(const std::string& host) {
  std::vector<std::pair<fs::path, std::string>> files;
  int n = 0;
  for (const char* folder : {VERSION_IMAGES, SAMPLE_DRIVES}) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = "f" + std::to_string(n++) + entry.path().extension().string();
      fs::copy_file(entry.path(), fs::path(host) / "drives/c/peer" / name);
      files.emplace_back(entry.path(), "C:\\peer\\" + name);
    }
  }
  return files;
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, got);
  pclose(pipe);
  return out;
}

// What the calls give for a sub-block: the ANSI text, or the bytes; none when the query fails.
std::optional<std::string> Query(std::vector<BYTE>& block, const std::string& sub_block, bool text) {
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), sub_block.c_str(), &value, &length)) return std::nullopt;
  if (text) return std::string(static_cast<const char*>(value));
  return std::string(static_cast<const char*>(value), length);
}

std::string Dotted(const std::string& fixed, std::size_t at) {
  DWORD ms = 0, ls = 0;
  std::memcpy(&ms, fixed.data() + at, 4);
  std::memcpy(&ls, fixed.data() + at + 4, 4);
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

TEST(VersionPefilePeer, SameVersionsAndTexts) {
  winhost::testing::TempHostWithEmptyMachine host;
  fs::create_directories(fs::path(host.path()) / "drives/c/peer");
  const auto files = Files(host.path());
  ASSERT_GT(files.size(), 30u);
  std::string command = std::string("/usr/bin/python3 ") + PEER_SCRIPT;
  for (const auto& [source, drive] : files)
    command += " '" + source.string() + "'";
  const nlohmann::json peer = nlohmann::json::parse(RunCommand(command), nullptr, false);
  ASSERT_TRUE(peer.is_object()) << "python3-pefile gave no answer";

  std::size_t compared_texts = 0;
  for (const auto& [source, drive] : files) {
    SCOPED_TRACE(source.string());
    // A resource without a fixed part (value length 0) is one pefile misreads as if it had one: it
    // takes the texts that follow for the fixed part and finds no tables. No compiler writes one.
    if (source.filename() == "no_fixed.exe") continue;
    const nlohmann::json& theirs = peer.at(source.string());
    const DWORD size = GetFileVersionInfoSizeA(drive.c_str(), nullptr);
    ASSERT_EQ(size != 0, !theirs.is_null());
    if (theirs.is_null()) continue;
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(drive.c_str(), 0, size, block.data()));

    // pefile reads a fixed part even where the resource stores none (value length 0): only a fixed part
    // the resource holds is compared.
    const std::optional<std::string> fixed = Query(block, "\\", false);
    if (fixed && fixed->size() >= sizeof(VS_FIXEDFILEINFO)) {
      ASSERT_FALSE(theirs["fixed_file"].is_null());
      EXPECT_EQ(Dotted(*fixed, 8), theirs["fixed_file"].get<std::string>());
      EXPECT_EQ(Dotted(*fixed, 16), theirs["fixed_product"].get<std::string>());
    }
    // pefile keeps the last pair of a translation list, and reads one shorter than a pair past its
    // value; the last whole pair is compared.
    const std::optional<std::string> translation = Query(block, "\\VarFileInfo\\Translation", false);
    if (translation && translation->size() >= 4) {
      WORD pair[2];
      std::memcpy(pair, translation->data() + (translation->size() / 4 - 1) * 4, 4);
      EXPECT_EQ(nlohmann::json({pair[0], pair[1]}), theirs["translation"]);
    }
    for (const auto& [table, strings] : theirs["tables"].items()) {
      for (const auto& [name, text] : strings.items()) {
        const std::optional<std::string> ours =
            Query(block, "\\StringFileInfo\\" + table + "\\" + name, true);
        ASSERT_TRUE(ours.has_value()) << table << " " << name;
        EXPECT_EQ(*ours, winhost::WideToAnsi(winhost::Utf8ToWide(text.get<std::string>())))
            << table << " " << name;
        ++compared_texts;
      }
    }
  }
  EXPECT_GT(compared_texts, 150u);
}

}  // namespace
