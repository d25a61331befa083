// The machine's own files under DOS file operations, run as the built
// programs: each backing file of a run (disk, diskette and drive images,
// CMOS and memory images, the printer file), the program itself and its
// memory scanner can be named to a program that writes or deletes a file,
// and afterwards each is byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using e2e::ReadText;

struct Outcome {
  int code = -1;
  std::string out;  // standard output
  std::string err;  // standard error: the screen and the host's notices
};

class OwnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    // Five cylinders of 255 heads and 63 sectors (41 MB), one bootable FAT16
    // partition from cylinder 0, head 1, as sfdisk and mkfs.fat make it.
    e2e::MakeDosDisk(dir_ / "disk.img", {.clusterSectors = 8});
    e2e::MkfsFat(dir_ / "floppy.img", "-C", "1440");
    e2e::MkfsFat(dir_ / "drive.img", "-C", "720");
    Put("cmos.bin", std::string(128, '\x21'));
    Put("memory.bin", std::string(1 << 20, '\0'));
    Put("lpt.txt", "printed before this run\r\n");
    // The programs themselves, copied beside a memory scanner and its
    // companion file, so that the program's directory is drive A:.
    for (const char* program : {"zendrel", "krovis"})
      fs::copy_file(fs::path(TEST_BINARY_DIR) / program, dir_ / program);
    Put("TORVEX.COM", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir_ / "TORVEX.COM", fs::perms::owner_exec, fs::perm_options::add);
    Put("TORVEX.DRV", "scanner data");
    for (const auto& entry : fs::directory_iterator(dir_))
      before_.push_back({entry.path().filename().string(), ReadText(entry.path())});
  }

  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  // Runs a command in the test directory with the keys on standard input.
  Outcome Execute(const std::string& command, const std::string& keys = "") {
    const e2e::Result r = e2e::Run(command, dir_, keys);
    return {r.code, r.out, r.err};
  }

  // Every file of the directory as it was at the start, and nothing more.
  void ExpectUnchanged() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      ++count;
      const std::string name = entry.path().filename().string();
      bool found = false;
      for (const auto& [was, bytes] : before_) {
        if (was != name) continue;
        found = true;
        EXPECT_TRUE(ReadText(entry.path()) == bytes) << name << " changed";
      }
      EXPECT_TRUE(found) << name << " is new";
    }
    EXPECT_EQ(count, before_.size()) << "a file was deleted";
  }

  e2e::TempDir temp_{"own-files"};
  fs::path dir_;
  std::vector<std::pair<std::string, std::string>> before_;
};

const std::string kZendrel = TEST_BINARY_DIR "/zendrel";
const std::string kKrovis = TEST_BINARY_DIR "/krovis";

TEST_F(OwnFiles, ZendrelQuietBackupOverItsDiskImage) {
  Outcome r = Execute(kZendrel + " --disk disk.img /B=DISK.IMG /Q");
  // Quiet: the program says nothing and the backup is not done (0); the
  // host says why.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zendrel: disk.img is the --disk image; DOS programs may only read it\n");
  ExpectUnchanged();
}

TEST_F(OwnFiles, ZendrelCleanWithTheDiskImageTypedAsBackupName) {
  Outcome r = Execute(kZendrel + " --disk disk.img /NM", "yDISK.IMG\ny");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\n"
            "ZENDREL 2.0 Partition sector repair - (C) The Zendrel developers\n"
            "\n"
            "Analysing disk ...   0%\n"
            "Analysing disk ...  25%\n"
            "Analysing disk ...  50%\n"
            "Analysing disk ...  75%\n"
            "Analysing disk ... 100% Finished.\n"
            "\n"
            "Partition table DATA on sector zero is VALID, it need not be replaced.\n"
            "Only the partition executable CODE will be cleaned.\n"
            "\n"
            "A backup of the existing partition and boot sector will be made.\n"
            "The partition sector will then be cleaned.\n"
            "Do you wish to proceed ? (y/n) [Yes]\n"
            "\n"
            "Backing up partition/boot information to \"A:\" ...\n"
            "Enter File Name ==> DISK.IMG\n"
            "File already exists.  Overwrite ? (y/n) [Yes]\n"
            "\n"
            "zendrel: disk.img is the --disk image; DOS programs may only read it\n"
            "Abort : Error opening Backup or writing initial header.\n"
            "Backup incomplete, no changes made.\n");
  ExpectUnchanged();
}

TEST_F(OwnFiles, KrovisReportOverTheDiskItReads) {
  Outcome r = Execute(kKrovis + " --disk disk.img /REPORT=DISK.IMG");
  EXPECT_EQ(r.code, 5) << "the I/O error number of a report that cannot be created";
  EXPECT_EQ(r.out,
            "Krovis 1.00 - fingerprints of executable code\n"
            "\n"
            "I/O error 5 creating the report DISK.IMG, the run stops.\n");
  EXPECT_EQ(r.err, "krovis: disk.img is the --disk image; DOS programs may only read it\n");
  ExpectUnchanged();
}

TEST_F(OwnFiles, NoBackingFileIsWrittenOrDeleted) {
  const std::string machine =
      " --disk disk.img --floppy floppy.img --drive D=drive.img --cmos cmos.bin"
      " --memory memory.bin --printer lpt.txt ";
  struct Case {
    const char* dosName;
    const char* notice;  // what the host says the file is
  };
  const Case cases[] = {
      {"DISK.IMG", "disk.img is the --disk image"},
      {"FLOPPY.IMG", "floppy.img is the --floppy image"},
      {"DRIVE.IMG", "drive.img is the --drive D: image"},
      {"CMOS.BIN", "cmos.bin is the --cmos image"},
      {"MEMORY.BIN", "memory.bin is the --memory image"},
      {"LPT.TXT", "lpt.txt is the --printer file"},
      {"TORVEX.COM", "/TORVEX.COM is the memory scanner"},
      {"TORVEX.DRV", "/TORVEX.DRV is the memory scanner's data file"},
  };
  // Every run's exit code, standard output and standard error, in order.
  std::string transcript;
  auto log = [&](const std::string& run, const Outcome& r) {
    transcript += "$ " + run + "\n[exit " + std::to_string(r.code) + "]\n[stdout]\n" + r.out +
                  "[stderr]\n" + r.err;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosName);
    // A backup over the file, a report over it, and a report over the
    // program that runs.
    Outcome backup = Execute("./zendrel" + machine + "/NM /Q /B=" + c.dosName);
    log(std::string("zendrel /B=") + c.dosName, backup);
    EXPECT_EQ(backup.code, 0);
    EXPECT_NE(backup.err.find(c.notice), std::string::npos) << backup.err;
    Outcome report = Execute("./krovis" + machine + "/REPORT=" + c.dosName);
    log(std::string("krovis /REPORT=") + c.dosName, report);
    EXPECT_EQ(report.code, 5) << report.out;
    EXPECT_NE(report.err.find(c.notice), std::string::npos) << report.err;
    ExpectUnchanged();
  }
  for (const char* program : {"zendrel", "krovis"}) {
    SCOPED_TRACE(program);
    const std::string self =
        std::string(program) == "zendrel" ? "/B=ZENDREL /NM /Q" : "/REPORT=KROVIS";
    Outcome r = Execute(std::string("./") + program + machine + self);
    log(std::string(program) + " " + self, r);
    EXPECT_NE(r.err.find(std::string("/") + program + " is the program itself"), std::string::npos)
        << r.err;
    ExpectUnchanged();
  }
  e2e::ExpectGolden("transcript", e2e::Replace(transcript, dir_.string(), "$DIR"));
}

}  // namespace
