// FAT12 and FAT16 volumes made by mkfs.fat and filled by mtools, read back
// through the volume reader; and damaged volumes that must fail safely.
#include "platform/volume/fat_volume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "platform/bios/bios_view.h"
#include "platform/host/images/host_image_opener.h"
#include "platform/testing/memory_image.h"
#include "platform/volume/disk_partitions.h"
#include "platform/volume/image_drives.h"
#include "tests/e2e/crafted_disks.h"
#include "tests/fat/fat_test_support.h"

namespace fs = std::filesystem;
using pc::DirEntry;

using namespace fattest;

namespace {

std::unique_ptr<pc::FatVolume> OpenVolume(const fs::path& image, uint64_t offset = 0,
                                          bool fixed = false) {
  std::string error;
  auto source = pc::OpenDiskImage(image.string(), true, error);
  EXPECT_TRUE(source) << error;
  if (!source) return nullptr;
  uint64_t size = source->Size();
  auto v = pc::FatVolume::Open(source, offset, size - offset, fixed, error);
  EXPECT_TRUE(v) << error;
  return v;
}

// A FAT12 diskette with system files, a subdirectory tree and files of
// awkward sizes, as mtools writes them.
struct Diskette {
  TempDir dir;
  fs::path image;
  std::map<std::string, std::vector<uint8_t>> files;  // DOS path -> contents
  Diskette() {
    image = dir.path() / "floppy.img";
    Shell("mkfs.fat -C -F 12 -n TESTVOL " + image.string() + " 1440");
    files["\\IO.SYS"] = RandomBytes(40000, 1);
    files["\\MSDOS.SYS"] = RandomBytes(37000, 2);
    files["\\COMMAND.COM"] = RandomBytes(54619, 3);
    files["\\EMPTY.TXT"] = {};
    files["\\DOS\\FORMAT.COM"] = RandomBytes(512, 4);
    files["\\DOS\\SUB\\DEEP.EXE"] = RandomBytes(1, 5);
    files["\\DOS\\SUB\\ODD.BIN"] = RandomBytes(513 * 7, 6);
    Shell("mmd -i " + image.string() + " ::/DOS ::/DOS/SUB");
    for (auto& [dosPath, data] : files) {
      fs::path host = dir.path() / "src.bin";
      WriteFile(host, data);
      std::string target = dosPath;
      for (char& c : target)
        if (c == '\\') c = '/';
      Shell("mcopy -i " + image.string() + " " + host.string() + " ::" + target);
    }
    Shell("mattrib -i " + image.string() + " +h +s +r ::/IO.SYS ::/MSDOS.SYS");
  }
};

}  // namespace

TEST(FatVolume, Fat12DisketteListsAndReadsEveryFileByteForByte) {
  Diskette d;
  auto v = OpenVolume(d.image);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->IsFat16());
  EXPECT_FALSE(v->FatCopiesDiffer());

  for (auto& [path, data] : d.files) {
    int rc = -1;
    EXPECT_EQ(ReadAll(*v, path, rc), data) << path;
    EXPECT_EQ(rc, 0) << path;
    DirEntry e;
    ASSERT_EQ(v->Stat(path, e), 0) << path;
    EXPECT_EQ(e.size, data.size()) << path;
    EXPECT_NE(e.time, 0u) << path;
  }
  // Lower-case lookups find the same entries.
  DirEntry e;
  EXPECT_EQ(v->Stat("\\dos\\sub\\deep.exe", e), 0);

  auto root = ListByName(*v, "\\");
  ASSERT_TRUE(root.count("TESTVOL"));
  EXPECT_EQ(root["TESTVOL"].attr & pc::kAttrVolume, pc::kAttrVolume);
  EXPECT_EQ(root["IO.SYS"].attr & 0x07, 0x07);  // read-only, hidden, system
  EXPECT_EQ(root["DOS"].attr & pc::kAttrDirectory, pc::kAttrDirectory);
  EXPECT_FALSE(root.count("."));

  std::vector<DirEntry> sub;
  ASSERT_EQ(v->List("\\DOS", sub), 0);
  ASSERT_GE(sub.size(), 4u);
  EXPECT_EQ(sub[0].name, ".");
  EXPECT_EQ(sub[1].name, "..");
}

TEST(FatVolume, RootEntriesComeInOnDiskOrder) {
  Diskette d;
  auto v = OpenVolume(d.image);
  ASSERT_TRUE(v);
  std::vector<DirEntry> root;
  ASSERT_EQ(v->List("\\", root), 0);
  std::vector<std::string> names;
  for (auto& e : root) names.push_back(e.name);
  // The label first (mkfs.fat), then what mcopy wrote, in the order written:
  // the map above iterates in sorted order.
  std::vector<std::string> expected = {"TESTVOL",   "DOS",    "COMMAND.COM",
                                       "EMPTY.TXT", "IO.SYS", "MSDOS.SYS"};
  EXPECT_EQ(names, expected);
}

TEST(FatVolume, WritesFailAsWriteProtected) {
  Diskette d;
  auto v = OpenVolume(d.image);
  ASSERT_TRUE(v);
  std::unique_ptr<pc::DriveFile> f;
  EXPECT_EQ(v->Create("\\NEW.TXT", f), pc::kCritWriteProtected);
  EXPECT_EQ(v->Remove("\\COMMAND.COM"), pc::kCritWriteProtected);
  EXPECT_EQ(v->Open("\\COMMAND.COM", pc::OpenMode::ReadWrite, f), pc::kCritWriteProtected);
  ASSERT_EQ(v->Open("\\COMMAND.COM", pc::OpenMode::Read, f), 0);
  uint32_t done = 99;
  uint8_t b = 0;
  EXPECT_EQ(f->Write(&b, 1, done), pc::kCritWriteProtected);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(v->Open("\\DOS", pc::OpenMode::Read, f), pc::kErrAccessDenied);
  EXPECT_EQ(v->Open("\\NOPE.COM", pc::OpenMode::Read, f), pc::kErrFileNotFound);
  EXPECT_EQ(v->Open("\\NODIR\\X.COM", pc::OpenMode::Read, f), pc::kErrPathNotFound);
}

TEST(FatVolume, AbsoluteReadAndDeviceParametersOfADiskette) {
  Diskette d;
  auto v = OpenVolume(d.image);
  ASSERT_TRUE(v);
  auto bytes = ReadHostFile(d.image);
  std::vector<uint8_t> buf(2 * 512);
  ASSERT_EQ(v->AbsoluteRead(0, 2, buf.data(), false), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), bytes.begin()));
  ASSERT_EQ(v->AbsoluteRead(2879, 1, buf.data(), true), 0);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 512, bytes.begin() + 2879 * 512));
  EXPECT_NE(v->AbsoluteRead(2880, 1, buf.data(), false), 0);

  pc::DeviceParameters p;
  ASSERT_EQ(v->GetDeviceParameters(p), 0);
  EXPECT_EQ(p.deviceType, 7);  // 1.44 MB
  EXPECT_EQ(p.bytesPerSector, 512);
  EXPECT_EQ(p.fatCount, 2);
  EXPECT_EQ(p.reservedSectors, 1);
  EXPECT_EQ(p.rootEntries, 224);
  EXPECT_EQ(p.sectorsPerFat, 9);
}

// A sparse disk image of the size, partitioned by sfdisk from the layout
// lines.
fs::path PartitionedDisk(const TempDir& dir, const std::string& size, const std::string& lines) {
  fs::path image = dir.path() / "disk.img";
  Shell("truncate -s " + size + " " + image.string());
  fs::path layout = dir.path() / "layout";
  std::ofstream(layout) << "label: dos\n" << lines;
  Shell("sfdisk --no-reread --no-tell-kernel " + image.string() + " < " + layout.string());
  return image;
}

// A disk with a FAT16 primary partition and an extended partition holding
// two FAT12 logical drives, partitioned by sfdisk.
TEST(DiskPartitions, PrimaryThenLogicalDrivesInChainOrder) {
  TempDir dir;
  fs::path image = PartitionedDisk(dir, "64M",
                                   "start=63, size=40000, type=6\n"
                                   "start=40063, size=60000, type=5\n"
                                   "start=40126, size=20000, type=1\n"
                                   "start=60189, size=20000, type=1\n");
  Shell("mkfs.fat -F 16 -n PRIMARY -h 63 --offset=63 " + image.string() + " 20000");
  Shell("mkfs.fat -F 12 -n LOGICAL1 --offset=40126 " + image.string() + " 10000");
  Shell("mkfs.fat -F 12 -n LOGICAL2 --offset=60189 " + image.string() + " 10000");
  Shell("mcopy -i " + image.string() + "@@" + std::to_string(63 * 512) +
        " /etc/hostname ::/HOST.TXT");

  std::string error;
  auto source = pc::OpenDiskImage(image.string(), true, error);
  ASSERT_TRUE(source) << error;
  std::vector<pc::PartitionVolume> primaries, logicals;
  ASSERT_TRUE(pc::FindDosPartitions(*source, primaries, logicals));
  ASSERT_EQ(primaries.size(), 1u);
  EXPECT_EQ(primaries[0].offset, 63u * 512);
  ASSERT_EQ(logicals.size(), 2u);
  EXPECT_EQ(logicals[0].offset, 40126u * 512);
  EXPECT_EQ(logicals[1].offset, 60189u * 512);

  pc::DiskVolumes volumes = pc::OpenDiskVolumes(source);
  ASSERT_TRUE(volumes.primary);
  ASSERT_EQ(volumes.logicals.size(), 2u);
  auto labelOf = [](pc::DosDrive& d) {
    std::vector<DirEntry> entries;
    d.List("\\", entries);
    for (auto& e : entries)
      if (e.attr & pc::kAttrVolume) return e.name;
    return std::string();
  };
  EXPECT_EQ(labelOf(*volumes.primary), "PRIMARY");
  EXPECT_EQ(labelOf(*volumes.logicals[0]), "LOGICAL1");
  EXPECT_EQ(labelOf(*volumes.logicals[1]), "LOGICAL2");

  int rc = -1;
  EXPECT_EQ(ReadAll(*volumes.primary, "\\HOST.TXT", rc), ReadHostFile("/etc/hostname"));

  auto drive = pc::OpenImageDrive(source, error);
  ASSERT_TRUE(drive) << error;
  pc::DeviceParameters p;
  ASSERT_EQ(drive->GetDeviceParameters(p), 0);
  EXPECT_EQ(p.deviceType, 5);
  EXPECT_EQ(p.hiddenSectors, 63u);
}

// A second primary partition is not lost: it comes after the logical drives.
TEST(DiskPartitions, OtherPrimariesFollowTheLogicalDrives) {
  TempDir dir;
  fs::path image = PartitionedDisk(dir, "32M",
                                   "start=2048, size=8192, type=6\n"
                                   "start=10240, size=8192, type=4\n"
                                   "start=18432, size=20000, type=5\n"
                                   "start=20480, size=8192, type=6\n");
  Shell("mkfs.fat -F 16 -s 1 -n FIRST --offset=2048 " + image.string() + " 4096");
  Shell("mkfs.fat -F 16 -s 1 -n SECOND --offset=10240 " + image.string() + " 4096");
  Shell("mkfs.fat -F 16 -s 1 -n LOGICAL --offset=20480 " + image.string() + " 4096");
  std::string error;
  auto source = pc::OpenDiskImage(image.string(), true, error);
  ASSERT_TRUE(source) << error;
  pc::DiskVolumes volumes = pc::OpenDiskVolumes(source);
  ASSERT_TRUE(volumes.primary);
  ASSERT_EQ(volumes.logicals.size(), 1u);
  ASSERT_EQ(volumes.otherPrimaries.size(), 1u);
  auto labelOf = [](pc::DosDrive& d) {
    std::vector<DirEntry> entries;
    d.List("\\", entries);
    for (auto& e : entries)
      if (e.attr & pc::kAttrVolume) return e.name;
    return std::string();
  };
  EXPECT_EQ(labelOf(*volumes.primary), "FIRST");
  EXPECT_EQ(labelOf(*volumes.logicals[0]), "LOGICAL");
  EXPECT_EQ(labelOf(*volumes.otherPrimaries[0]), "SECOND");
}

// Damage is written straight into the image bytes of a small volume.
class DamagedVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.path() / "vol.img";
    Shell("mkfs.fat -C -F 12 -s 1 " + image_.string() + " 360");
    WriteFile(dir_.path() / "a.bin", RandomBytes(5000, 7));  // 10 clusters
    Shell("mcopy -i " + image_.string() + " " + (dir_.path() / "a.bin").string() + " ::/A.BIN");
    Shell("mmd -i " + image_.string() + " ::/D1 ::/D1/D2");
    Shell("mcopy -i " + image_.string() + " /etc/hostname ::/D1/D2/OK.TXT");
    bytes_ = ReadHostFile(image_);
    pristine_ = bytes_;
  }
  void Restore() { bytes_ = pristine_; }
  // FAT12 entry n of both FATs.
  size_t spf() const { return bytes_[22] | (bytes_[23] << 8); }
  size_t rootEntries() const { return bytes_[17] | (bytes_[18] << 8); }
  size_t dataStart() const { return rootStart() + rootEntries() * 32; }
  void SetFat12(uint32_t n, uint16_t value) {
    for (size_t fat : {size_t{512}, 512 + spf() * 512}) {
      size_t at = fat + n * 3 / 2;
      if (n & 1) {
        bytes_[at] = static_cast<uint8_t>((bytes_[at] & 0x0F) | ((value & 0x0F) << 4));
        bytes_[at + 1] = static_cast<uint8_t>(value >> 4);
      } else {
        bytes_[at] = static_cast<uint8_t>(value);
        bytes_[at + 1] = static_cast<uint8_t>((bytes_[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
      }
    }
  }
  uint16_t FirstCluster(const std::string& rootName) {
    for (size_t at = rootStart(); at < dataStart(); at += 32)
      if (std::string(reinterpret_cast<char*>(&bytes_[at]), 11) == rootName)
        return static_cast<uint16_t>(bytes_[at + 26] | (bytes_[at + 27] << 8));
    return 0;
  }
  size_t rootStart() const { return (1 + 2 * spf()) * 512; }
  std::unique_ptr<pc::FatVolume> Reopen() {
    std::string error;
    auto v = pc::FatVolume::Open(pc::MemoryDiskImage(bytes_), 0, bytes_.size(), false, error);
    EXPECT_TRUE(v) << error;
    return v;
  }
  TempDir dir_;
  fs::path image_;
  std::vector<uint8_t> bytes_, pristine_;
};

TEST_F(DamagedVolume, BadChainFailsOnlyThatFile) {
  uint16_t a = FirstCluster("A       BIN");
  ASSERT_GE(a, 2);
  for (uint16_t bad :
       {static_cast<uint16_t>(a + 2), static_cast<uint16_t>(0xF00), static_cast<uint16_t>(0)}) {
    Restore();
    // Cluster a+3 points back to a+2 (a loop), far off the volume, or is free.
    SetFat12(a + 3, bad);
    auto v = Reopen();
    ASSERT_TRUE(v);
    int rc = 0;
    auto data = ReadAll(*v, "\\A.BIN", rc);
    EXPECT_NE(rc, 0) << bad;
    EXPECT_EQ(data.size(), 4u * 512) << bad;  // the clusters before the fault
    EXPECT_EQ(ReadAll(*v, "\\D1\\D2\\OK.TXT", rc), ReadHostFile("/etc/hostname"));
    EXPECT_EQ(rc, 0);
  }
}

TEST_F(DamagedVolume, DirectoryLoopsNeverHang) {
  uint16_t d1 = FirstCluster("D1         ");
  ASSERT_GE(d1, 2);
  // D1's chain loops onto itself: its one cluster is read once and holds
  // the end marker, so D2 is still found, as a DOS search finds it.
  SetFat12(d1, d1);
  auto v = Reopen();
  ASSERT_TRUE(v);
  std::vector<DirEntry> entries;
  ASSERT_EQ(v->List("\\D1", entries), 0);
  EXPECT_EQ(ListByName(*v, "\\D1").count("D2"), 1u);
  int rc = 0;
  ReadAll(*v, "\\A.BIN", rc);
  EXPECT_EQ(rc, 0);

  // D2's entry inside D1 is made to point back at D1: the walk must not
  // descend into it.
  Restore();
  size_t d1Data = dataStart() + (d1 - 2) * 512;
  for (size_t at = d1Data; at < d1Data + 512; at += 32)
    if (std::string(reinterpret_cast<char*>(&bytes_[at]), 11) == "D2         ") {
      bytes_[at + 26] = static_cast<uint8_t>(d1);
      bytes_[at + 27] = static_cast<uint8_t>(d1 >> 8);
    }
  v = Reopen();
  ASSERT_TRUE(v);
  ASSERT_EQ(v->List("\\D1", entries), 0);
  for (auto& e : entries) EXPECT_NE(e.name, "D2");
}

TEST_F(DamagedVolume, DirReachedTwiceShowsWhereMetFirst) {
  // The root holds A.BIN, D1 (with D2 inside) and then B (with E inside).
  // A walk of the tree in on-disk order, depth first, meets D1, D1\D2, B,
  // B\E. First B's entry is pointed at D2: D2 is met first inside D1, so the
  // shallower B is not shown. Then instead B\E is pointed at D1: D1 is met
  // first at the root, so E is not shown. Either way the answers are the
  // same whatever is asked first.
  Shell("mmd -i " + image_.string() + " ::/B ::/B/E");
  pristine_ = ReadHostFile(image_);
  auto entryIn = [&](uint16_t cluster, const std::string& raw) {
    const size_t start = cluster == 0 ? rootStart() : dataStart() + (cluster - 2) * 512;
    const size_t end = cluster == 0 ? dataStart() : start + 512;
    for (size_t at = start; at < end; at += 32)
      if (std::string(reinterpret_cast<char*>(&bytes_[at]), 11) == raw) return at;
    ADD_FAILURE() << raw;
    return start;
  };
  auto clusterAt = [&](size_t at) {
    return static_cast<uint16_t>(bytes_[at + 26] | (bytes_[at + 27] << 8));
  };
  auto pointAt = [&](size_t at, uint16_t cluster) {
    bytes_[at + 26] = static_cast<uint8_t>(cluster);
    bytes_[at + 27] = static_cast<uint8_t>(cluster >> 8);
  };
  struct Case {
    const char* name;
    std::string hidden;     // the entry that is not shown
    std::string parent;     // the directory that holds it
    std::string shownTwin;  // the same directory where it is shown
    std::string inside;     // a file inside it, by its shown path
  };
  const Case cases[] = {{"shallow second", "\\B", "\\", "\\D1\\D2", "\\D1\\D2\\OK.TXT"},
                        {"deep second", "\\B\\E", "\\B", "\\D1", "\\D1\\D2\\OK.TXT"}};
  for (const Case& c : cases) {
    Restore();
    const uint16_t d1 = FirstCluster("D1         "), b = FirstCluster("B          ");
    if (c.hidden == "\\B") {
      pointAt(entryIn(0, "B          "), clusterAt(entryIn(d1, "D2         ")));
    } else {
      pointAt(entryIn(b, "E          "), d1);
    }
    const std::string hiddenName = c.hidden.substr(c.hidden.rfind('\\') + 1);
    // Each order of asking starts on a fresh volume.
    for (int first = 0; first < 4; ++first) {
      auto v = Reopen();
      ASSERT_TRUE(v);
      std::vector<std::function<void()>> asks = {
          [&] {
            DirEntry e;
            EXPECT_EQ(v->Stat(c.hidden, e), pc::kErrFileNotFound) << c.name;
          },
          [&] {
            std::vector<DirEntry> entries;
            EXPECT_EQ(v->List(c.hidden, entries), pc::kErrPathNotFound) << c.name;
            int rc = 0;
            ReadAll(*v, c.hidden + "\\OK.TXT", rc);
            EXPECT_EQ(rc, pc::kErrPathNotFound) << c.name;
          },
          [&] {
            EXPECT_EQ(ListByName(*v, c.parent).count(hiddenName), 0u) << c.name;
            std::vector<DirEntry> entries;
            EXPECT_EQ(v->List(c.shownTwin, entries), 0) << c.name;
          },
          [&] {
            int rc = 0;
            EXPECT_EQ(ReadAll(*v, c.inside, rc), ReadHostFile("/etc/hostname")) << c.name;
            EXPECT_EQ(rc, 0) << c.name;
          }};
      std::rotate(asks.begin(), asks.begin() + first, asks.end());
      for (auto& ask : asks) ask();
    }
  }
}

TEST_F(DamagedVolume, BrokenLinkAfterADirKeepsEntries) {
  uint16_t d1 = FirstCluster("D1         ");
  ASSERT_GE(d1, 2);
  for (uint16_t bad : {uint16_t{0}, uint16_t{0xFF7}, uint16_t{0xF00}, uint16_t{0x0FF}}) {
    Restore();
    SetFat12(d1, bad);
    auto v = Reopen();
    ASSERT_TRUE(v);
    int rc = 0;
    EXPECT_EQ(ReadAll(*v, "\\D1\\D2\\OK.TXT", rc), ReadHostFile("/etc/hostname")) << bad;
    EXPECT_EQ(rc, 0) << bad;
  }
  // A directory whose first cluster is itself off the volume cannot be searched.
  Restore();
  size_t at = rootStart();
  while (std::string(reinterpret_cast<char*>(&bytes_[at]), 11) != "D1         ") at += 32;
  bytes_[at + 26] = 0x00;
  bytes_[at + 27] = 0x0F;
  auto v = Reopen();
  std::vector<DirEntry> entries;
  EXPECT_NE(v->List("\\D1", entries), 0);
}

TEST_F(DamagedVolume, AbsurdParameterBlocksAreRefused) {
  struct Case {
    size_t offset;
    uint8_t value;
  };
  for (Case c : {Case{0, 0xFA}, Case{11, 0}, Case{12, 0}, Case{13, 0}, Case{13, 3}, Case{14, 0},
                 Case{16, 0}, Case{17, 0}, Case{22, 0}}) {
    auto broken = bytes_;
    broken[c.offset] = c.value;
    if (c.offset == 11) broken[12] = 0;
    if (c.offset == 17) broken[18] = 0;
    if (c.offset == 14) broken[15] = 0;
    if (c.offset == 22) broken[23] = 0;
    std::string error;
    EXPECT_FALSE(pc::FatVolume::Open(pc::MemoryDiskImage(broken), 0, broken.size(), false, error))
        << c.offset;
    EXPECT_FALSE(error.empty());
    // Code where the jump over the parameter block belongs is named as such.
    if (c.offset == 0) {
      EXPECT_EQ(error, "no FAT12 or FAT16 boot sector (it does not start with a jump)");
    }
  }
  std::string error;
  EXPECT_FALSE(
      pc::FatVolume::Open(pc::MemoryDiskImage(std::vector<uint8_t>{}), 0, 0, false, error));
}

TEST_F(DamagedVolume, ImageCutShortKeepsWhatIsThere) {
  auto cut = bytes_;
  uint16_t a = FirstCluster("A       BIN");
  // Cut in the middle of A.BIN's data.
  cut.resize(dataStart() + (a - 2 + 3) * 512);
  std::string error;
  auto v = pc::FatVolume::Open(pc::MemoryDiskImage(cut), 0, cut.size(), false, error);
  ASSERT_TRUE(v) << error;
  int rc = 0;
  auto data = ReadAll(*v, "\\A.BIN", rc);
  EXPECT_NE(rc, 0);
  EXPECT_LT(data.size(), 5000u);
  std::vector<DirEntry> entries;
  EXPECT_EQ(v->List("\\", entries), 0);
  std::vector<uint8_t> buf(512);
  EXPECT_NE(v->AbsoluteRead(700, 1, buf.data(), false), 0);
}

// The BIOS disk and the FAT volume of one image read through one object: a
// sector the BIOS writes is what the volume reads next, with nothing stale
// in between.
TEST(FatVolume, SharesItsImageWithTheBiosDrive) {
  Diskette d;
  std::string error;
  auto image = pc::OpenDiskImage(d.image.string(), false, error);
  ASSERT_TRUE(image) << error;
  auto v = pc::FatVolume::Open(image, 0, image->Size(), false, error);
  ASSERT_TRUE(v) << error;
  pc::BiosDrive bios(image, true, nullptr);
  ASSERT_EQ(bios.Geometry().sectorsPerTrack, 18);

  const std::vector<uint8_t>& command = d.files["\\COMMAND.COM"];
  int rc = -1;
  ASSERT_EQ(ReadAll(*v, "\\COMMAND.COM", rc), command);
  // The file's second sector, found by its bytes.
  const std::vector<uint8_t> disk = ReadHostFile(d.image);
  auto at = std::search(disk.begin(), disk.end(), command.begin() + 512, command.begin() + 1024);
  ASSERT_NE(at, disk.end());
  const int psn = static_cast<int>((at - disk.begin()) / 512);
  const std::vector<uint8_t> fresh = RandomBytes(512, 99);
  ASSERT_EQ(bios.Write(static_cast<uint16_t>(psn / 36), static_cast<uint8_t>(psn / 18 % 2),
                       static_cast<uint8_t>(psn % 18 + 1), 1, fresh.data()),
            0);
  std::vector<uint8_t> expected = command;
  std::copy(fresh.begin(), fresh.end(), expected.begin() + 512);
  EXPECT_EQ(ReadAll(*v, "\\COMMAND.COM", rc), expected);
  EXPECT_EQ(rc, 0);
}

// A fragmented file of a FAT16 volume at sector 63 of its image, read in
// pieces that cross cluster, run and cache borders, in order and after
// seeks: every piece holds the file's bytes.
TEST(FatVolume, FragmentedFileReadsAcrossRunBordersByteForByte) {
  TempDir dir;
  const fs::path image = dir.path() / "disk.img";
  Shell("truncate -s 20M " + image.string());
  Shell("mkfs.fat -F 16 -s 4 -h 63 --offset 63 " + image.string() + " 19000");
  const std::string at = image.string() + "@@" + std::to_string(63 * 512);
  // Files of three clusters, every other one deleted again: the big file
  // fills the gaps first and runs on after them.
  for (int i = 0; i < 12; ++i) {
    WriteFile(dir.path() / "gap.bin", RandomBytes(3 * 2048, 20 + i));
    Shell("mcopy -i " + at + " " + (dir.path() / "gap.bin").string() + " ::/G" + std::to_string(i) +
          ".BIN");
  }
  for (int i = 0; i < 12; i += 2) Shell("mdel -i " + at + " ::/G" + std::to_string(i) + ".BIN");
  const std::vector<uint8_t> big = RandomBytes(700 * 1024 + 77, 31);
  WriteFile(dir.path() / "big.bin", big);
  Shell("mcopy -i " + at + " " + (dir.path() / "big.bin").string() + " ::/BIG.EXE");

  auto v = OpenVolume(image, 63 * 512, true);
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->IsFat16());
  for (uint32_t piece : {8192u, 3000u, 65536u, 200000u}) {
    std::unique_ptr<pc::DriveFile> file;
    ASSERT_EQ(v->Open("\\BIG.EXE", pc::OpenMode::Read, file), 0);
    std::vector<uint8_t> buffer(piece), data;
    uint32_t done = 0;
    do {
      ASSERT_EQ(file->Read(buffer.data(), piece, done), 0) << piece;
      data.insert(data.end(), buffer.begin(), buffer.begin() + done);
    } while (done == piece);
    EXPECT_EQ(data, big) << piece;
    // Back to places in the middle, then on in order from there.
    for (uint32_t position : {6000u, 1u, 300000u, 12287u, 700u * 1024}) {
      ASSERT_EQ(file->Seek(position), 0);
      for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(file->Read(buffer.data(), piece, done), 0);
        const uint32_t expected =
            static_cast<uint32_t>(std::min<uint64_t>(piece, big.size() - position));
        ASSERT_EQ(done, expected) << piece << " " << position;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + done,
                               big.begin() + static_cast<long>(position)))
            << piece << " " << position;
        position += done;
      }
    }
  }
  int rc = -1;
  for (int i = 1; i < 12; i += 2)
    EXPECT_EQ(ReadAll(*v, "\\G" + std::to_string(i) + ".BIN", rc), RandomBytes(3 * 2048, 20 + i));
}

// Shapes written straight into a volume's bytes: merging directory chains,
// names that only DOS upper-casing matches, a tree deeper than DOS paths.
TEST(CraftedVolume, MergingChainsEndWhereTheyMeet) {
  TempDir dir;
  const fs::path image = dir.path() / "merge.img";
  ASSERT_TRUE(crafted::MakeMergingDirectories(image, 3, 2));
  auto v = OpenVolume(image);
  ASSERT_TRUE(v);
  // D1 reads its own cluster and the shared two (32 entries); D2 and D3 end
  // at their own cluster, whatever is asked first.
  for (const char* first : {"\\D3", "\\D1"}) {
    v = OpenVolume(image);
    EXPECT_EQ(ListByName(*v, first).count("RUN.EXE"), 1u);
    EXPECT_EQ(ListByName(*v, "\\D1").size(), 3u + 32u) << first;
    for (const char* other : {"\\D2", "\\D3"}) {
      EXPECT_EQ(ListByName(*v, other).size(), 3u) << first << other;
      DirEntry e;
      EXPECT_EQ(v->Stat(std::string(other) + "\\F1.EXE", e), pc::kErrFileNotFound) << other;
    }
    DirEntry e;
    EXPECT_EQ(v->Stat("\\D1\\F32.EXE", e), 0);
  }
}

TEST(CraftedVolume, NamesFoundAsDosComparesThem) {
  TempDir dir;
  const fs::path image = dir.path() / "names.img";
  std::vector<uint8_t> bytes;
  crafted::FatWriter w;
  ASSERT_TRUE(crafted::MakeFat16Volume(image, 4096, bytes, w));
  const uint32_t d = w.Directory(0);
  ASSERT_TRUE(w.Add(0, "DIR", 0x10, d, 0));
  // Sizes tell the entries apart: the first on disk of equal names wins, a
  // name stored in lower case is found by its upper-case form, a label is
  // never found.
  const std::pair<const char*, uint32_t> entries[] = {{"B.EXE", 1},   {"A.EXE", 2}, {"B.EXE", 3},
                                                      {"low.exe", 4}, {"LABEL", 5}, {"A", 6}};
  for (auto [name, size] : entries)
    ASSERT_TRUE(w.Add(d, name, std::string(name) == "LABEL" ? 0x08 : 0x20, 0, size));
  crafted::WriteBytes(image, bytes);
  auto v = OpenVolume(image);
  ASSERT_TRUE(v);
  const std::pair<const char*, int> wanted[] = {{"B.EXE", 1}, {"A.EXE", 2},  {"LOW.EXE", 4},
                                                {"A", 6},     {"LABEL", -1}, {"C.EXE", -1}};
  for (auto [name, size] : wanted) {
    DirEntry e;
    const int rc = v->Stat(std::string("\\DIR\\") + name, e);
    EXPECT_EQ(rc, size < 0 ? pc::kErrFileNotFound : 0) << name;
    if (size >= 0) {
      EXPECT_EQ(e.size, static_cast<uint32_t>(size)) << name;
    }
  }
}

TEST(CraftedVolume, WalkStopsWhereDosPathsEnd) {
  TempDir dir;
  const fs::path image = dir.path() / "deep.img";
  ASSERT_TRUE(crafted::MakeDeepTree(image, 40));
  auto v = OpenVolume(image);
  ASSERT_TRUE(v);
  std::string path;
  for (int level = 1; level <= 32; ++level) path += "\\D";
  std::vector<DirEntry> entries;
  // Level 32 lists its file, but not the directory below it.
  EXPECT_EQ(ListByName(*v, path).count("RUN.EXE"), 1u);
  EXPECT_EQ(ListByName(*v, path).count("D"), 0u);
  EXPECT_EQ(v->List(path + "\\D", entries), pc::kErrPathNotFound);
  int rc = 0;
  ReadAll(*v, path + "\\D\\RUN.EXE", rc);
  EXPECT_EQ(rc, pc::kErrPathNotFound);
  EXPECT_EQ(ReadAll(*v, path + "\\RUN.EXE", rc), crafted::Program());
  EXPECT_EQ(rc, 0);
}

// Names holding a path separator, as a damaged or hostile disk may have
// them: a directory named by backslashes would name the directory it lies
// in, so a walk into it never ends. They are neither listed nor found.
TEST(CraftedVolume, NamesWithSeparatorsAreLeftOut) {
  TempDir dir;
  const fs::path image = dir.path() / "separators.img";
  std::vector<uint8_t> bytes;
  crafted::FatWriter w;
  ASSERT_TRUE(crafted::MakeFat16Volume(image, 4096, bytes, w));
  const uint32_t d = w.Directory(0);
  ASSERT_TRUE(w.Add(0, "DIR", 0x10, d, 0));
  ASSERT_TRUE(w.AddFile(d, "RUN.EXE", crafted::Program()));
  const uint32_t loop = w.Directory(0);
  ASSERT_TRUE(w.Add(0, "\\\\\\\\\\\\\\\\.\\\\\\", 0x10, loop, 0));
  ASSERT_TRUE(w.Add(loop, "\\", 0x10, d, 0));
  ASSERT_TRUE(w.Add(0, "A/B.EXE", 0x20, 0, 0));
  crafted::WriteBytes(image, bytes);
  auto v = OpenVolume(image);
  ASSERT_TRUE(v);
  std::vector<DirEntry> entries;
  ASSERT_EQ(v->List("\\", entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "DIR");
  EXPECT_EQ(ListByName(*v, "\\DIR").count("RUN.EXE"), 1u);
  DirEntry e;
  EXPECT_EQ(v->Stat("\\A\\B.EXE", e), pc::kErrPathNotFound);
  EXPECT_EQ(v->Stat("\\\\DIR\\RUN.EXE", e), 0);  // an empty component is no name
}
