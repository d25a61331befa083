// Krovis over a whole disk image of a DOS PC, without mounting it: the
// image's FAT16 partition is drive C:, its sectors the system areas.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/e2e/crafted_disks.h"
#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using e2e::Capture;
using e2e::ReadText;
using e2e::Result;
using e2e::Shell;

void WriteRandom(const fs::path& p, size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(n, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  std::ofstream(p, std::ios::binary) << data;
}

class KrovisOnFatImage : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/krovisfat-XXXXXX";
    dir_ = mkdtemp(tmpl);
    image_ = dir_ / "pc.img";
    // 40 cylinders of 16 heads and 63 sectors: one FAT16 partition from
    // cylinder 0, head 1.
    Shell("truncate -s " + std::to_string(40 * 16 * 63 * 512) + " " + image_.string());
    {
      std::ofstream l(dir_ / "layout");
      l << "label: dos\nstart=63, size=" << (40 * 16 * 63 - 63) << ", type=6, bootable\n";
    }
    Shell("sfdisk --no-reread --no-tell-kernel " + image_.string() + " < " +
          (dir_ / "layout").string());
    Shell("mkfs.fat -F 16 -h 63 -g 16/63 --offset=63 " + image_.string() + " " +
          std::to_string((40 * 16 * 63 - 63) / 2));
    fs::create_directories(dir_ / "src");
    // The two system files first in the root, then the rest of a DOS tree.
    const char* files[][2] = {{"IO.SYS", "/IO.SYS"},           {"MSDOS.SYS", "/MSDOS.SYS"},
                              {"COMMAND.COM", "/COMMAND.COM"}, {"AUTOEXEC.BAT", "/AUTOEXEC.BAT"},
                              {"CONFIG.SYS", "/CONFIG.SYS"},   {"FORMAT.COM", "/DOS/FORMAT.COM"},
                              {"EDIT.EXE", "/DOS/EDIT.EXE"},   {"README.TXT", "/DOS/README.TXT"},
                              {"MOUSE.SYS", "/DOS/MOUSE.SYS"}, {"GAME.OVL", "/GAMES/GAME.OVL"}};
    Shell(Mtools("mmd") + " ::/DOS ::/GAMES");
    unsigned seed = 1;
    for (auto& f : files) {
      fs::path src = dir_ / "src" / f[0];
      WriteRandom(src, 1000 + seed * 3777, seed);
      ++seed;
      Shell(Mtools("mcopy") + " " + src.string() + " ::" + f[1]);
    }
    Shell(Mtools("mattrib") + " +h +s +r ::/IO.SYS ::/MSDOS.SYS");
    fs::create_directories(dir_ / "work");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Mtools(const std::string& tool) {
    return tool + " -i " + image_.string() + "@@" + std::to_string(63 * 512);
  }
  Result Krovis(const std::string& args) {
    return Capture("cd " + (dir_ / "work").string() + " && " + TEST_BINARY_DIR "/krovis --disk " +
                   image_.string() + " " + args);
  }

  fs::path dir_, image_;
};

}  // namespace

TEST_F(KrovisOnFatImage, ListGenerateVerifyThenAChange) {
  const std::string common = "/SYSTEM /D=C /X=SECRETKEYWORD";
  Result list = Krovis(common);
  ASSERT_EQ(list.code, 0) << list.out;
  std::string expected =
      "PARTITION 1\r\nSYSTEM C\r\nBOOT C\r\n"
      "C:\\IO.SYS\r\nC:\\MSDOS.SYS\r\nC:\\COMMAND.COM\r\n"
      "C:\\DOS\\FORMAT.COM\r\nC:\\DOS\\EDIT.EXE\r\nC:\\DOS\\MOUSE.SYS\r\n"
      "C:\\GAMES\\GAME.OVL\r\n";
  EXPECT_EQ(ReadText(dir_ / "work" / "files.krl"), expected);

  Result generate = Krovis(common);
  ASSERT_EQ(generate.code, 0) << generate.out;
  std::string prints = ReadText(dir_ / "work" / "fingerp.krf");
  EXPECT_EQ(std::count(prints.begin(), prints.end(), '\n'), 10) << prints;

  Result verify = Krovis(common);
  EXPECT_EQ(verify.code, 0) << verify.out;
  for (const char* entry :
       {"PARTITION 1", "SYSTEM C", "BOOT C", "C:\\IO.SYS", "C:\\MSDOS.SYS", "C:\\COMMAND.COM",
        "C:\\DOS\\FORMAT.COM", "C:\\DOS\\EDIT.EXE", "C:\\DOS\\MOUSE.SYS", "C:\\GAMES\\GAME.OVL"})
    EXPECT_NE(verify.out.find(std::string(entry) + " is ok."), std::string::npos) << entry;
  EXPECT_NE(verify.out.find("All executables are unchanged - no problems found."),
            std::string::npos);

  // A file inside the image changed with mtools.
  WriteRandom(dir_ / "src" / "EDIT.EXE", 4321, 99);
  Shell(Mtools("mcopy") + " -o " + (dir_ / "src" / "EDIT.EXE").string() + " ::/DOS/EDIT.EXE");
  Result after = Krovis(common);
  EXPECT_EQ(after.code, 2) << after.out;
  EXPECT_NE(after.out.find("C:\\DOS\\EDIT.EXE has been changed !!!"), std::string::npos)
      << after.out;
  EXPECT_NE(after.out.find("C:\\COMMAND.COM is ok."), std::string::npos);
  EXPECT_NE(after.out.find("Executable code has been changed on this disk."), std::string::npos);
}

TEST_F(KrovisOnFatImage, ImageDriveIsReadOnly) {
  // Krovis is told to write its list onto the image's drive: the write is
  // refused as a write-protect error and nothing in the image changes.
  std::string before = ReadText(image_);
  Result r = Krovis("/D=C /X=SECRETKEYWORD /LIST=C:\\FILES.KRL");
  EXPECT_EQ(r.code, 150) << r.out;
  EXPECT_EQ(ReadText(image_), before);
}

TEST(KrovisBootSectorByBios, PartitionEndingMidCylinder) {
  // sfdisk's table for a partition that runs to the end of a 40 MB image:
  // it starts at sector 63 (C0 H1 S1 of 255 heads, 63 sectors) and ends in
  // the middle of a cylinder. With C: a host directory the boot sector comes
  // through the BIOS from the table's start address; it must be the same
  // sector that DOS reads when C: is the image's partition.
  char tmpl[] = "/tmp/krovisgeo-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::path image = dir / "pc.img";
  Shell("truncate -s 40M " + image.string());
  Shell(
      "printf 'label: dos\\nstart=63, type=6, bootable\\n' | sfdisk --no-reread "
      "--no-tell-kernel " +
      image.string());
  Shell("mkfs.fat -F 16 --offset=63 " + image.string());
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "tree");
  std::ofstream(dir / "work" / "B.KRL", std::ios::binary) << "BOOT C\r\n";
  const std::string run = "cd " + (dir / "work").string() +
                          " && " TEST_BINARY_DIR "/krovis --disk " + image.string() +
                          " /FL=B.KRL /SHERLOCK /X=SECRETKEYWORD /Q";
  Result byDos = Capture(run + " /FS=DOS.KRF");
  Result byBios = Capture(run + " --drive C=" + (dir / "tree").string() + " /FS=BIOS.KRF");
  EXPECT_EQ(byDos.code, 0) << byDos.out;
  EXPECT_EQ(byBios.code, 0) << byBios.out;
  std::string dos = ReadText(dir / "work" / "DOS.KRF");
  EXPECT_EQ(dos.size(), 15u) << dos;
  EXPECT_EQ(ReadText(dir / "work" / "BIOS.KRF"), dos);
  fs::remove_all(dir);
}

TEST(KrovisCrossLinkedDiskette, EachDirListedOnceAndVerifies) {
  // Seven nested directories, each reached from the one above through ten
  // entries: ten million paths for a walk that follows them all. Each
  // directory is listed once, at its first entry, and the tree verifies.
  char tmpl[] = "/tmp/krovisxlink-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::path image = dir / "floppy.img";
  ASSERT_TRUE(crafted::MakeCrossLinkedDiskette(image, 7, 10));
  fs::create_directories(dir / "work");
  const std::string run = "cd " + (dir / "work").string() +
                          " && timeout 60 " TEST_BINARY_DIR "/krovis --drive B=" + image.string() +
                          " /D=B /X=SECRETKEYWORD /NOPART";
  Result list = Capture(run);
  ASSERT_EQ(list.code, 0) << list.out;
  std::string expected = "BOOT B\r\n";  // there is no hard disk
  std::string path = "B:";
  for (int level = 0; level <= 7; ++level) {
    if (level > 0) path += "\\D" + std::to_string(level);
    expected += path + "\\RUN.EXE\r\n";
  }
  EXPECT_EQ(ReadText(dir / "work" / "files.krl"), expected);

  Result generate = Capture(run);
  ASSERT_EQ(generate.code, 0) << generate.out;
  Result verify = Capture(run);
  EXPECT_EQ(verify.code, 0) << verify.out;
  EXPECT_NE(verify.out.find("B:\\D1\\D2\\D3\\D4\\D5\\D6\\D7\\RUN.EXE is ok."), std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("All executables are unchanged - no problems found."),
            std::string::npos);
  fs::remove_all(dir);
}
