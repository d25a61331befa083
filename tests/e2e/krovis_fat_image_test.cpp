// Krovis over a whole disk image of a DOS PC, without mounting it: the
// image's FAT16 partition is drive C:, its sectors the system areas.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/e2e/crafted_disks.h"
#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using e2e::ExpectGolden;
using e2e::ReadText;
using e2e::Result;
using e2e::Shell;
using e2e::WriteRandom;

class KrovisOnFatImage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    image_ = dir_ / "pc.img";
    // 40 cylinders of 16 heads and 63 sectors: one FAT16 partition from
    // cylinder 0, head 1.
    e2e::MakeDosDisk(image_, {.cylinders = 40, .heads = 16});
    fs::create_directories(dir_ / "src");
    // The two system files first in the root, then the rest of a DOS tree.
    const char* files[][2] = {{"IO.SYS", "/IO.SYS"},           {"MSDOS.SYS", "/MSDOS.SYS"},
                              {"COMMAND.COM", "/COMMAND.COM"}, {"AUTOEXEC.BAT", "/AUTOEXEC.BAT"},
                              {"CONFIG.SYS", "/CONFIG.SYS"},   {"FORMAT.COM", "/DOS/FORMAT.COM"},
                              {"EDIT.EXE", "/DOS/EDIT.EXE"},   {"README.TXT", "/DOS/README.TXT"},
                              {"MOUSE.SYS", "/DOS/MOUSE.SYS"}, {"GAME.OVL", "/GAMES/GAME.OVL"}};
    unsigned seed = 1;
    for (auto& f : files) {
      fs::path src = dir_ / "src" / f[0];
      WriteRandom(src, 1000 + seed * 3777, seed);
      ++seed;
      // The directories come after the root's files.
      if (std::string(f[1]) == "/DOS/FORMAT.COM") Shell(Mtools("mmd") + " ::/DOS ::/GAMES");
      Shell(Mtools("mcopy") + " " + src.string() + " ::" + f[1]);
    }
    Shell(Mtools("mattrib") + " +h +s +r ::/IO.SYS ::/MSDOS.SYS");
    fs::create_directories(dir_ / "work");
  }

  std::string Mtools(const std::string& tool) { return e2e::Mtools(tool, image_, 63); }
  Result Krovis(const std::string& args) {
    return e2e::Run(TEST_BINARY_DIR "/krovis --disk " + image_.string() + " " + args,
                    dir_ / "work");
  }

  e2e::TempDir temp_{"krovisfat"};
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
  ExpectGolden("fingerp.krf", prints);

  Result verify = Krovis(common);
  EXPECT_EQ(verify.code, 0) << verify.out;
  ExpectGolden("verify.screen", verify.out);

  // A file inside the image changed with mtools.
  WriteRandom(dir_ / "src" / "EDIT.EXE", 4321, 99);
  Shell(Mtools("mcopy") + " -o " + (dir_ / "src" / "EDIT.EXE").string() + " ::/DOS/EDIT.EXE");
  Result after = Krovis(common);
  EXPECT_EQ(after.code, 2) << after.out;
  ExpectGolden("after.screen", after.out);
}

// Each entry of the account names the host file it was read from: the
// disk for the partition sector, the image with the path inside it for the
// volume's system areas and its files.
TEST_F(KrovisOnFatImage, AccountEntriesNameTheirHostFiles) {
  Result list = Krovis("--json list.json /SYSTEM /D=C /X=SECRETKEYWORD");
  ASSERT_EQ(list.code, 0) << list.out;
  const auto account = nlohmann::json::parse(ReadText(dir_ / "work" / "list.json"));
  std::map<std::string, nlohmann::json> hostPaths;
  for (const auto& e : account["entries"]) hostPaths[e["name"]] = e["hostPath"];
  const std::string volume = image_.string() + "@@32256::/";
  EXPECT_EQ(hostPaths, (std::map<std::string, nlohmann::json>{
                           {"PARTITION 1", image_.string()},
                           {"SYSTEM C", volume},
                           {"BOOT C", volume},
                           {"C:\\IO.SYS", volume + "IO.SYS"},
                           {"C:\\MSDOS.SYS", volume + "MSDOS.SYS"},
                           {"C:\\COMMAND.COM", volume + "COMMAND.COM"},
                           {"C:\\DOS\\FORMAT.COM", volume + "DOS/FORMAT.COM"},
                           {"C:\\DOS\\EDIT.EXE", volume + "DOS/EDIT.EXE"},
                           {"C:\\DOS\\MOUSE.SYS", volume + "DOS/MOUSE.SYS"},
                           {"C:\\GAMES\\GAME.OVL", volume + "GAMES/GAME.OVL"},
                       }));
  // Without a disk the partition sector names none.
  Result tree = e2e::Run(TEST_BINARY_DIR "/krovis --drive C=" + image_.string() +
                             " --json tree.json /FL=TREE.KRL /D=C /X=SECRETKEYWORD",
                         dir_ / "work");
  ASSERT_EQ(tree.code, 0) << tree.out;
  const auto other = nlohmann::json::parse(ReadText(dir_ / "work" / "tree.json"));
  EXPECT_EQ(other["entries"][0]["name"], "PARTITION 1");
  EXPECT_EQ(other["entries"][0]["hostPath"], nullptr);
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
  e2e::TempDir temp("krovisgeo");
  const fs::path dir = temp.path();
  const fs::path image = dir / "pc.img";
  e2e::Truncate(image, 40 << 20);
  e2e::Sfdisk(image, "start=63, type=6, bootable\n");
  e2e::MkfsFat(image, "-F 16 --offset=63");
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "tree");
  e2e::WriteText(dir / "work" / "B.KRL", "BOOT C\r\n");
  const std::string run = TEST_BINARY_DIR "/krovis --disk " + image.string() +
                          " /FL=B.KRL /SHERLOCK /X=SECRETKEYWORD /Q";
  Result byDos = e2e::Run(run + " /FS=DOS.KRF", dir / "work");
  Result byBios =
      e2e::Run(run + " --drive C=" + (dir / "tree").string() + " /FS=BIOS.KRF", dir / "work");
  EXPECT_EQ(byDos.code, 0) << byDos.out;
  EXPECT_EQ(byBios.code, 0) << byBios.out;
  std::string dos = ReadText(dir / "work" / "DOS.KRF");
  EXPECT_EQ(dos.size(), 15u) << dos;
  EXPECT_EQ(ReadText(dir / "work" / "BIOS.KRF"), dos);
}

TEST(KrovisCrossLinkedDiskette, EachDirListedOnceAndVerifies) {
  // Seven nested directories, each reached from the one above through ten
  // entries: ten million paths for a walk that follows them all. Each
  // directory is listed once, at its first entry, and the tree verifies.
  e2e::TempDir temp("krovisxlink");
  const fs::path dir = temp.path();
  const fs::path image = dir / "floppy.img";
  ASSERT_TRUE(crafted::MakeCrossLinkedDiskette(image, 7, 10));
  fs::create_directories(dir / "work");
  const std::string run =
      TEST_BINARY_DIR "/krovis --drive B=" + image.string() + " /D=B /X=SECRETKEYWORD /NOPART";
  const fs::path in = dir / "work";
  Result list = e2e::Run(run, in);
  ASSERT_EQ(list.code, 0) << list.out;
  std::string expected = "BOOT B\r\n";  // there is no hard disk
  std::string path = "B:";
  for (int level = 0; level <= 7; ++level) {
    if (level > 0) path += "\\D" + std::to_string(level);
    expected += path + "\\RUN.EXE\r\n";
  }
  EXPECT_EQ(ReadText(dir / "work" / "files.krl"), expected);

  Result generate = e2e::Run(run, in);
  ASSERT_EQ(generate.code, 0) << generate.out;
  Result verify = e2e::Run(run, in);
  EXPECT_EQ(verify.code, 0) << verify.out;
  ExpectGolden("verify.screen", verify.out);
}

TEST(KrovisCraftedFatVolumes, ListGenerateVerifyStayBounded) {
  // Volumes no tool writes: directory chains that merge partway, one
  // directory of many files, a tree far deeper than a DOS path can name.
  // Each is listed as DOS would meet it, generated and verified.
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> make;
    std::function<std::string()> expected;  // files.krl
  };
  auto lines = [](int from, int to, const std::string& prefix, const std::string& suffix) {
    std::string out;
    for (int n = from; n <= to; ++n) out += prefix + std::to_string(n) + suffix + "\r\n";
    return out;
  };
  const Case cases[] = {
      // The first directory owns the shared clusters (30 of 16 entries);
      // the others end where their chains run into them.
      {"merging", [](const fs::path& p) { return crafted::MakeMergingDirectories(p, 20, 30); },
       [&] {
         std::string out = "C:\\D1\\RUN.EXE\r\n" + lines(1, 480, "C:\\D1\\F", ".EXE");
         for (int d = 2; d <= 20; ++d) out += "C:\\D" + std::to_string(d) + "\\RUN.EXE\r\n";
         return out;
       }},
      {"many", [](const fs::path& p) { return crafted::MakeManyFiles(p, 3000, 0); },
       [&] { return lines(1, 3000, "C:\\BIG\\F", ".EXE"); }},
      // 32 levels below the root fit a DOS path; what lies deeper is not walked.
      {"deep", [](const fs::path& p) { return crafted::MakeDeepTree(p, 300); },
       [] {
         std::string out, path = "C:";
         for (int level = 0; level <= 32; ++level, path += "\\D") out += path + "\\RUN.EXE\r\n";
         return out;
       }},
  };
  for (const Case& c : cases) {
    e2e::TempDir temp("krovishostile");
    const fs::path dir = temp.path();
    const fs::path image = dir / "vol.img";
    ASSERT_TRUE(c.make(image)) << c.name;
    const std::string before = ReadText(image);
    fs::create_directories(dir / "work");
    const std::string run = "timeout 120 " TEST_BINARY_DIR "/krovis --drive C=" + image.string() +
                            " /D=C /X=SECRETKEYWORD /NOPART /NOBOOT ";
    Result list = e2e::Run(run + "FILELIST", dir / "work");
    ASSERT_EQ(list.code, 0) << c.name << list.out;
    EXPECT_EQ(ReadText(dir / "work" / "files.krl"), c.expected()) << c.name;
    Result generate = e2e::Run(run + "MAKESIGN", dir / "work");
    ASSERT_EQ(generate.code, 0) << c.name << generate.out;
    Result verify = e2e::Run(run + "CHECKSIGN", dir / "work");
    EXPECT_EQ(verify.code, 0) << c.name << verify.out;
    EXPECT_EQ(ReadText(image), before) << c.name;
  }
}
