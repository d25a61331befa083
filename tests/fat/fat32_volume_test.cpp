// FAT32 volumes made by mkfs.fat and filled by mtools (long names, a
// fragmented file, every sector size), the partition types and lettering
// of the DOS of the 32-bit FAT, and damaged FAT32 volumes that must fail
// safely.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "platform/host/images/host_image_opener.h"
#include "platform/testing/memory_image.h"
#include "platform/volume/disk_partitions.h"
#include "platform/volume/fat_volume.h"
#include "platform/volume/image_drives.h"
#include "tests/e2e/crafted_disks.h"
#include "tests/fat/fat_test_support.h"

namespace fs = std::filesystem;
using pc::DirEntry;
using namespace fattest;

namespace {

std::unique_ptr<pc::FatVolume> OpenFat32(std::vector<uint8_t> bytes, std::string& error) {
  pc::FatOptions options;
  options.fat32 = true;
  const uint64_t size = bytes.size();
  return pc::FatVolume::Open(pc::MemoryDiskImage(std::move(bytes)), 0, size, true, error, options);
}

// A FAT32 volume without a table, of the given sector size, with a tree
// that mtools wrote: long names, a file fragmented around deleted ones.
struct Fat32Volume {
  TempDir temp;
  fs::path image;
  std::map<std::string, std::vector<uint8_t>> files;  // DOS path -> bytes
  explicit Fat32Volume(int sectorBytes = 512) {
    image = temp.path() / "fat32.img";
    // 66000 clusters of one sector: above the least a FAT32 volume has.
    const uint64_t kb = 66000ull * sectorBytes / 1024 + 2048;
    Shell("mkfs.fat -C -F 32 -s 1 -S " + std::to_string(sectorBytes) + " -n FAT32VOL " +
          image.string() + " " + std::to_string(kb));
    const std::string i = " -i " + image.string() + " ";
    Shell("mmd" + i + "::/DOS ::/DOS/SUB");
    for (int g = 0; g < 8; ++g) {
      WriteFile(temp.path() / "gap", RandomBytes(3 * sectorBytes, 40 + g));
      Shell("mcopy" + i + (temp.path() / "gap").string() + " ::/G" + std::to_string(g) + ".BIN");
    }
    for (int g = 0; g < 8; g += 2) Shell("mdel" + i + "::/G" + std::to_string(g) + ".BIN");
    const std::pair<const char*, size_t> made[] = {{"/COMMAND.COM", 54619},
                                                   {"/DOS/Long Program Name.exe", 5000},
                                                   {"/DOS/SUB/FRAGMENT.EXE", 40000},
                                                   {"/EMPTY.SYS", 0}};
    unsigned seed = 1;
    for (auto [path, size] : made) {
      WriteFile(temp.path() / "src", RandomBytes(size, seed++));
      Shell("mcopy" + i + (temp.path() / "src").string() + " \"::" + path + "\"", true);
    }
    files["\\COMMAND.COM"] = RandomBytes(54619, 1);
    files["\\DOS\\LONGPR~1.EXE"] = RandomBytes(5000, 2);
    files["\\DOS\\SUB\\FRAGMENT.EXE"] = RandomBytes(40000, 3);
    files["\\EMPTY.SYS"] = {};
  }
  std::vector<uint8_t> Bytes() const {
    std::ifstream in(image, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace

TEST(Fat32Volume, EverySectorSizeListsAndReadsByteForByte) {
  for (int sectorBytes : {512, 1024, 2048, 4096}) {
    SCOPED_TRACE(sectorBytes);
    Fat32Volume volume(sectorBytes);
    std::string error;
    // The image read in place: at 4096-byte sectors it is 270 MB, mostly holes.
    auto image = pc::OpenDiskImage(volume.image.string(), true, error);
    ASSERT_TRUE(image) << error;
    pc::FatOptions options;
    options.fat32 = true;
    std::vector<std::string> told;
    options.notice = [&](const std::string& why) { told.push_back(why); };
    auto v = pc::FatVolume::Open(image, 0, image->Size(), true, error, options);
    ASSERT_TRUE(v) << error;
    EXPECT_TRUE(v->IsFat32());
    auto root = ListByName(*v, "\\");
    EXPECT_EQ(root.count("FAT32VOL"), 1u);
    EXPECT_EQ(root.count("COMMAND.COM"), 1u);
    // Long-name entries are skipped: the stored 8.3 name is the name.
    EXPECT_EQ(ListByName(*v, "\\DOS").count("LONGPR~1.EXE"), 1u);
    for (const auto& [path, bytes] : volume.files) {
      int rc = -1;
      EXPECT_EQ(ReadAll(*v, path, rc), bytes) << path;
      EXPECT_EQ(rc, 0) << path;
    }
    std::vector<uint8_t> sector(sectorBytes * 2);
    ASSERT_EQ(v->AbsoluteRead(0, 1, sector.data(), true), 0);
    std::vector<uint8_t> first(sectorBytes);
    std::ifstream(volume.image, std::ios::binary)
        .read(reinterpret_cast<char*>(first.data()), sectorBytes);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), sector.begin()));
    // The device-parameter request is not answered, and says why once.
    pc::DeviceParameters p;
    EXPECT_NE(v->GetDeviceParameters(p), 0);
    EXPECT_NE(v->GetDeviceParameters(p), 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("FAT32"), std::string::npos);
    // Without FAT32 admitted, the volume is refused as before.
    EXPECT_FALSE(pc::FatVolume::Open(image, 0, image->Size(), true, error));
    EXPECT_EQ(error, "no FAT12 or FAT16 boot sector (its parameter block is not valid)");
  }
}

TEST(Fat32Volume, ActiveFatChosenByTheMirroringFlags) {
  Fat32Volume volume;
  std::vector<uint8_t> bytes = volume.Bytes();
  const uint32_t reserved = crafted::Le16(bytes, 14);
  const uint32_t spf = crafted::Le16(bytes, 36) | (crafted::Le16(bytes, 38) << 16);
  // The first FAT is wiped past its first entries: every chain there ends.
  std::fill(bytes.begin() + reserved * 512 + 16, bytes.begin() + (reserved + spf) * 512, 0);
  struct Case {
    uint16_t flags;
    bool readsWhole;
  };
  for (Case c : {Case{0x0000, false}, Case{0x0081, true}, Case{0x0001, false}}) {
    bytes[40] = static_cast<uint8_t>(c.flags);
    bytes[41] = static_cast<uint8_t>(c.flags >> 8);
    std::string error;
    auto v = OpenFat32(bytes, error);
    ASSERT_TRUE(v) << error;
    int rc = -1;
    const auto data = ReadAll(*v, "\\COMMAND.COM", rc);
    EXPECT_EQ(data == volume.files["\\COMMAND.COM"], c.readsWhole) << c.flags;
    EXPECT_EQ(rc == 0, c.readsWhole) << c.flags;
  }
  // Mirroring off with an active FAT that does not exist.
  bytes[40] = 0x85;
  std::string error;
  EXPECT_FALSE(OpenFat32(bytes, error));
  EXPECT_NE(error.find("active FAT"), std::string::npos) << error;
}

// Damage written into a small FAT32 volume (FatWriter's tree): each case is
// refused with a message or read as far as it is sound, never a hang.
TEST(Fat32Volume, DamagedVolumesRefusedOrReadAsFarAsSound) {
  TempDir temp;
  const fs::path image = temp.path() / "small.img";
  Shell("mkfs.fat -C -F 32 -s 1 " + image.string() + " 4096");
  std::vector<uint8_t> pristine = crafted::ReadBytes(image);
  crafted::FatWriter w;
  ASSERT_TRUE(w.Load(pristine));
  const uint32_t d1 = w.Directory(0);
  ASSERT_TRUE(w.Add(0, "D1", 0x10, d1, 0));
  ASSERT_TRUE(w.AddFile(d1, "A.EXE", crafted::Program(3000)));
  ASSERT_TRUE(w.AddFile(0, "RUN.EXE", crafted::Program()));
  const uint32_t root = crafted::Le16(pristine, 44);
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&, crafted::FatWriter&)> damage;
    const char* refusal;  // a piece of the message, or null when it opens
  };
  const Case cases[] = {
      {"root chain loops", [&](auto&, auto& fw) { fw.SetFat(root, root); }, nullptr},
      {"root cluster 0", [&](auto& b, auto&) { put32(b, 44, 0); }, "root directory"},
      {"root cluster past the end", [&](auto& b, auto&) { put32(b, 44, 0x0FFFFFF0); },
       "root directory"},
      {"FAT size past the volume", [&](auto& b, auto&) { put32(b, 36, 0x00800000); },
       "no room for data"},
      {"FAT past the image", [&](auto& b, auto&) { b.resize(20 * 512); }, "FAT lies past"},
      {"cluster past the end", [&](auto&, auto& fw) { fw.SetFat(d1 + 1, 0x0FFFFF00); }, nullptr},
      {"reserved bits set", [&](auto&, auto& fw) { fw.SetFat(d1, 0xF0000000 | 0x0FFFFFFF); },
       nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = pristine;
    crafted::FatWriter fw;
    ASSERT_TRUE(fw.Load(bytes));
    c.damage(bytes, fw);
    std::string error;
    auto v = OpenFat32(bytes, error);
    if (c.refusal) {
      EXPECT_FALSE(v) << c.name;
      EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
      continue;
    }
    ASSERT_TRUE(v) << c.name << ": " << error;
    int rc = -1;
    // The root's one cluster holds both entries, whatever follows it.
    EXPECT_EQ(ReadAll(*v, "\\RUN.EXE", rc), crafted::Program()) << c.name;
    const auto a = ReadAll(*v, "\\D1\\A.EXE", rc);
    if (std::string(c.name) == "cluster past the end") {
      EXPECT_NE(rc, 0) << c.name;
      EXPECT_NE(rc, pc::kErrFileNotFound) << c.name;
    } else {
      EXPECT_EQ(a, crafted::Program(3000)) << c.name;
    }
  }
}

namespace {

// An image whose reads fail over one range of bytes, as a bad block does.
class FailingBacking : public pc::ImageBacking {
 public:
  FailingBacking(std::vector<uint8_t> bytes, uint64_t from, uint64_t to)
      : bytes_(std::move(bytes)), from_(from), to_(to) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadOnly() const override { return true; }
  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    if (offset < to_ && offset + count > from_) return -1;
    const uint64_t n = std::min<uint64_t>(count, bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<long>(offset), n, out);
    return static_cast<int64_t>(n);
  }
  pc::ImageResult WriteDurably(uint64_t, const uint8_t*, uint64_t) override {
    return pc::ImageResult::kWriteProtected;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t from_, to_;
};

}  // namespace

TEST(Fat32Volume, ReadErrorsAreNeverNotFound) {
  // The FAT piece that holds a directory's chain, or the directory's own
  // cluster, cannot be read: searches in it fail with a read error, never
  // as "not found", so nothing in it is taken for deleted.
  Fat32Volume volume;
  const std::vector<uint8_t> bytes = volume.Bytes();
  std::string error;
  auto plain = OpenFat32(bytes, error);
  ASSERT_TRUE(plain) << error;
  const uint32_t reserved = crafted::Le16(bytes, 14);
  crafted::FatWriter w;
  std::vector<uint8_t> copy = bytes;
  ASSERT_TRUE(w.Load(copy));
  DirEntry dos;
  ASSERT_EQ(plain->Stat("\\DOS", dos), 0);
  const struct {
    const char* name;
    uint64_t from, to;
  } cases[] = {{"FAT", reserved * 512u, reserved * 512u + 512},
               {"directory cluster", w.Cluster(2), w.Cluster(2) + 512}};
  for (const auto& c : cases) {
    auto image = std::make_shared<pc::DiskImage>(
        std::make_unique<FailingBacking>(bytes, c.from, c.to), "failing");
    pc::FatOptions options;
    options.fat32 = true;
    auto v = pc::FatVolume::Open(image, 0, bytes.size(), true, error, options);
    ASSERT_TRUE(v) << c.name << ": " << error;
    for (const char* path : {"\\COMMAND.COM", "\\DOS\\SUB\\FRAGMENT.EXE"}) {
      DirEntry e;
      const int rc = v->Stat(path, e);
      EXPECT_NE(rc, 0) << c.name << path;
      EXPECT_NE(rc, pc::kErrFileNotFound) << c.name << path;
      EXPECT_NE(rc, pc::kErrPathNotFound) << c.name << path;
    }
  }
}

TEST(DiskPartitions, LaterDosTypesLetteredAsDosLettersThem) {
  // A FAT32 LBA primary, an LBA extended partition with a FAT16 LBA and a
  // FAT32 logical drive, and a FAT16 LBA second primary, by sfdisk.
  TempDir temp;
  const fs::path image = temp.path() / "disk.img";
  Shell("truncate -s 200M " + image.string());
  // Lines named after the image's fifth and sixth partitions are logical drives.
  std::ofstream(temp.path() / "layout")
      << "label: dos\n"
         "start=2048, size=77824, type=c\n"
         "start=79872, size=204800, type=f\n"
         "start=284672, size=40960, type=e\n"
      << image.string() << "5 : start=81920, size=40960, type=e\n"
      << image.string() << "6 : start=124928, size=77824, type=b\n";
  Shell("sfdisk --no-reread --no-tell-kernel " + image.string() + " < " +
        (temp.path() / "layout").string());
  Shell("mkfs.fat -F 32 -s 1 -n PRIMARY --offset=2048 " + image.string() + " 38912");
  Shell("mkfs.fat -F 16 -n LOGICAL1 --offset=81920 " + image.string() + " 20480");
  Shell("mkfs.fat -F 32 -s 1 -n LOGICAL2 --offset=124928 " + image.string() + " 38912");
  Shell("mkfs.fat -F 16 -n SECOND --offset=284672 " + image.string() + " 20480");
  std::string error;
  auto source = pc::OpenDiskImage(image.string(), true, error);
  ASSERT_TRUE(source) << error;
  auto labels = [](pc::DiskVolumes& volumes) {
    std::vector<std::string> out;
    std::vector<pc::DosDrive*> drives;
    if (volumes.primary) drives.push_back(volumes.primary.get());
    for (auto& d : volumes.logicals) drives.push_back(d.get());
    for (auto& d : volumes.otherPrimaries) drives.push_back(d.get());
    for (pc::DosDrive* d : drives) {
      std::vector<DirEntry> entries;
      d->List("\\", entries);
      std::string label = "?";
      for (auto& e : entries)
        if (e.attr & pc::kAttrVolume) label = e.name;
      out.push_back(label);
    }
    return out;
  };
  pc::DiskVolumes later = pc::OpenDiskVolumes(source, true);
  EXPECT_EQ(labels(later), (std::vector<std::string>{"PRIMARY", "LOGICAL1", "LOGICAL2", "SECOND"}));
  // Earlier DOS versions letter none of these types.
  pc::DiskVolumes earlier = pc::OpenDiskVolumes(source);
  EXPECT_TRUE(labels(earlier).empty());
  pc::ImageDriveOptions options;
  options.laterDos = true;
  auto drive = pc::OpenImageDrive(source, error, options);
  ASSERT_TRUE(drive) << error;
  EXPECT_FALSE(pc::OpenImageDrive(source, error));
  EXPECT_EQ(error, image.string() + " has no DOS partition (types 01h, 04h, 06h)");
}
