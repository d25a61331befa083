#include "platform/bios/bios_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/host/images/host_image_opener.h"
#include "platform/testing/memory_image.h"
#include "tests/temp_folder.h"

namespace pc {
namespace {

constexpr size_t kSector = 512;

class ImageBiosDiskTest : public test_support::TempFolderTest {
 protected:
  // Sectors whose bytes tell their PSN, so a wrong sector shows.
  static std::vector<uint8_t> Numbered(size_t sectors) {
    std::vector<uint8_t> bytes(sectors * kSector);
    for (size_t i = 0; i < bytes.size(); ++i) {
      size_t psn = i / kSector;
      bytes[i] = static_cast<uint8_t>((i % 4 == 0) ? psn : (psn >> 8) ^ (i % kSector));
    }
    return bytes;
  }
  static void SetEntry(std::vector<uint8_t>& s, int index, uint8_t type, int endCylinder,
                       int endHead, int endSector) {
    uint8_t* e = s.data() + 446 + 16 * index;
    e[0] = index == 0 ? 0x80 : 0x00;
    e[1] = 1;
    e[2] = 1;
    e[4] = type;
    e[5] = static_cast<uint8_t>(endHead);
    e[6] = static_cast<uint8_t>(endSector | ((endCylinder >> 2) & 0xC0));
    e[7] = static_cast<uint8_t>(endCylinder);
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  std::unique_ptr<BiosDrive> Open(const std::string& path, const DiskGeometry* given = nullptr,
                                  bool floppy = false) {
    std::string error;
    auto image = OpenDiskImage(path, false, error);
    EXPECT_TRUE(image) << error;
    return image ? std::make_unique<BiosDrive>(image, floppy, given) : nullptr;
  }
  static void ExpectGeometry(const BiosDrive& image, int c, int h, int s) {
    EXPECT_EQ(image.Geometry().cylinders, c);
    EXPECT_EQ(image.Geometry().heads, h);
    EXPECT_EQ(image.Geometry().sectorsPerTrack, s);
  }
};

TEST_F(ImageBiosDiskTest, GeometryFromOptionThenTableThenDefault) {
  // A table of two partitions ending on 4 heads, 17 sectors.
  std::vector<uint8_t> disk(20 * 4 * 17 * kSector, 0);
  SetEntry(disk, 0, 0x06, 9, 3, 17);
  SetEntry(disk, 1, 0x05, 19, 3, 17);
  std::string path = Write("table.img", disk);

  DiskGeometry given{30, 2, 9};
  ExpectGeometry(*Open(path, &given), 30, 2, 9);
  ExpectGeometry(*Open(path), 20, 4, 17);

  // The highest end head decides the heads.
  SetEntry(disk, 0, 0x06, 9, 1, 17);
  ExpectGeometry(*Open(Write("maxhead.img", disk)), 20, 4, 17);

  // Entries that disagree on the sector: the default 16/63.
  SetEntry(disk, 1, 0x05, 19, 3, 16);
  ExpectGeometry(*Open(Write("disagree.img", disk)), 1, 16, 63);

  // No signature, an empty table, boot code where the table would be.
  std::vector<uint8_t> blank(2000 * kSector, 0);
  ExpectGeometry(*Open(Write("blank.img", blank)), 1, 16, 63);
  blank[510] = 0x55;
  blank[511] = 0xAA;
  ExpectGeometry(*Open(Write("empty.img", blank)), 1, 16, 63);
  SetEntry(blank, 0, 0x06, 1, 3, 17);
  blank[446 + 16] = 0x33;  // a boot indicator no table holds
  ExpectGeometry(*Open(Write("code.img", blank)), 1, 16, 63);

  // A partition that ends inside a cylinder, as tools that align to 1 MB
  // leave it: the heads follow from its end address and its sector count.
  {
    std::vector<uint8_t> odd(3 * 255 * 63 * kSector, 0);
    SetEntry(odd, 0, 0x06, 2, 129, 63);  // ends at LBA (2*255+129)*63+62 = 40319
    const uint32_t start = 63, count = 40319 - 63 + 1;
    for (int i = 0; i < 4; ++i) {
      odd[446 + 8 + i] = static_cast<uint8_t>(start >> (8 * i));
      odd[446 + 12 + i] = static_cast<uint8_t>(count >> (8 * i));
    }
    ExpectGeometry(*Open(Write("odd.img", odd)), 3, 255, 63);
  }

  // Cylinders: whole cylinders of the image, at most 1024.
  ExpectGeometry(*Open(Write("default.img", std::vector<uint8_t>(16 * 63 * 5 * kSector + 7))), 5,
                 16, 63);
  std::string big = dir_ + "/big.img";
  {
    std::vector<uint8_t> s0(kSector, 0);
    SetEntry(s0, 0, 0x0C, 1023, 254, 63);
    Write("big.img", s0);
    ASSERT_EQ(truncate(big.c_str(), off_t{1100} * 255 * 63 * kSector), 0);  // sparse
  }
  ExpectGeometry(*Open(big), 1024, 255, 63);
}

// A geometry the image format records (a VHD footer) comes before the
// table's, unless every address of the table names its sector under
// another one: then a converting tool computed the field from the size.
TEST_F(ImageBiosDiskTest, RecordedGeometryUnlessTableDiffers) {
  std::vector<uint8_t> disk(3 * 255 * 63 * kSector, 0);
  SetEntry(disk, 0, 0x06, 2, 254, 63);  // ends at LBA 3*255*63-1
  const uint32_t start = 63, count = 3 * 255 * 63 - 63;
  for (int i = 0; i < 4; ++i) {
    disk[446 + 8 + i] = static_cast<uint8_t>(start >> (8 * i));
    disk[446 + 12 + i] = static_cast<uint8_t>(count >> (8 * i));
  }
  disk[446 + 1] = 1;  // starts at C0 H1 S1 = LBA 63
  disk[446 + 2] = 1;
  disk[446 + 3] = 0;
  const std::string table = Write("table.img", disk);
  const std::string bare = Write("bare.img", std::vector<uint8_t>(disk.size(), 0));
  struct Case {
    const char* what;
    std::string path;
    DiskGeometry recorded;
    int c, h, s;
  } cases[] = {
      {"recorded, agreeing", table, {3, 255, 63}, 3, 255, 63},
      {"recorded, contradicted", table, {945, 12, 17}, 3, 255, 63},
      {"recorded, no table", bare, {945, 12, 17}, 945, 12, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto image = OpenDiskImage(c.path, false, error);
    ASSERT_TRUE(image) << error;
    image->SetFormatGeometry(c.recorded);
    ExpectGeometry(BiosDrive(image, false, nullptr), c.c, c.h, c.s);
  }
}

// Where neither the option, the format nor the table gives the geometry, a
// FAT boot sector near the start that sits where its hidden-sector count
// says states it; a footer's geometry that the boot sector contradicts, with
// no table addresses to confirm the footer, gives way to it.
TEST_F(ImageBiosDiskTest, GeometryABootSectorStates) {
  constexpr size_t size = 3 * 255 * 63 * kSector;
  // A boot sector at `at` stating 255 heads, 63 sectors and `hidden`.
  auto withBoot = [](size_t at, uint32_t hidden) {
    std::vector<uint8_t> disk(size, 0);
    disk[510] = 0x55;  // sector 0: a signature and an empty table
    disk[511] = 0xAA;
    uint8_t* b = disk.data() + at * kSector;
    b[0] = 0xEB;
    b[12] = 0x02;  // 512 bytes per sector
    b[13] = 8;
    b[14] = 1;
    b[16] = 2;
    b[24] = 63;
    b[26] = 255;
    for (int i = 0; i < 4; ++i) b[28 + i] = static_cast<uint8_t>(hidden >> (8 * i));
    b[510] = 0x55;
    b[511] = 0xAA;
    return disk;
  };
  std::vector<uint8_t> tabled = withBoot(63, 63);
  SetEntry(tabled, 0, 0x06, 2, 15, 63);  // a table that gives 16 heads
  const std::string at63 = Write("at63.img", withBoot(63, 63));
  // A table whose addresses name their sectors under 16 heads, 63 sectors:
  // C0 H1 S1 = 63 to C46 H15 S63 = 47375.
  std::vector<uint8_t> addressed = withBoot(63, 63);
  SetEntry(addressed, 0, 0x06, 46, 15, 63);
  for (int i = 0; i < 4; ++i) {
    addressed[446 + 8 + i] = static_cast<uint8_t>(63u >> (8 * i));
    addressed[446 + 12 + i] = static_cast<uint8_t>((47375u - 63 + 1) >> (8 * i));
  }
  struct Case {
    const char* what;
    std::string path;
    DiskGeometry recorded;
    int c, h, s;
    const char* source;
  } cases[] = {
      {"boot sector at 63", at63, {}, 3, 255, 63, "boot sector"},
      {"volume at sector 0", Write("at0.img", withBoot(0, 0)), {}, 3, 255, 63, "boot sector"},
      {"hidden sectors not its position",
       Write("off.img", withBoot(63, 0)),
       {},
       47,
       16,
       63,
       "default"},
      {"past the first 64 sectors",
       Write("far.img", withBoot(2048, 2048)),
       {},
       47,
       16,
       63,
       "default"},
      {"the table first", Write("tabled.img", tabled), {}, 47, 16, 63, "partition table"},
      {"a footer the boot sector contradicts", at63, {945, 12, 17}, 3, 255, 63, "boot sector"},
      {"a footer the boot sector confirms", at63, {3, 255, 63}, 3, 255, 63, "image format"},
      {"a footer the table confirms, against the boot sector",
       Write("addressed.img", addressed),
       {47, 16, 63},
       47,
       16,
       63,
       "image format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto image = OpenDiskImage(c.path, false, error);
    ASSERT_TRUE(image) << error;
    if (c.recorded.cylinders > 0) image->SetFormatGeometry(c.recorded);
    const BiosDrive drive(image, false, nullptr);
    ExpectGeometry(drive, c.c, c.h, c.s);
    EXPECT_STREQ(drive.GeometrySource(), c.source);
  }
}

TEST_F(ImageBiosDiskTest, DisketteImagesOfStandardSizes) {
  ExpectGeometry(*Open(Write("a.img", std::vector<uint8_t>(1474560)), nullptr, true), 80, 2, 18);
  ExpectGeometry(*Open(Write("b.img", std::vector<uint8_t>(368640)), nullptr, true), 40, 2, 9);
  DiskGeometry given{40, 1, 8};
  ExpectGeometry(*Open(Write("c.img", std::vector<uint8_t>(1474560)), &given, true), 40, 1, 8);
}

TEST_F(ImageBiosDiskTest, OpenRefusesWhatIsNoImage) {
  std::string error;
  EXPECT_FALSE(OpenDiskImage(dir_ + "/missing.img", false, error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(OpenDiskImage(dir_, false, error));
  EXPECT_NE(error.find("not an image file"), std::string::npos) << error;
  // Too short for a sector: it opens, and reading sector 1 fails as a BIOS
  // refuses a sector that is not there.
  for (size_t bytes : {size_t{0}, size_t{100}}) {
    auto tiny = OpenDiskImage(Write("short.img", std::vector<uint8_t>(bytes)), false, error);
    ASSERT_TRUE(tiny) << error;
    ImageBiosDisk disk;
    disk.Attach(0x80, std::make_unique<BiosDrive>(tiny, false, nullptr));
    uint8_t buffer[kSector];
    EXPECT_EQ(disk.Read(0x80, 0, 0, 1, 1, buffer), 0x04);
  }
}

// One contract of the BIOS disk, whatever backs the image: a raw file, a
// qcow2 served by qemu-nbd (when installed), bytes in memory.
TEST_F(ImageBiosDiskTest, ReadsByChsAndRefusesOutsideTheImage) {
  // 10 cylinders, 2 heads, 4 sectors claimed; the image holds 37 sectors
  // (4 cylinders and 5 sectors).
  const std::vector<uint8_t> bytes = Numbered(37);
  struct Backing {
    const char* what;
    std::function<std::shared_ptr<DiskImage>()> open;
  };
  const bool haveQemuNbd = std::system("qemu-nbd --version >/dev/null 2>&1") == 0 &&
                           std::system("qemu-img --version >/dev/null 2>&1") == 0;
  std::vector<Backing> backings = {
      {"raw file",
       [&] {
         std::string error;
         return OpenDiskImage(Write("d.img", bytes), false, error);
       }},
      {"memory", [&] { return MemoryDiskImage(bytes); }},
  };
  if (haveQemuNbd) {
    backings.push_back({"qcow2 through qemu-nbd", [&] {
                          const std::string path = dir_ + "/d.qcow2";
                          const std::string command = "qemu-img convert -f raw -O qcow2 " +
                                                      Write("q.img", bytes) + " " + path;
                          EXPECT_EQ(std::system(command.c_str()), 0);
                          std::string error;
                          return OpenDiskImage(path, false, error);
                        }});
  }
  for (const Backing& backing : backings) {
    SCOPED_TRACE(backing.what);
    std::shared_ptr<DiskImage> image = backing.open();
    ASSERT_TRUE(image);
    DiskGeometry given{10, 2, 4};
    ImageBiosDisk bios;
    bios.Attach(0x80, std::make_unique<BiosDrive>(image, false, &given));
    int32_t maxC = 0, maxH = 0, spt = 0;
    ASSERT_TRUE(bios.GetParameters(0x80, maxC, maxH, spt));
    EXPECT_EQ(maxC, 9);
    EXPECT_EQ(maxH, 1);
    EXPECT_EQ(spt, 4);
    EXPECT_FALSE(bios.GetParameters(0x81, maxC, maxH, spt));
    EXPECT_TRUE(bios.Reset(0x80));
    EXPECT_FALSE(bios.Reset(0x81));

    uint8_t buffer[8 * kSector];
    auto psnBytes = [&](size_t psn, size_t count) {
      return std::vector<uint8_t>(bytes.begin() + static_cast<long>(psn * kSector),
                                  bytes.begin() + static_cast<long>((psn + count) * kSector));
    };
    struct Good {
      uint16_t c;
      uint8_t h, s, count;
      size_t psn;
    };
    // The last two run on past the end of their track: the transfer goes on
    // at the next head.
    for (const Good& g : {Good{0, 0, 1, 1, 0}, Good{0, 1, 1, 1, 4}, Good{1, 0, 3, 1, 10},
                          Good{4, 0, 1, 1, 32}, Good{4, 0, 4, 2, 35}, Good{0, 0, 2, 8, 1}}) {
      ASSERT_EQ(bios.Read(0x80, g.c, g.h, g.s, g.count, buffer), kBiosOk) << g.psn;
      EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + g.count * kSector), psnBytes(g.psn, g.count))
          << g.psn;
      const uint8_t* view = bios.View(0x80, g.c, g.h, g.s, g.count);
      if (view != nullptr) {
        EXPECT_EQ(std::vector<uint8_t>(view, view + g.count * kSector), psnBytes(g.psn, g.count))
            << "the view of " << g.psn;
      }
    }

    struct Bad {
      uint16_t c;
      uint8_t h, s, count;
      uint8_t status;
    };
    for (const Bad& b : {
             Bad{0, 0, 0, 1, kBiosSectorNotFound},   // sector numbers start at 1
             Bad{0, 0, 5, 1, kBiosSectorNotFound},   // past the track
             Bad{0, 2, 1, 1, kBiosSectorNotFound},   // head 2 of two heads
             Bad{10, 0, 1, 1, kBiosSectorNotFound},  // past the cylinders
             Bad{4, 1, 2, 1, kBiosSectorNotFound},   // PSN 37: past the end of the image
             Bad{4, 0, 4, 3, kBiosSectorNotFound},   // runs past the end of the image
             Bad{9, 1, 4, 2, kBiosSectorNotFound},   // runs past the geometry
             Bad{0, 0, 1, 0, kBiosBadCommand},
         }) {
      std::fill(std::begin(buffer), std::end(buffer), 0xEE);
      EXPECT_EQ(bios.Read(0x80, b.c, b.h, b.s, b.count, buffer), b.status)
          << b.c << "/" << int{b.h} << "/" << int{b.s} << " x" << int{b.count};
      EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t x) {
        return x == 0xEE;
      })) << "a refused read must leave the buffer alone";
      EXPECT_EQ(bios.View(0x80, b.c, b.h, b.s, b.count), nullptr);
      EXPECT_EQ(bios.Write(0x80, b.c, b.h, b.s, b.count, buffer), b.status);
    }
    std::vector<uint8_t> all(37 * kSector);
    ASSERT_TRUE(image->ReadAt(0, all.data(), all.size()));
    EXPECT_EQ(all, bytes) << "refused writes changed the image";
    if (std::string(backing.what) == "raw file") {
      EXPECT_EQ(Contents(dir_ + "/d.img"), bytes) << "refused writes changed the file";
    }
    EXPECT_EQ(bios.Read(0x81, 0, 0, 1, 1, buffer), kBiosTimeout);

    // A write across a track lands on the sectors after it, read back alike.
    std::vector<uint8_t> data(2 * kSector, 0x5A);
    ASSERT_EQ(bios.Write(0x80, 0, 1, 4, 2, data.data()), kBiosOk);  // PSN 7 and 8
    ASSERT_EQ(bios.Read(0x80, 0, 1, 3, 4, buffer), kBiosOk);        // PSN 6 to 9
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + kSector), psnBytes(6, 1));
    EXPECT_EQ(std::vector<uint8_t>(buffer + kSector, buffer + 3 * kSector), data);
    EXPECT_EQ(std::vector<uint8_t>(buffer + 3 * kSector, buffer + 4 * kSector), psnBytes(9, 1));
    image->Close();
  }
}

TEST_F(ImageBiosDiskTest, CacheStaysEqualToImageAcrossWrites) {
  // 3 heads, 7 sectors, 40 cylinders; reads and writes in a random order,
  // single sectors and runs across track and cylinder borders.
  const int kSectors = 40 * 3 * 7;
  std::vector<uint8_t> expected = Numbered(kSectors);
  std::string path = Write("cache.img", expected);
  DiskGeometry given{40, 3, 7};
  ImageBiosDisk bios;
  bios.Attach(0x80, Open(path, &given));

  std::mt19937 random(42);
  uint8_t buffer[20 * kSector];
  auto chs = [](int psn, uint16_t& c, uint8_t& h, uint8_t& s) {
    c = static_cast<uint16_t>(psn / 21);
    h = static_cast<uint8_t>(psn / 7 % 3);
    s = static_cast<uint8_t>(psn % 7 + 1);
  };
  for (int step = 0; step < 3000; ++step) {
    int psn = static_cast<int>(random() % kSectors);
    if (step % 100 < 60) psn = (step * 5) % kSectors;  // sequential stretches: read-ahead
    int count = 1 + static_cast<int>(random() % 20);
    if (psn + count > kSectors) count = kSectors - psn;
    uint16_t c;
    uint8_t h, s;
    chs(psn, c, h, s);
    if (random() % 4 == 0) {
      for (int i = 0; i < count * static_cast<int>(kSector); ++i) {
        buffer[i] = static_cast<uint8_t>(random());
      }
      ASSERT_EQ(bios.Write(0x80, c, h, s, static_cast<uint8_t>(count), buffer), kBiosOk);
      std::copy(buffer, buffer + count * kSector, expected.begin() + psn * kSector);
    } else {
      ASSERT_EQ(bios.Read(0x80, c, h, s, static_cast<uint8_t>(count), buffer), kBiosOk);
      ASSERT_TRUE(std::equal(buffer, buffer + count * kSector,
                             expected.begin() + psn * static_cast<long>(kSector)))
          << "step " << step << " psn " << psn << " count " << count;
    }
  }
  // What the cache returns is exactly what is on disk.
  EXPECT_EQ(Contents(path), expected);
  for (int psn = 0; psn < kSectors; ++psn) {
    uint16_t c;
    uint8_t h, s;
    chs(psn, c, h, s);
    ASSERT_EQ(bios.Read(0x80, c, h, s, 1, buffer), kBiosOk);
    ASSERT_TRUE(std::equal(buffer, buffer + kSector, expected.begin() + psn * long{kSector}))
        << psn;
  }
}

TEST_F(ImageBiosDiskTest, ReadOnlyImageRefusesWritesWith03) {
  std::vector<uint8_t> bytes = Numbered(16 * 63 * 2);
  std::string path = Write("ro.img", bytes);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  auto check = [&]() -> int {
    std::string error;
    auto opened = OpenDiskImage(path, false, error);
    if (!opened) return 10;
    auto image = std::make_unique<BiosDrive>(opened, false, nullptr);
    if (!image->ReadOnly()) return 11;
    uint8_t buffer[kSector];
    if (image->Read(1, 2, 3, 1, buffer) != kBiosOk) return 12;
    if (!std::equal(buffer, buffer + kSector,
                    bytes.begin() + ((16 + 2) * 63 + 2) * long{kSector})) {
      return 13;
    }
    if (image->Write(0, 0, 1, 1, buffer) != kBiosWriteProtected) return 14;
    if (image->Write(5, 0, 1, 1, buffer) != kBiosSectorNotFound) return 15;
    return 0;
  };
  if (geteuid() != 0) {
    EXPECT_EQ(check(), 0);
  } else {
    // root may write any file: check as an ordinary user.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(20);
      _exit(check());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(Contents(path), bytes);
}

TEST_F(ImageBiosDiskTest, WriteReachesTheFileBeforeReturning) {
  std::vector<uint8_t> bytes = Numbered(16 * 63);
  std::string path = Write("w.img", bytes);
  ImageBiosDisk bios;
  bios.Attach(0x80, Open(path));
  std::vector<uint8_t> sector(kSector, 0x5A);
  ASSERT_EQ(bios.Write(0x80, 0, 3, 10, 1, sector.data()), kBiosOk);
  std::vector<uint8_t> now = Contents(path);
  EXPECT_TRUE(std::equal(sector.begin(), sector.end(), now.begin() + (3 * 63 + 9) * long{kSector}));
  EXPECT_EQ(now.size(), bytes.size());
}

}  // namespace
}  // namespace pc
