// The sample boot disk's IDENTIFY data as the IDE library reads it through the SMART control, decoded
// by hdparm (--Istdin), agrees with the AtaDisk row the library builds from it.
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/records/record_bytes.h"
#include "platform/testing/host_root.h"
#include "tlr/storage/ata_drive.h"
#include "tlr/storage/ide_library.h"

namespace {

namespace ad = ata_disk_record;

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

std::string Field(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return "";
  return match[1];
}

TEST(AtaIdentifyHdparm, TheSampleDiskAgreesWithItsRow) {
  if (Output("command -v hdparm").find("hdparm") == std::string::npos)
    GTEST_SKIP() << "hdparm is not installed (scripts/install-deps.sh adds it)";
  winhost::testing::TempHostRoot root;
  IDE_DRIVE* drive = nullptr;
  ASSERT_EQ(IdeOpenPhysicalDrive(0, &drive), 0);
  std::vector<BYTE> identify(512, 0);
  ASSERT_EQ(IdeIdentify(drive, identify.data()), 0);
  IdeCloseDrive(drive);
  // hdparm --Istdout's form: eight words of four hex digits a line.
  const std::string file = root.path() + "/identify.txt";
  {
    std::ofstream out(file);
    for (std::size_t w = 0; w < 256; ++w) {
      char word[8];
      std::snprintf(word, sizeof word, "%04x%c", records::GetU16(&identify[2 * w]), w % 8 == 7 ? '\n' : ' ');
      out << word;
    }
  }
  const std::string decoded = Output("hdparm --Istdin < " + file);

  IdeLibraryResetForTesting();
  ASSERT_EQ(IdeLibraryInit(), 0);
  LONG count = 1;
  AtaDiskBytes row{};
  ASSERT_EQ(IdeGetDisks(row.data(), &count), 0);
  EXPECT_EQ(Field(decoded, R"(Model Number:\s+(.*?)\s*\n)"),
            records::GetText(&row[ad::kModel], ad::kModelSize));
  EXPECT_EQ(Field(decoded, R"(Serial Number:\s+(.*?)\s*\n)"),
            records::GetText(&row[ad::kSerial], ad::kSerialSize));
  EXPECT_EQ(Field(decoded, R"(Firmware Revision:\s+(.*?)\s*\n)"),
            records::GetText(&row[ad::kFirmware], ad::kFirmwareSize));
  const std::string sectors = Field(decoded, R"(LBA48\s+user addressable sectors:\s+(\d+))");
  ASSERT_FALSE(sectors.empty()) << decoded;
  EXPECT_EQ(std::stoull(sectors) / 2048, records::GetU32(&row[ad::kCapacityMb]));
  EXPECT_EQ(Field(decoded, R"(device size with M = 1024\*1024:\s+(\d+) MBytes)"),
            std::to_string(records::GetU32(&row[ad::kCapacityMb])));
  EXPECT_NE(decoded.find("Nominal Media Rotation Rate: Solid State Device"), std::string::npos);
  EXPECT_EQ(row[ad::kMedia], 3);
  // Serial ATA at 3.0 Gb/s: link speed 3.
  EXPECT_NE(decoded.find("Transport:          Serial"), std::string::npos);
  EXPECT_EQ(row[ad::kInterface], 3);
  EXPECT_NE(decoded.find("Gen2 signaling speed (3.0Gb/s)"), std::string::npos);
  EXPECT_EQ(row[ad::kLinkSpeed], 3);
  // The selected Ultra DMA mode: the decoder's 10-15 stand for UDMA 0-5, a higher one is not decoded
  // (a serial ATA disk's row keeps 1 in any case).
  const std::string udma = Field(decoded, R"(\*udma(\d))");
  ASSERT_FALSE(udma.empty()) << decoded;
  const int mode = std::stoi(udma);
  EXPECT_EQ(IdeTransferMode(identify.data()), mode <= 5 ? 10 + mode : 1);
  EXPECT_EQ(row[ad::kTransferMode], 1);
  IdeLibraryResetForTesting();
}

}  // namespace
