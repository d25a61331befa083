// What the host layer adds to the two programs for their Linux users, run as
// the built programs: the short help and version options, the read-only
// disks, and the host's explanations when zendrel refuses a disk.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace fs = std::filesystem;

namespace {

using Outcome = e2e::Result;

class HostLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    fs::permissions(dir_, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
  }

  // Runs the program in the test directory with the text on standard input;
  // `asUser` runs it as an ordinary user when the tests run as root (who may
  // write any file).
  Outcome Program(const std::string& program, const std::string& arguments,
                  const std::string& input = "", bool asUser = false) {
    std::string prefix;
    if (asUser && geteuid() == 0) prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    return e2e::Run(prefix + TEST_BINARY_DIR "/" + program + " " + arguments, dir_, input);
  }

  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  // Runs the README's recipe for a disk image the programs accept in the
  // test directory, with another number of cylinders when given.
  void DosDisk(const std::string& name, int cylinders = 5) {
    std::string readme = e2e::ReadText(TEST_SOURCE_DIR "/README.md");
    const size_t mark = readme.find("<!-- disk image recipe -->\n```sh\n");
    ASSERT_NE(mark, std::string::npos);
    const size_t start = readme.find('\n', readme.find("```sh", mark)) + 1;
    std::string recipe = readme.substr(start, readme.find("```\n", start) - start);
    const std::string given = "cylinders=5\n";
    ASSERT_NE(recipe.find(given), std::string::npos) << recipe;
    recipe.replace(recipe.find(given), given.size(),
                   "cylinders=" + std::to_string(cylinders) + "\n");
    Put("recipe.sh", recipe);
    e2e::Shell("cd " + dir_.string() + " && bash -e recipe.sh");
    if (name != "disk.img") fs::rename(dir_ / "disk.img", dir_ / name);
  }

  e2e::TempDir temp_{"host-layer"};
  fs::path dir_;
};

TEST_F(HostLayer, ShortHelpAndVersionBeforeAnyProgramParameter) {
  for (const char* program : {"zendrel", "krovis"}) {
    SCOPED_TRACE(program);
    const Outcome help = Program(program, "--help");
    ASSERT_EQ(help.code, 0);
    ASSERT_EQ(help.out.rfind(std::string("Usage: ") + program + " [host options]", 0), 0u);
    for (const char* arguments : {"-h", "-h /D", "--disk none.img -h"}) {
      const Outcome r = Program(program, arguments);
      EXPECT_EQ(r.code, 0) << arguments;
      EXPECT_EQ(r.out, help.out) << arguments;
      EXPECT_EQ(r.err, "") << arguments;
    }
    const Outcome version = Program(program, "-V");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string(program) + (program[0] == 'z' ? " 2.0\n" : " 1.00\n"));
    EXPECT_EQ(Program(program, "--version").out, version.out);
  }
  // After a DOS parameter "-h" is one too: zendrel takes it for the device.
  const Outcome late = Program("zendrel", "/NM /Q -h");
  EXPECT_EQ(late.code, 2);
  EXPECT_EQ(late.out, "");
  EXPECT_NE(late.err.find("Abort : Cannot find disk \"-h\".\n"), std::string::npos) << late.err;
}

TEST_F(HostLayer, ReadOnlyDiskIsAnnouncedAtStart) {
  DosDisk("disk.img");
  fs::copy_file(dir_ / "disk.img", dir_ / "floppy.img");
  fs::permissions(dir_ / "disk.img",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir_ / "floppy.img",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const Outcome r =
      Program("zendrel", "--disk disk.img --floppy ./floppy.img /NM /Q /D", "n", true);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("zendrel: disk.img is read-only: writes to BIOS disk 80h will fail\n"
                        "zendrel: ./floppy.img is read-only: writes to BIOS disk 00h will fail\n"
                        "Analysing disk ...",
                        0),
            0u)
      << r.err;
  EXPECT_EQ(r.err.find("read-only", 150), std::string::npos) << "said once";

  // Asked for with --read-only: the user knows, no notice.
  const Outcome asked = Program("zendrel", "--read-only --disk disk.img /NM /Q /D", "n", true);
  EXPECT_EQ(asked.code, 0) << asked.err;
  EXPECT_EQ(asked.err.rfind("Analysing disk ...", 0), 0u) << asked.err;
}

TEST_F(HostLayer, ReadOnlyOptionRefusesEveryWrite) {
  DosDisk("disk.img");
  Put("cmos.bin", std::string(128, '\0'));
  const std::string image = e2e::ReadText(dir_ / "disk.img");
  const Outcome clean =
      Program("zendrel", "--read-only --disk disk.img --cmos cmos.bin /NM /Q", "yBACK.DAT\n");
  EXPECT_EQ(clean.code, 3) << clean.err;
  EXPECT_EQ(clean.err.find("is read-only"), std::string::npos) << "asked for, so not announced";
  EXPECT_NE(clean.err.find("Abort : Error writing physical sector 0.\n"), std::string::npos)
      << clean.err;
  EXPECT_TRUE(e2e::ReadText(dir_ / "disk.img") == image) << "the disk is untouched";
  EXPECT_TRUE(fs::exists(dir_ / "BACK.DAT")) << "the backup on drive A: is no disk";

  // The CMOS image is not written either.
  ASSERT_EQ(Program("zendrel", "--disk disk.img --cmos cmos.bin /NM /Q /B=CMOS.DAT /A").code, 1);
  Put("cmos.bin", std::string(128, '\x7F'));
  const std::string cmos = e2e::ReadText(dir_ / "cmos.bin");
  const Outcome restore =
      Program("zendrel", "--read-only --disk disk.img --cmos cmos.bin /NM /Q /R=CMOS.DAT /C", "y");
  EXPECT_EQ(e2e::ReadText(dir_ / "cmos.bin"), cmos);
  EXPECT_NE(restore.err.find("\nzendrel: CMOS image cmos.bin is read-only: CMOS writes are not "
                             "saved\n"),
            std::string::npos)
      << restore.err;
}

TEST_F(HostLayer, ReadmeRecipeMakesADiskBothProgramsAccept) {
  for (int cylinders : {5, 130}) {
    SCOPED_TRACE(cylinders);
    fs::remove(dir_ / "disk.img");
    DosDisk("disk.img", cylinders);
    const Outcome r = Program("zendrel", "--disk disk.img /NM /Q", "n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Partition table DATA on sector zero is VALID, it need not be "
                         "replaced.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("zendrel:"), std::string::npos) << "nothing for the host to add";
  }
  // Its partition is drive C: with the files mtools put there.
  Put("HELLO.COM", std::string(300, '\x90'));
  e2e::Shell("cd " + dir_.string() + " && mcopy -i disk.img@@32256 HELLO.COM ::/");
  const Outcome list = Program("krovis", "--disk disk.img /D=C /WATSON", "");
  EXPECT_NE(e2e::ReadText(dir_ / "files.krl").find("C:\\HELLO.COM"), std::string::npos)
      << list.err << list.out;
}

// The screen from the given line on, to its end.
std::string From(const std::string& screen, const std::string& first) {
  const size_t at = screen.find(first);
  return at == std::string::npos ? "(no \"" + first + "\" in)\n" + screen : screen.substr(at);
}

TEST_F(HostLayer, BareRunNamesTheDiskOption) {
  const Outcome r = Program("zendrel", "");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "\nZENDREL 2.0 Partition sector repair - (C) The Zendrel developers\n\n"
            "Abort : Cannot find disk \"128\".\n\n"
            "zendrel: no hard disk given: name its image file or device with --disk FILE\n");
  DosDisk("disk.img");
  const Outcome second = Program("zendrel", "--disk disk.img /NM /Q 129");
  EXPECT_EQ(second.code, 2);
  EXPECT_EQ(second.err,
            "Abort : Cannot find disk \"129\".\n\n"
            "zendrel: BIOS disk 81h is not given: the first --disk is 80h, the second 81h, and so "
            "on\n");
}

// Disks made the way sfdisk and mkfs.fat make them today: each refusal
// keeps the program's own lines and the host adds what it sees.
TEST_F(HostLayer, RefusedDiskGetsTheHostsReasons) {
  const std::string sixtyFour = std::to_string(64 << 20);
  const std::string fiveCylinders = std::to_string(5 * 255 * 63 * 512);
  const std::string wholeCylinders = std::to_string(5 * 255 * 63 - 63);
  struct Case {
    const char* name;
    std::vector<std::string> make;  // run in the test directory on disk.img
    const char* from;               // the first line compared
    std::string expected;
  };
  const Case cases[] = {
      {"sfdisk and mkfs.fat defaults",
       {"truncate -s " + sixtyFour + " disk.img", "echo type=6 | sfdisk disk.img",
        "mkfs.fat --offset=2048 disk.img 64512"},
       "Abort",
       "Abort : No valid partition or boot sectors found, no changes made.\n"
       "        Please check disk configuration.\n\n"
       "zendrel: partition 1 of disk.img starts at sector 2048, not on a track boundary, and "
       "ends past the last whole cylinder: use sfdisk start=63, size=128457\n"
       "zendrel: the boot sector of partition 1 of disk.img gives 8 heads, 32 sectors per "
       "track, 0 hidden sectors; the disk has 255, 63 and the partition starts at 2048: format "
       "it with mformat -i disk.img@@1048576 -T 129024 -h 255 -s 63 -H 2048 ::\n"},
      {"mkfs.fat defaults on a partition at sector 63",
       {"truncate -s " + fiveCylinders + " disk.img",
        "echo start=63,size=" + wholeCylinders + ",type=6 | sfdisk disk.img",
        "mkfs.fat -F 16 --offset=63 disk.img 40131"},
       "Abort",
       "Abort : Cannot determine Initial Boot sector.\n"
       "zendrel: the boot sector of partition 1 of disk.img gives 8 heads, 32 sectors per "
       "track, 0 hidden sectors; the disk has 255, 63 and the partition starts at 63: format it "
       "with mformat -i disk.img@@32256 -T 80262 -h 255 -s 63 -H 63 ::\n"},
      {"mkfs.fat with the geometry, but its own FAT size",
       {"truncate -s " + fiveCylinders + " disk.img",
        "echo start=63,size=" + wholeCylinders + ",type=6,bootable | sfdisk disk.img",
        "mkfs.fat -F 16 -g 255/63 -h 63 --offset=63 disk.img 40131"},
       "No valid",
       "No valid partition DATA found on sector zero.\n"
       "Alternative partition DATA not found, no changes made.\n\n"
       "zendrel: partition 1 of disk.img is not laid out as DOS FORMAT lays it out (mkfs.fat "
       "sizes the FAT otherwise): format it with mformat -i disk.img@@32256 -T 80262 -h 255 -s "
       "63 -H 63 ::\n"},
      {"FAT32 partition",
       {"truncate -s " + sixtyFour + " disk.img", "echo type=c | sfdisk disk.img",
        "mkfs.fat -F 32 --offset=2048 disk.img 64512"},
       "Abort",
       "Abort : No valid partition or boot sectors found, no changes made.\n"
       "        Please check disk configuration.\n\n"
       "zendrel: partition 1 of disk.img has type 0Ch (FAT32 LBA), which DOS cannot read: use "
       "type 6 and a FAT16 volume (see man zendrel)\n"
       "zendrel: partition 1 of disk.img starts at sector 2048, not on a track boundary, and "
       "ends past the last whole cylinder: use sfdisk start=63, size=128457\n"},
      {"GPT",
       {"truncate -s " + sixtyFour + " disk.img",
        "printf 'label: gpt\\ntype=uefi\\n' | sfdisk disk.img"},
       "Abort",
       "Abort : No valid partition or boot sectors found, no changes made.\n"
       "        Please check disk configuration.\n\n"
       "zendrel: disk.img has a GPT partition table (type EEh), which DOS cannot read: make a "
       "DOS one with sfdisk --label dos (see man zendrel)\n"},
      {"no partition table",
       {"truncate -s " + sixtyFour + " disk.img", "mkfs.fat disk.img"},
       "Abort",
       "Abort : No valid partition or boot sectors found, no changes made.\n"
       "        Please check disk configuration.\n\n"
       "zendrel: disk.img has no partition table: a hard disk image starts with one; make it "
       "with sfdisk (start=63, type=6, see man zendrel)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "disk.img");
    for (const std::string& command : c.make) e2e::Shell("cd " + dir_.string() + " && " + command);
    const std::string before = e2e::ReadText(dir_ / "disk.img");
    const Outcome r = Program("zendrel", "--disk disk.img /NM /Q", "y");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(From(r.err, c.from), c.expected);
    EXPECT_TRUE(e2e::ReadText(dir_ / "disk.img") == before) << "nothing written";
  }
}

}  // namespace

// libnbd is loaded only for an image that needs it: neither program names it
// among the libraries loaded at start, yet a qcow2 image opens.
TEST(HostLibraries, LibnbdIsLoadedOnlyForServedImages) {
  for (const char* program : {"zendrel", "krovis"}) {
    const e2e::Result ldd = e2e::Run(std::string("ldd " TEST_BINARY_DIR "/") + program);
    ASSERT_EQ(ldd.code, 0) << ldd.err;
    EXPECT_EQ(ldd.out.find("libnbd"), std::string::npos) << program << "\n" << ldd.out;
  }
  if (std::system("command -v qemu-img >/dev/null && command -v qemu-nbd >/dev/null") != 0)
    GTEST_SKIP() << "qemu-img or qemu-nbd is not installed";
  e2e::TempDir temp{"host-libraries"};
  const fs::path raw = temp.path() / "disk.img", qcow2 = temp.path() / "disk.qcow2";
  e2e::Truncate(raw, 5 * 16 * 63 * 512);
  e2e::Shell("qemu-img convert -f raw -O qcow2 " + raw.string() + " " + qcow2.string());
  const e2e::Result run =
      e2e::Run(TEST_BINARY_DIR "/zendrel --disk " + qcow2.string() + " /NM /D", temp.path(), "n");
  // The empty disk read through the server: its sector 0 holds no signature.
  EXPECT_NE(run.err.find("No Boot Signature on physical sector 0."), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("cannot be loaded"), std::string::npos) << run.err;
}
