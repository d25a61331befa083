// Krovis as a user runs it on the host: a DOS tree in a host directory as
// drive C:, the program's own files in the current directory (A:), three
// runs (list, generate, verify), then changes and a fourth run; the system
// areas from a disk image made by sfdisk and mkfs.fat.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using e2e::Capture;
using e2e::ReadText;
using e2e::Result;

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The rotating fingerprint of the data under an upper-case keyword.
std::string Rotating(const std::string& data, const std::string& keyword) {
  uint32_t v = 0;
  size_t k = 0;
  for (unsigned char b : data) {
    v = ((v << 1) & 0xFFFFFF) | ((v >> 23) & 1);
    v ^= b ^ static_cast<unsigned char>(keyword[k]);
    k = (k + 1) % keyword.size();
  }
  char text[8];
  std::snprintf(text, sizeof text, "%06X", v);
  return text;
}

class KrovisOnHostTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/krovis-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    tree_ = dir_ / "c";
    work_ = dir_ / "work";
    fs::create_directories(work_);
    WriteText(tree_ / "COMMAND.COM", "command interpreter bytes");
    WriteText(tree_ / "AUTOEXEC.BAT", "@echo off\r\n");
    WriteText(tree_ / "CONFIG.SYS", "files=30\r\n");
    WriteText(tree_ / "DOS" / "FORMAT.COM", std::string(10000, 'f'));
    WriteText(tree_ / "DOS" / "EDIT.EXE", "the editor");
    WriteText(tree_ / "DOS" / "HIMEM.SYS", "himem");
    WriteText(tree_ / "DOS" / "README.TXT", "read me");
    WriteText(tree_ / "GAMES" / "SPACE.OVL", "overlay");
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Krovis(const std::string& args, const std::string& host = "") {
    return Capture("cd '" + work_.string() + "' && " TEST_BINARY_DIR "/krovis --drive C='" +
                   tree_.string() + "' " + host + " " + args);
  }
  std::string Work(const std::string& name) { return ReadText(work_ / name); }

  fs::path dir_, tree_, work_;
};

TEST_F(KrovisOnHostTree, ListGenerateVerifyThenChanges) {
  const std::string args = "/D=C /X=secretkey";
  Result list = Krovis(args);
  ASSERT_EQ(list.code, 0) << list.out;
  // The host directory lists in name order.
  EXPECT_EQ(Work("files.krl"),
            "PARTITION 1\r\nBOOT C\r\n"
            "C:\\COMMAND.COM\r\n"
            "C:\\DOS\\EDIT.EXE\r\nC:\\DOS\\FORMAT.COM\r\nC:\\DOS\\HIMEM.SYS\r\n"
            "C:\\GAMES\\SPACE.OVL\r\n");
  EXPECT_NE(list.out.find("3 files were not executable.\r\n5 executable files were found.\r\n"),
            std::string::npos)
      << list.out;

  Result generate = Krovis(args);
  ASSERT_EQ(generate.code, 0) << generate.out;
  const std::string kw = "SECRETKEY";
  // Without a disk the two system areas cannot be read; their records hold
  // the unreadable value.
  EXPECT_EQ(Work("fingerp.krf"),
            "PARTITION 1 000000\r\nBOOT C 000000\r\n"
            "C:\\COMMAND.COM " +
                Rotating("command interpreter bytes", kw) +
                "\r\n"
                "C:\\DOS\\EDIT.EXE " +
                Rotating("the editor", kw) +
                "\r\n"
                "C:\\DOS\\FORMAT.COM " +
                Rotating(std::string(10000, 'f'), kw) +
                "\r\n"
                "C:\\DOS\\HIMEM.SYS " +
                Rotating("himem", kw) +
                "\r\n"
                "C:\\GAMES\\SPACE.OVL " +
                Rotating("overlay", kw) + "\r\n");
  EXPECT_NE(generate.out.find("Fingerprints have been calculated.\r\n"), std::string::npos);

  Result verify = Krovis(args + " /REPORT=REPORT.TXT");
  EXPECT_EQ(verify.code, 0) << verify.out;
  EXPECT_NE(verify.out.find("C:\\COMMAND.COM is ok.\r\nC:\\DOS\\EDIT.EXE is ok.\r\n"
                            "C:\\DOS\\FORMAT.COM is ok.\r\nC:\\DOS\\HIMEM.SYS is ok.\r\n"
                            "C:\\GAMES\\SPACE.OVL is ok.\r\n"
                            "All executables are unchanged - no problems found.\r\n"),
            std::string::npos)
      << verify.out;

  // A virus at work: one file changed, one deleted, a companion COM beside
  // an EXE, and a new file that no record names.
  WriteText(tree_ / "COMMAND.COM", "command interpreter bytes plus a virus");
  fs::remove(tree_ / "GAMES" / "SPACE.OVL");
  WriteText(tree_ / "DOS" / "EDIT.COM", "companion");
  WriteText(tree_ / "NEW.EXE", "new");
  Result after = Krovis(args + " /BADLIST=BAD.LST /REPORT=REPORT.TXT");
  EXPECT_EQ(after.code, 2) << after.out;
  const std::string lines =
      "The partition sector cannot be read.\r\n"
      "PARTITION 1 is ok.\r\n"
      "The partition sector cannot be read.\r\n"
      "BOOT C is ok.\r\n"
      "C:\\COMMAND.COM has been changed !!!\r\n"
      "Companion virus? There is a COM file in addition to the old EXE file!!!\r\n"
      "C:\\DOS\\EDIT.EXE is ok.\r\n"
      "C:\\DOS\\FORMAT.COM is ok.\r\n"
      "C:\\DOS\\HIMEM.SYS is ok.\r\n"
      "C:\\GAMES\\SPACE.OVL has been deleted.\r\n"
      "Executable code has been changed on this disk.\r\n";
  EXPECT_NE(after.out.find(lines), std::string::npos) << after.out;
  EXPECT_EQ(Work("REPORT.TXT"), "Verifying fingerprints:\r\n" + lines);
  EXPECT_EQ(Work("BAD.LST"), "C:\\COMMAND.COM\r\nC:\\GAMES\\SPACE.OVLhas been deleted.\r\n");
}

TEST_F(KrovisOnHostTree, HostHazardsNeverHurtARun) {
  // A link back up the tree, a FIFO with an executable's name, a long name
  // with blanks, a very deep path and an empty directory.
  fs::create_directory_symlink("..", tree_ / "DOS" / "LOOP");
  ASSERT_EQ(mkfifo((tree_ / "PIPE.COM").c_str(), 0644), 0);
  WriteText(tree_ / "My Long Program Name.exe", "long named");
  fs::path deep = tree_;
  for (int i = 0; i < 30; ++i) deep /= "DEEPDIR" + std::to_string(i % 10);
  WriteText(deep / "DEEP.COM", "deep");
  fs::create_directories(tree_ / "EMPTY");

  Result list = Krovis("/D=C /X=secretkey /NOPART /NOBOOT");
  ASSERT_EQ(list.code, 0) << list.out;
  const std::string files = Work("files.krl");
  EXPECT_EQ(files.find("LOOP"), std::string::npos) << files;
  EXPECT_EQ(files.find("PIPE.COM"), std::string::npos) << files;  // no regular file
  EXPECT_NE(files.find("C:\\MYF027~1.EXE\r\n"), std::string::npos) << files;
  EXPECT_EQ(files.find(' '), std::string::npos);
  // The deep path is longer than a record may be: told, not cut.
  EXPECT_EQ(files.find("DEEP.COM"), std::string::npos);
  EXPECT_NE(list.out.find("Path too long, not listed: C:\\DEEPDIR0"), std::string::npos);

  // A file vanishes between the list and the generation.
  fs::remove(tree_ / "DOS" / "HIMEM.SYS");
  Result generate = Krovis("/D=C /X=secretkey");
  EXPECT_EQ(generate.code, 1) << generate.out;
  EXPECT_NE(generate.out.find("Cannot open C:\\DOS\\HIMEM.SYS"), std::string::npos);

  // The long-named file is verified under its alias.
  Result verify = Krovis("/D=C /X=secretkey");
  EXPECT_EQ(verify.code, 0) << verify.out;
  EXPECT_NE(verify.out.find("C:\\MYF027~1.EXE is ok.\r\n"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("C:\\DOS\\HIMEM.SYS has been deleted.\r\n"), std::string::npos);

  // A damaged fingerprint file: binary junk, an over-long line, no final
  // line end.
  std::string fp = std::string("\x01\x02junk\0\xff\r\n", 10);
  fp += "C:\\" + std::string(600, 'X') + " 123456\n";
  fp += "C:\\COMMAND.COM " + Rotating("command interpreter bytes", "SECRETKEY");
  WriteText(work_ / "fingerp.krf", fp);
  Result damaged = Krovis("/D=C /X=secretkey");
  EXPECT_EQ(damaged.code, 0) << damaged.out;
  EXPECT_NE(damaged.out.find("C:\\COMMAND.COM is ok.\r\n"), std::string::npos) << damaged.out;
}

TEST_F(KrovisOnHostTree, AFileAddedBesideALongNamedOneNeverTakesItsRecord) {
  // A copy of a long-named program is put beside it, sorting before it, and
  // the program itself is changed: verification still checks the program.
  WriteText(tree_ / "long name one.exe", "the program");
  const std::string args = "/D=C /X=secretkey /NOPART /NOBOOT";
  ASSERT_EQ(Krovis(args).code, 0);
  EXPECT_NE(Work("files.krl").find("C:\\LOC6FD~1.EXE\r\n"), std::string::npos) << Work("files.krl");
  ASSERT_EQ(Krovis(args).code, 0);

  WriteText(tree_ / "long name a.exe", "the program");
  WriteText(tree_ / "long name one.exe", "the program, infected");
  Result verify = Krovis(args);
  EXPECT_EQ(verify.code, 2) << verify.out;
  EXPECT_EQ(verify.out,
            "Krovis 1.00 - fingerprints of executable code\r\n"
            "\r\n"
            "Verifying fingerprints:\r\n"
            "\r\n"
            "C:\\COMMAND.COM is ok.\r\n"
            "C:\\LOC6FD~1.EXE has been changed !!!\r\n"
            "C:\\DOS\\EDIT.EXE is ok.\r\n"
            "C:\\DOS\\FORMAT.COM is ok.\r\n"
            "C:\\DOS\\HIMEM.SYS is ok.\r\n"
            "C:\\GAMES\\SPACE.OVL is ok.\r\n"
            "Executable code has been changed on this disk.\r\n");
}

TEST_F(KrovisOnHostTree, FatalIoFailureGivesTheErrorNumber) {
  // The list goes to a drive that does not exist: DOS error 15.
  Result r = Krovis("/D=C /LIST=Q:\\FILES.KRL /WATSON");
  EXPECT_EQ(r.code, 15) << r.out;
  // A /REPORT= file in a directory that does not exist: error 3.
  r = Krovis("/D=C '/REPORT=NODIR\\REP.TXT'");
  EXPECT_EQ(r.code, 3) << r.out;
}

class KrovisWithDiskImage : public KrovisOnHostTree {
 protected:
  void SetUp() override {
    KrovisOnHostTree::SetUp();
    image_ = dir_ / "disk.img";
    const long sectors = 20L * 16 * 63;
    ASSERT_EQ(std::system(
                  ("truncate -s " + std::to_string(sectors * 512) + " " + image_.string()).c_str()),
              0);
    WriteText(dir_ / "layout",
              "label: dos\nstart=63, size=" + std::to_string(sectors - 63) + ", type=6\n");
    ASSERT_EQ(std::system(("sfdisk --no-reread --no-tell-kernel " + image_.string() + " < " +
                           (dir_ / "layout").string() + " >/dev/null 2>&1")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("mkfs.fat -F 16 -h 63 -g 16/63 --offset=63 " + image_.string() + " " +
                           std::to_string((sectors - 63) / 2) + " >/dev/null 2>&1")
                              .c_str()),
              0);
  }
  // Flips one byte of the image.
  void Poke(long offset) {
    std::fstream f(image_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(offset);
    char c = 0;
    f.get(c);
    f.seekp(offset);
    f.put(static_cast<char>(c ^ 0x5A));
  }
  fs::path image_;
};

TEST_F(KrovisWithDiskImage, PartitionAndBootSectorsFromTheImage) {
  // C: is a directory, which has no absolute read: BOOT C is read through
  // the BIOS from the first listed partition of the first hard disk.
  const std::string disk = "--disk '" + image_.string() + "'";
  const std::string args = "/D=C /X=secretkey";
  ASSERT_EQ(Krovis(args, disk).code, 0);
  Result generate = Krovis(args, disk);
  ASSERT_EQ(generate.code, 0) << generate.out;
  const std::string fp = Work("fingerp.krf");
  EXPECT_EQ(fp.find("PARTITION 1 000000"), std::string::npos) << fp;
  EXPECT_EQ(fp.find("BOOT C 000000"), std::string::npos) << fp;
  EXPECT_EQ(generate.out.find("cannot be read"), std::string::npos) << generate.out;

  Result verify = Krovis(args, disk);
  EXPECT_EQ(verify.code, 0) << verify.out;
  EXPECT_NE(verify.out.find("PARTITION 1 is ok.\r\nBOOT C is ok.\r\n"), std::string::npos)
      << verify.out;

  Poke(63 * 512 + 0x2B);  // the volume label in the boot sector
  Result boot = Krovis(args + " /BADLIST=BAD.LST", disk);
  EXPECT_EQ(boot.code, 2) << boot.out;
  EXPECT_NE(boot.out.find("PARTITION 1 is ok.\r\nBOOT C has been changed !!!\r\n"),
            std::string::npos)
      << boot.out;
  EXPECT_EQ(Work("BAD.LST"), "BOOT C\r\n");

  Poke(0x10);  // the master boot code
  Result part = Krovis(args, disk);
  EXPECT_EQ(part.code, 2) << part.out;
  EXPECT_NE(part.out.find("PARTITION 1 has been changed !!!\r\n"), std::string::npos) << part.out;
}

}  // namespace
