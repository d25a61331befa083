// The on-disk layouts read back from sectors that real tools wrote: a table
// (primary, extended, logical drive) made by sfdisk, a FAT16 boot sector made
// by mkfs.fat and described by mtools' minfo.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/format/byte_order.h"
#include "platform/format/disk_geometry.h"
#include "platform/format/fat.h"
#include "platform/format/mbr.h"
#include "tests/platform/partition_table_writer.h"
#include "tests/temp_folder.h"

namespace pc {
namespace {

// sfdisk addresses an image file as 255 heads of 63 sectors.
constexpr uint32_t kHeads = 255;
constexpr uint32_t kSectors = 63;

class DiskFormatTest : public test_support::TempFolderTest {
 protected:
  bool Shell(const std::string& command) {
    return std::system(("cd " + dir_ + " && " + command + " >/dev/null 2>&1").c_str()) == 0;
  }
  std::vector<uint8_t> Sector(uint64_t lba) {
    std::vector<uint8_t> s(kSectorBytes);
    std::ifstream in(image_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(lba * kSectorBytes));
    in.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(s.size()));
    return s;
  }

  const std::string image_ = dir_ + "/disk.img";
};

uint32_t Lba(const PackedChs& chs) {
  return (static_cast<uint32_t>(ChsCylinder(chs)) * kHeads + ChsHead(chs)) * kSectors +
         ChsSector(chs) - 1;
}

TEST_F(DiskFormatTest, DecodesTheTablesSfdiskWrites) {
  // The extended partition ends on cylinder 1, so its end address uses the
  // cylinder byte.
  if (!Shell("truncate -s 20M disk.img && printf 'label: dos\\n"
             "start=63, size=20000, type=6, bootable\\n"
             "start=20100, size=10000, type=5\\n"
             "start=20163, size=4000, type=1\\n' | "
             "sfdisk -q --no-reread --no-tell-kernel disk.img"))
    GTEST_SKIP() << "sfdisk missing";

  struct Expected {
    uint64_t tableLba;  // the sector that holds the table
    int index;
    uint8_t bootIndicator, type;
    uint32_t first, count;  // first relative to the table's extended partition
  };
  const Expected expected[] = {
      {0, 0, kActivePartition, kPartitionFat16, 63, 20000},
      {0, 1, 0x00, kPartitionExtended, 20100, 10000},
      {20100, 0, 0x00, kPartitionFat12, 63, 4000},
  };
  for (const Expected& x : expected) {
    SCOPED_TRACE(testing::Message() << "table at " << x.tableLba << ", entry " << x.index);
    const std::vector<uint8_t> s = Sector(x.tableLba);
    EXPECT_TRUE(HasBootSignature(s.data()));
    EXPECT_EQ(SignatureWord(s.data()), kBootSignature);
    const PartitionEntry e = ReadPartitionEntry(s.data(), x.index);
    EXPECT_EQ(e.bootIndicator, x.bootIndicator);
    EXPECT_EQ(e.systemId, x.type);
    EXPECT_EQ(e.firstSector, x.first);
    EXPECT_EQ(e.sectorCount, x.count);
    // Both addresses name the sectors the LBA fields name, and encode back
    // to the bytes sfdisk wrote.
    const uint32_t base = x.tableLba == 0 ? 0 : 20100;
    EXPECT_EQ(Lba(e.startAddress), base + x.first);
    EXPECT_EQ(Lba(e.endAddress), base + x.first + x.count - 1);
    for (const PackedChs& chs : {e.startAddress, e.endAddress})
      EXPECT_EQ(EncodeChs(ChsCylinder(chs), ChsHead(chs), ChsSector(chs)), chs);
    // Written back, the entry is the same 16 bytes.
    std::vector<uint8_t> copy(kSectorBytes, 0);
    WritePartitionEntry(copy.data(), x.index, e);
    EXPECT_TRUE(
        std::equal(copy.begin() + kPartitionTableOffset + x.index * kPartitionEntrySize,
                   copy.begin() + kPartitionTableOffset + (x.index + 1) * kPartitionEntrySize,
                   s.begin() + kPartitionTableOffset + x.index * kPartitionEntrySize));
  }
  // The entries sfdisk left empty decode as empty.
  const std::vector<uint8_t> mbr = Sector(0);
  for (int i = 2; i < kPartitionEntries; ++i)
    EXPECT_EQ(ReadPartitionEntry(mbr.data(), i).systemId, 0);
}

// minfo's "name: number" lines of the boot sector information.
std::map<std::string, uint32_t> MinfoFields(const std::string& text) {
  std::map<std::string, uint32_t> fields;
  size_t at = text.find("bootsector information");
  while (at != std::string::npos && at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      const std::string value = line.substr(colon + 2);
      char* rest = nullptr;
      const unsigned long number = std::strtoul(value.c_str(), &rest, 0);
      if (rest != value.c_str()) fields[line.substr(0, colon)] = static_cast<uint32_t>(number);
    }
    at = end == std::string::npos ? end : end + 1;
  }
  return fields;
}

TEST_F(DiskFormatTest, ReadsTheParameterBlockMkfsFatWrites) {
  if (!Shell("truncate -s 12M disk.img && "
             "mkfs.fat -F 16 -s 2 -R 4 -h 63 -g 255/63 --offset=63 disk.img 10000"))
    GTEST_SKIP() << "mkfs.fat missing";
  std::string text;
  FILE* p =
      popen(("MTOOLS_SKIP_CHECK=1 minfo -i " + image_ + "@@32256 :: 2>/dev/null").c_str(), "r");
  if (p == nullptr) GTEST_SKIP() << "minfo missing";
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;) text.append(chunk, n);
  if (pclose(p) != 0) GTEST_SKIP() << "minfo missing";
  const std::map<std::string, uint32_t> m = MinfoFields(text);
  ASSERT_EQ(m.count("sector size"), 1u) << text;

  const std::vector<uint8_t> boot = Sector(63);
  EXPECT_TRUE(HasBootSignature(boot.data()));
  const BiosParameterBlock b = ReadBiosParameterBlock(boot.data());
  EXPECT_EQ(b.bytesPerSector, m.at("sector size"));
  EXPECT_EQ(b.sectorsPerCluster, m.at("cluster size"));
  EXPECT_EQ(b.reservedSectors, m.at("reserved (boot) sectors"));
  EXPECT_EQ(b.fatCount, m.at("fats"));
  EXPECT_EQ(b.rootEntries, m.at("max available root directory slots"));
  EXPECT_EQ(b.totalSectors16, m.at("small size"));
  EXPECT_EQ(b.media, m.at("media descriptor byte"));
  EXPECT_EQ(b.sectorsPerFat, m.at("sectors per fat"));
  EXPECT_EQ(b.sectorsPerTrack, m.at("sectors per track"));
  EXPECT_EQ(b.heads, m.at("heads"));
  EXPECT_EQ(b.hiddenSectors, m.at("hidden sectors"));
  // The options given, so that a reader agreeing with minfo on zeros would
  // still fail.
  EXPECT_EQ(b.sectorsPerCluster, 2);
  EXPECT_EQ(b.reservedSectors, 4);
  EXPECT_EQ(b.heads, 255);
  EXPECT_EQ(b.hiddenSectors, 63u);
}

// Changes to a sound boot sector, and the reason each gives.
TEST(DiskFormat, CheckFatBootSectorSaysWhatIsWrong) {
  struct Change {
    size_t at;
    uint16_t value;
    bool word;  // a 16-bit value at `at`
  };
  struct Case {
    const char* what;
    std::vector<Change> changes;
    FatBootSectorCheck expected;
  };
  using enum FatBootSectorCheck;
  const auto bytes = [](uint16_t n) { return Change{kBpbBytesPerSector, n, true}; };
  const auto cluster = [](uint8_t n) { return Change{kBpbSectorsPerCluster, n, false}; };
  const Case cases[] = {
      {"as made", {}, Ok},
      {"a near jump", {{0, 0xE9, false}}, Ok},
      {"code first, as in a partition sector", {{0, 0xFA, false}}, NoJump},
      {"no signature", {{kSignatureOffset, 0, true}}, Ok},
      {"1024-byte sectors", {bytes(1024)}, Ok},
      {"2048-byte sectors", {bytes(2048)}, Ok},
      {"4096-byte sectors", {bytes(4096)}, Ok},
      {"0-byte sectors", {bytes(0)}, BadBytesPerSector},
      {"256-byte sectors", {bytes(256)}, BadBytesPerSector},
      {"1536-byte sectors", {bytes(1536)}, BadBytesPerSector},
      {"8192-byte sectors", {bytes(8192)}, BadBytesPerSector},
      {"128 sectors a cluster", {cluster(128)}, Ok},
      {"0 sectors a cluster", {cluster(0)}, BadSectorsPerCluster},
      {"3 sectors a cluster", {cluster(3)}, BadSectorsPerCluster},
      {"no FAT", {{kBpbFatCount, 0, false}}, NoFat},
      // The first fault is the one told.
      {"no jump and no FAT", {{0, 0, false}, {kBpbFatCount, 0, false}}, NoJump},
      {"odd sectors and clusters", {bytes(1000), cluster(3)}, BadBytesPerSector},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> s(kSectorBytes, 0);
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    PutLe16(s.data() + kBpbBytesPerSector, 512);
    s[kBpbSectorsPerCluster] = 4;
    PutLe16(s.data() + kBpbReservedSectors, 1);
    s[kBpbFatCount] = 2;
    PutLe16(s.data() + kSignatureOffset, kBootSignature);
    for (const Change& change : c.changes) {
      if (change.word)
        PutLe16(s.data() + change.at, change.value);
      else
        s[change.at] = static_cast<uint8_t>(change.value);
    }
    EXPECT_EQ(CheckFatBootSector(s.data()), c.expected);
  }
}

TEST(DiskFormat, PackedChsKeepsTenCylinderBits) {
  struct Case {
    uint32_t cylinder, head, sector;
    PackedChs packed;
    int cylinderBack;
  };
  const Case cases[] = {
      {0, 1, 1, {1, 1, 0}, 0},        {255, 254, 63, {254, 63, 255}, 255},
      {256, 0, 1, {0, 0x41, 0}, 256}, {1023, 255, 63, {255, 0xFF, 0xFF}, 1023},
      {1024, 0, 1, {0, 1, 0}, 0},  // the eleventh bit is lost
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cylinder << "/" << c.head << "/" << c.sector);
    const PackedChs packed = EncodeChs(c.cylinder, c.head, c.sector);
    EXPECT_EQ(packed, c.packed);
    EXPECT_EQ(ChsCylinder(packed), c.cylinderBack);
    EXPECT_EQ(ChsHead(packed), static_cast<int>(c.head));
    EXPECT_EQ(ChsSector(packed), static_cast<int>(c.sector));
  }
}

}  // namespace
}  // namespace pc
