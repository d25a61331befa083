// What the host layer adds to the two programs for their Linux users, run as
// the built programs: the short help and version options, the read-only
// disks, and the host's explanations when zendrel refuses a disk.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace fs = std::filesystem;

namespace {

using Outcome = e2e::Result;

// Gives each test its own temporary directory and runs the built programs inside it, so relative
// names on a command line, such as disk.img, mean files there. The tests put images in place, run
// a program with its answers on standard input, then compare exit code, output and the files left
// behind.
class HostLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    // mkdtemp makes the directory for its owner alone. Mode 0755 lets the unprivileged user of an
    // asUser run enter it and read the images, though not create files in it.
    fs::permissions(dir_, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
  }

  // Runs the program in the test directory with the text on standard input;
  // `asUser` runs it as an ordinary user when the tests run as root (who may
  // write any file).
  Outcome Program(const std::string& program, const std::string& arguments,
                  const std::string& input = "", bool asUser = false) {
    std::string prefix;
    // Root passes file permission checks, so a read-only mode would not stop its writes. When the
    // tests already run as an ordinary user, no prefix is needed.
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
    // A failed assertion leaves only this helper, not the test that called it; the test then goes
    // on without its disk.
    ASSERT_NE(mark, std::string::npos);
    const size_t start = readme.find('\n', readme.find("```sh", mark)) + 1;
    std::string recipe = readme.substr(start, readme.find("```\n", start) - start);
    const std::string given = "cylinders=5\n";
    // Checked first because replace at npos would throw and end the test without showing the
    // recipe.
    ASSERT_NE(recipe.find(given), std::string::npos) << recipe;
    recipe.replace(recipe.find(given), given.size(),
                   "cylinders=" + std::to_string(cylinders) + "\n");
    Put("recipe.sh", recipe);
    // With -e the script stops at its first failing command, and the exit status makes Shell
    // report it.
    e2e::Shell("cd " + dir_.string() + " && bash -e recipe.sh");
    if (name != "disk.img") fs::rename(dir_ / "disk.img", dir_ / name);
  }

  e2e::TempDir temp_{"host-layer"};
  fs::path dir_;
};

TEST_F(HostLayer, ShortHelpAndVersionBeforeAnyProgramParameter) {
  for (const char* program : {"zendrel", "krovis"}) {
    SCOPED_TRACE(program);
    // The long option's text is the reference for the short forms below. It must be right before
    // they are compared with it, hence the assertions that end the test.
    const Outcome help = Program(program, "--help");
    ASSERT_EQ(help.code, 0);
    ASSERT_EQ(help.out.rfind(std::string("Usage: ") + program + " [host options]", 0), 0u);
    // none.img is never created, yet the run must succeed without a word on standard error: help
    // is answered before a missing disk can matter.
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
  // Run as an ordinary user, since for root the read-only modes set above would not make the
  // images unwritable.
  const Outcome r =
      Program("zendrel", "--disk disk.img --floppy ./floppy.img /NM /Q /D", "n", true);
  EXPECT_EQ(r.code, 0) << r.err;
  // Searching backwards from position 0 makes this a "starts with" test: the notices must come
  // before the program's own first line, each naming the image just as the command line gave it,
  // "./" included.
  EXPECT_EQ(r.err.rfind("zendrel: disk.img is read-only: writes to BIOS disk 80h will fail\n"
                        "zendrel: ./floppy.img is read-only: writes to BIOS disk 00h will fail\n"
                        "Analysing disk ...",
                        0),
            0u)
      << r.err;
  // The two notices take 66 and 70 characters, 136 together, so a search from 150 starts past both
  // and finds only a repetition.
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
    // Starts from no file, so nothing of the 5-cylinder image can remain in the 130-cylinder one.
    fs::remove(dir_ / "disk.img");
    DosDisk("disk.img", cylinders);
    const Outcome r = Program("zendrel", "--disk disk.img /NM /Q", "n");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Partition table DATA on sector zero is VALID, it need not be "
                         "replaced.\n"),
              std::string::npos)
        << r.err;
    // The host's own lines start with this prefix, which tells them from the program's messages.
    EXPECT_EQ(r.err.find("zendrel:"), std::string::npos) << "nothing for the host to add";
  }
  // Its partition is drive C: with the files mtools put there.
  Put("HELLO.COM", std::string(300, '\x90'));
  // The volume starts at sector 63, and 63 * 512 = 32256 is its byte offset for mtools. The image
  // is the one left by the last round, with 130 cylinders.
  e2e::Shell("cd " + dir_.string() + " && mcopy -i disk.img@@32256 HELLO.COM ::/");
  const Outcome list = Program("krovis", "--disk disk.img /D=C /WATSON", "");
  EXPECT_NE(e2e::ReadText(dir_ / "files.krl").find("C:\\HELLO.COM"), std::string::npos)
      << list.err << list.out;
}

// The screen from the given line on, to its end.
std::string From(const std::string& screen, const std::string& first) {
  // When the line is missing, the whole screen comes back under a note, so the comparison fails
  // and its message shows what was printed instead.
  const size_t at = screen.find(first);
  return at == std::string::npos ? "(no \"" + first + "\" in)\n" + screen : screen.substr(at);
}

TEST_F(HostLayer, BareRunNamesTheDiskOption) {
  // With no parameter the program looks for disk 128, which is 80h, the first hard disk. The whole
  // text is compared, so the host's hint must follow the program's own lines.
  const Outcome r = Program("zendrel", "");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "\nZENDREL 2.0 Partition sector repair - (C) The Zendrel developers\n\n"
            "Abort : Cannot find disk \"128\".\n\n"
            "zendrel: no hard disk given: name its image file or device with --disk FILE\n");
  DosDisk("disk.img");
  // 129 is 81h, the second hard disk, while only one --disk is given.
  const Outcome second = Program("zendrel", "--disk disk.img /NM /Q 129");
  EXPECT_EQ(second.code, 2);
  EXPECT_EQ(second.err,
            "Abort : Cannot find disk \"129\".\n\n"
            "zendrel: BIOS disk 81h is not given: the first --disk is 80h, the second 81h, and so "
            "on\n");
}

// The manual's loop that cleans a folder of images runs as the page prints
// it, and prints each image's line from its account.
TEST_F(HostLayer, ManualsFolderLoopRunsAsPrinted) {
  const Outcome page = e2e::Run("mandoc -Tascii " TEST_SOURCE_DIR "/man/zendrel.1");
  ASSERT_EQ(page.code, 0) << page.err;
  std::string text;  // what shows: a bold or underlined letter is the letter
  for (size_t i = 0; i < page.out.size(); ++i) {
    if (i + 1 < page.out.size() && page.out[i + 1] == '\b')
      ++i;
    else
      text += page.out[i];
  }
  const size_t start = text.find("for d in images/*.img; do\n");
  ASSERT_NE(start, std::string::npos) << text;
  const size_t end = text.find("done\n", start);
  ASSERT_NE(end, std::string::npos);
  Put("loop.sh", text.substr(start, end + 5 - start));
  fs::create_directories(dir_ / "images");
  DosDisk("images/one.img");
  const Outcome r = e2e::Run("PATH='" TEST_BINARY_DIR "':$PATH bash loop.sh", dir_);
  EXPECT_EQ(r.out, "images/one.img: keep backup true written 1 exit 1\n") << r.err;
}

// Standard output ends its lines as Linux tools read them: grep finds a line
// by its end, read gets no CR. The DOS files the runs write keep CR LF.
TEST_F(HostLayer, StandardOutputLinesEndInLfForTheHostsTools) {
  fs::create_directories(dir_ / "tree" / "DOS");
  Put("tree/COMMAND.COM", std::string(3000, 'M'));
  Put("tree/DOS/EDIT.EXE", std::string(5000, 'Z'));
  const std::string krovis = "--drive C=tree /D=C /NOPART /NOBOOT /X=KEYWORD1 ";
  ASSERT_EQ(Program("krovis", krovis + "FILELIST").code, 0);
  ASSERT_EQ(Program("krovis", krovis + "MAKESIGN").code, 0);
  Put("tree/DOS/EDIT.EXE", std::string(5000, 'Y'));
  const Outcome changed = e2e::Run(
      TEST_BINARY_DIR "/krovis " + krovis + "CHECKSIGN | grep 'EDIT.EXE has been changed !!!$'",
      dir_);
  EXPECT_EQ(changed.code, 0) << changed.out << changed.err;
  EXPECT_EQ(changed.out, "C:\\DOS\\EDIT.EXE has been changed !!!\n");
  const Outcome read = e2e::Run(TEST_BINARY_DIR "/krovis " + krovis +
                                    "CHECKSIGN | while read -r line; do "
                                    "[ \"$line\" = 'C:\\COMMAND.COM is ok.' ] && echo found; done",
                                dir_);
  EXPECT_EQ(read.out, "found\n") << read.err;
  EXPECT_EQ(e2e::ReadText(dir_ / "files.krl"), "C:\\COMMAND.COM\r\nC:\\DOS\\EDIT.EXE\r\n");

  DosDisk("disk.img");
  const Outcome report =
      e2e::Run(TEST_BINARY_DIR
               "/zendrel --disk disk.img /NM /D | grep -c 'Boot found at 63, type 6, "
               "Max-LSN = [0-9]*$'",
               dir_, "n");
  EXPECT_EQ(report.out, "1\n") << report.err;
  const Outcome plain = Program("zendrel", "--disk disk.img /NM /D", "n");
  EXPECT_EQ(plain.out.find('\r'), std::string::npos) << plain.out;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos) << plain.err;
}

// An image as drive A:, where the file list goes, can only be read: the run
// that writes there fails as DOS would, and the host says why and what to
// do. The letter it offers is one the generation takes without /D= (it
// leaves A: and B: out), after the letters of the --disk's partitions.
TEST_F(HostLayer, ImageAsDriveAIsToldReadOnly) {
  e2e::Shell("cd '" + dir_.string() + "' && mformat -C -f 1440 -i fl.img :: && " +
             "echo code > A.EXE && MTOOLS_SKIP_CHECK=1 mcopy -i fl.img A.EXE ::/");
  const Outcome list = Program("krovis", "--drive A=fl.img /D=A FILELIST");
  EXPECT_EQ(list.code, 150);
  EXPECT_NE(list.out.find("I/O error 150 creating the file list files.krl"), std::string::npos)
      << list.out;
  EXPECT_EQ(list.err,
            "krovis: A: is the image fl.img, which DOS programs may only read, yet the file list "
            "and the fingerprint file go to A: unless /FL= and /FS= name another drive: writing "
            "them there fails with I/O error 150; give the image another letter (--drive "
            "C=fl.img) or name those files on a writable drive\n");
  const Outcome fixed = Program("krovis", "--drive C=fl.img /D=C /NOPART FILELIST");
  EXPECT_EQ(fixed.code, 0) << fixed.out;
  EXPECT_EQ(fixed.err, "");
  EXPECT_EQ(e2e::ReadText(dir_ / "files.krl"), "BOOT C\r\nC:\\A.EXE\r\n");
  const Outcome generated = Program("krovis", "--drive C=fl.img MAKESIGN /X=MYKEYWORD");
  EXPECT_EQ(generated.code, 0) << generated.out;
  EXPECT_NE(e2e::ReadText(dir_ / "fingerp.krf").find("C:\\A.EXE "), std::string::npos);

  const int sectors = 5 * 255 * 63;
  e2e::Shell(
      "cd '" + dir_.string() + "' && truncate -s " + std::to_string(sectors * 512) +
      " disk.img && echo start=63,type=6 | sfdisk disk.img && mformat -i disk.img@@32256 -T " +
      std::to_string(sectors - 63) + " -h 255 -s 63 -H 63 ::");
  const Outcome withDisk = Program("krovis", "--disk disk.img --drive A=fl.img /D=A FILELIST");
  EXPECT_NE(withDisk.err.find("(--drive D=fl.img)"), std::string::npos) << withDisk.err;
}

// The hint lines of a run's standard error.
std::vector<std::string> HintLines(const std::string& err) {
  std::vector<std::string> hints;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    // (The line that names a format found from the image's bytes is no hint.)
    if (line.rfind("zendrel: ", 0) == 0 &&
        line.find(" the format its first bytes show") == line.npos)
      hints.push_back(line.substr(9));
  return hints;
}

// Disks made the way sfdisk, mkfs.fat and mformat make them today, and disks
// that are sound or that zendrel can repair, seen under a geometry in doubt:
// each refusal keeps the program's own lines and the host adds what it sees,
// never a command that writes to the disk. The commands a hint gives are run
// on a copy of the disk, which stays as it was.
TEST_F(HostLayer, RefusedDiskGetsTheHostsReasons) {
  const std::string sixtyFour = std::to_string(64 << 20);
  const std::string fiveCylinders = std::to_string(5 * 255 * 63 * 512);
  const std::string wholeCylinders = std::to_string(5 * 255 * 63 - 63);
  const std::string newImage =
      "zendrel: only a new image would do: make one as man zendrel shows (DISK IMAGES) and copy "
      "the files over";
  const std::string copyAt63 = newImage + " (mcopy -s -i disk.img@@32256 :: DIR reads them out)";
  // The README's recipe for a disk both programs accept.
  const std::vector<std::string> recipe = {
      "truncate -s " + fiveCylinders + " disk.img",
      "echo start=63,size=" + wholeCylinders + ",type=6,bootable | sfdisk disk.img",
      "mformat -i disk.img@@32256 -T " + wholeCylinders + " -h 255 -s 63 -H 63 ::"};
  const std::string zeroAddresses =
      "printf '\\0\\0\\0\\6\\0\\0\\0' | dd of=disk.img bs=1 seek=447 conv=notrunc";
  // The demo's disk: made by sfdisk and mkfs.fat for 255 heads, then its
  // partition sector moved to sector 6 and sector 0 given foreign code and
  // an empty table.
  const std::vector<std::string> infected = {
      "truncate -s " + fiveCylinders + " disk.img",
      "echo start=63,size=" + wholeCylinders + ",type=6,bootable | sfdisk disk.img",
      "mkfs.fat -F 16 -s 8 -h 63 -g 255/63 --offset=63 disk.img 40131",
      "dd if=disk.img of=disk.img bs=512 count=1 seek=6 conv=notrunc",
      "{ printf %0446d 0; head -c 64 /dev/zero; printf '\\125\\252'; } | "
      "dd of=disk.img bs=512 count=1 iflag=fullblock conv=notrunc"};
  const std::string repairs =
      "No valid partition DATA found on sector zero.\n"
      "Replacing executable CODE and using partition DATA found at sector 6.\n\n"
      "A backup of the existing partition and boot sector will be made.\n"
      "The partition sector will then be cleaned.\n"
      "Do you wish to proceed ? (y/n) [No]\n\n";
  const std::string noValid =
      "Abort : No valid partition or boot sectors found, no changes made.\n"
      "        Please check disk configuration.\n\n";
  const std::string noAlternative =
      "No valid partition DATA found on sector zero.\n"
      "Alternative partition DATA not found, no changes made.\n\n";
  const std::string volumeAtZero =
      "zendrel: disk.img holds a FAT volume at sector 0 (a diskette or an unpartitioned image): "
      "it has no partition sector to repair; krovis reads it with --drive C=disk.img\n";
  const std::string try255 =
      "zendrel: try --geometry 5/255/63: the boot sector at sector 63 gives 255 heads, 63 "
      "sectors\n";
  struct Case {
    const char* name;
    std::vector<std::string> make;  // run in the test directory on disk.img
    std::string options;            // zendrel's host options after --disk disk.img
    const char* from;               // the first line compared
    std::string expected;
  };
  // A file in the volume at that sector, for the hint's mcopy to read out.
  auto put = [](int sector) {
    return "echo hello > hello.txt && mcopy -i disk.img@@" + std::to_string(sector * 512) +
           " hello.txt ::/HELLO.TXT";
  };
  auto with = [](std::vector<std::string> v, const std::string& more) {
    v.push_back(more);
    return v;
  };
  const Case cases[] = {
      {"sfdisk and mkfs.fat defaults",
       {"truncate -s " + sixtyFour + " disk.img", "echo type=6 | sfdisk disk.img",
        "mkfs.fat --offset=2048 disk.img 64512", put(2048)},
       "",
       "Abort",
       noValid +
           "zendrel: partition 1 of disk.img starts at sector 2048, not on a track boundary, and "
           "ends past the last whole cylinder\n"
           "zendrel: the boot sector of partition 1 of disk.img gives 8 heads, 32 sectors per "
           "track, 0 hidden sectors; the disk has 255, 63 and the partition starts at 2048\n" +
           newImage + " (mcopy -s -i disk.img@@1048576 :: DIR reads them out)\n"},
      {"sfdisk and mkfs.fat defaults in a qcow2 image",
       {"truncate -s " + sixtyFour + " disk.img", "echo type=6 | sfdisk disk.img",
        "mkfs.fat --offset=2048 disk.img 64512", put(2048),
        "qemu-img convert -O qcow2 disk.img d.qcow2 && mv d.qcow2 disk.img"},
       "",
       "Abort",
       noValid +
           "zendrel: partition 1 of disk.img starts at sector 2048, not on a track boundary, and "
           "ends past the last whole cylinder\n"
           "zendrel: the boot sector of partition 1 of disk.img gives 8 heads, 32 sectors per "
           "track, 0 hidden sectors; the disk has 255, 63 and the partition starts at 2048\n" +
           newImage +
           " (qemu-img convert -f qcow2 -O raw disk.img disk.img.raw, then mcopy -s -i "
           "disk.img.raw@@1048576 :: DIR reads them out)\n"},
      {"mkfs.fat defaults on a partition at sector 63",
       {"truncate -s " + fiveCylinders + " disk.img",
        "echo start=63,size=" + wholeCylinders + ",type=6 | sfdisk disk.img",
        "mkfs.fat -F 16 --offset=63 disk.img 40131", put(63)},
       "",
       "Abort",
       "Abort : Cannot determine Initial Boot sector.\n"
       "zendrel: the boot sector of partition 1 of disk.img gives 8 heads, 32 sectors per "
       "track, 0 hidden sectors; the disk has 255, 63 and the partition starts at 63\n" +
           copyAt63 + "\n"},
      {"mkfs.fat with the geometry, but its own FAT size",
       {"truncate -s " + fiveCylinders + " disk.img",
        "echo start=63,size=" + wholeCylinders + ",type=6,bootable | sfdisk disk.img",
        "mkfs.fat -F 16 -g 255/63 -h 63 --offset=63 disk.img 40131", put(63)},
       "",
       "No valid",
       noAlternative +
           "zendrel: partition 1 of disk.img is not laid out as DOS FORMAT lays it out (mkfs.fat "
           "sizes the FAT otherwise)\n" +
           copyAt63 + "\n"},
      {"FAT32 partition",
       {"truncate -s " + sixtyFour + " disk.img", "echo type=c | sfdisk disk.img",
        "mkfs.fat -F 32 --offset=2048 disk.img 64512", put(2048)},
       "",
       "Abort",
       noValid +
           "zendrel: partition 1 of disk.img has type 0Ch (FAT32 LBA), which DOS cannot read\n"
           "zendrel: partition 1 of disk.img starts at sector 2048, not on a track boundary, and "
           "ends past the last whole cylinder\n" +
           newImage + " (mcopy -s -i disk.img@@1048576 :: DIR reads them out)\n"},
      {"GPT",
       {"truncate -s " + sixtyFour + " disk.img",
        "printf 'label: gpt\\ntype=uefi\\n' | sfdisk disk.img"},
       "",
       "Abort",
       noValid + "zendrel: disk.img has a GPT partition table (type EEh), which DOS cannot read: " +
           newImage.substr(9) + "\n"},
      {"an unpartitioned FAT volume (mkfs.fat -C)",
       {"mkfs.fat -C disk.img 65536"},
       "",
       "No valid",
       noAlternative + volumeAtZero},
      {"a diskette image made by mformat",
       {"mformat -C -f 1440 -i disk.img ::"},
       "",
       "No valid",
       noAlternative + volumeAtZero},
      {"a sound disk under a wrong --geometry", recipe, "--geometry 10/128/63", "Abort",
       noValid + try255},
      {"a sound disk under the default's heads and sectors", recipe, "--geometry 5/16/63", "Abort",
       noValid + try255},
      {"zero addresses in the table", with(with(recipe, zeroAddresses), put(63)), "", "No valid",
       noAlternative +
           "zendrel: the partition table of disk.img gives partition 1 no cylinder, head and "
           "sector "
           "addresses (all zero), which DOS needs\n" +
           copyAt63 + "\n"},
      {"zero addresses under the default's heads and sectors", with(recipe, zeroAddresses),
       "--geometry 5/16/63", "Abort", noValid + try255},
      {"the demo's infected disk", infected, "", "No valid", repairs},
      {"the demo's infected disk as a VHD",
       with(infected, "qemu-img convert -O vpc disk.img d.vhd && mv d.vhd disk.img"), "",
       "No valid", repairs},
      {"the demo's infected disk under a wrong --geometry", infected, "--geometry 5/16/63", "Abort",
       noValid + try255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "disk.img");
    for (const std::string& command : c.make) e2e::Shell("cd " + dir_.string() + " && " + command);
    const std::string before = e2e::ReadText(dir_ / "disk.img");
    const Outcome r = Program("zendrel", "--disk disk.img " + c.options + " /NM /Q", "n");
    const std::vector<std::string> hints = HintLines(r.err);
    EXPECT_EQ(r.code, hints.empty() ? 0 : 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(From(r.err, c.from), c.expected);
    EXPECT_TRUE(e2e::ReadText(dir_ / "disk.img") == before) << "nothing written";
    // What each hint tells to run, run on a copy as the user would run it.
    for (const std::string& hint : hints) {
      for (const char* writer : {"sfdisk", "mformat", "mkfs.fat -", "fdisk", "dd ", "format it"})
        EXPECT_EQ(hint.find(writer), std::string::npos) << hint;
      std::string command;
      const size_t geometry = hint.find("try --geometry ");
      const size_t mcopy = hint.find("(mcopy ");
      const size_t convert = hint.find("(qemu-img convert ");
      if (geometry != std::string::npos) {
        command = TEST_BINARY_DIR "/zendrel --disk copy.img " +
                  hint.substr(geometry + 4, hint.find(':', geometry) - geometry - 4) + " /NM /Q";
      } else if (convert != std::string::npos) {
        command = e2e::Replace(
            e2e::Replace(
                e2e::Replace(hint.substr(convert + 1, hint.find(" reads", convert) - convert - 1),
                             "disk.img", "copy.img"),
                ", then ", " && "),
            "DIR", "out");
        command = "rm -rf out copy.img.raw && mkdir out && " + command +
                  " && cmp out/HELLO.TXT hello.txt";
      } else if (mcopy != std::string::npos) {
        command = e2e::Replace(
            e2e::Replace(hint.substr(mcopy + 1, hint.find(" reads", mcopy) - mcopy - 1), "disk.img",
                         "copy.img"),
            "DIR", "out");
        command = "rm -rf out && mkdir out && " + command + " && cmp out/HELLO.TXT hello.txt";
      } else if (hint.find("--drive C=disk.img") != std::string::npos) {
        command = TEST_BINARY_DIR "/krovis --drive C=copy.img /D=C /NOPART /NOBOOT FILELIST";
      } else {
        continue;
      }
      fs::remove(dir_ / "copy.img");
      fs::copy_file(dir_ / "disk.img", dir_ / "copy.img");
      const Outcome followed = e2e::Run(command, dir_, "n");
      if (geometry != std::string::npos) {
        // Under the geometry the disk states, nothing more to try.
        EXPECT_EQ(followed.err.find("try --geometry"), std::string::npos) << followed.err;
      } else {
        EXPECT_EQ(followed.code, 0) << command << "\n" << followed.err;
      }
      EXPECT_TRUE(e2e::ReadText(dir_ / "copy.img") == before) << command << " wrote the copy";
    }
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
