// The two programs on the disks of emulators: the images that
// `qemu-img convert` makes of a tool-made DOS disk (qcow2, dynamic and fixed
// VHD, sparse VMDK, VDI) give what the raw image gives, byte for byte, and
// what the programs write lands in them as it does in the raw image.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/image/image_format.h"
#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using e2e::ReadText;
using e2e::Shell;

// The same geometry twice: kCylinders shapes the raw disk, kGeometry is what --geometry passes to
// zendrel, so its first number must follow kCylinders. 5 * 255 * 63 gives 80325 sectors.
constexpr int kCylinders = 5;
constexpr char kGeometry[] = "5/255/63";

// One way to store the disk. The convert text may carry -o options and goes unquoted into a shell
// command, while driver is the bare name that qemu-img and pc::ImageFormatName take. That is why
// both VHD rows share the driver vpc. The id also names a work folder.
struct Format {
  const char* id;  // the test's name
  const char* name;
  const char* convert;  // qemu-img convert -O ...
  const char* driver;   // qemu-img -f for reading it back
};
// Tests below pick rows by index (0 is qcow2, 1 dynamic VHD, 2 fixed VHD), so a new format belongs
// at the end.
constexpr Format kFormats[] = {
    {"Qcow2", "qcow2", "qcow2", "qcow2"},
    {"DynamicVhd", "dynamic VHD", "vpc -o subformat=dynamic", "vpc"},
    {"FixedVhd", "fixed VHD", "vpc -o subformat=fixed", "vpc"},
    {"SparseVmdk", "sparse VMDK", "vmdk", "vmdk"},
    {"Vdi", "VDI", "vdi", "vdi"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Format's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

// The line a program says when it found the image's format from its bytes.
std::string Found(const std::string& program, const fs::path& image, const Format& f) {
  // The path must be spelled exactly as on the command line, since callers put this line in front
  // of the raw image's stderr and compare the whole text.
  return program + ": " + image.string() + " opens as a " + pc::ImageFormatName(f.driver) +
         " image, the format its first bytes show\n";
}

using Outcome = e2e::Result;

// Every test starts from raw_, the one disk that mtools edits. Convert takes a snapshot of it in
// another format, and BackToRaw turns such a snapshot into plain sectors again for comparison. A
// change to raw_ therefore reaches an image only through a later Convert.
class ImageFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    raw_ = dir_ / "pc.img";
    e2e::MakeDosDisk(raw_, {.cylinders = kCylinders, .clusterSectors = 8});
    fs::create_directories(dir_ / "src");
    const char* files[][2] = {{"IO.SYS", "/IO.SYS"},
                              {"MSDOS.SYS", "/MSDOS.SYS"},
                              {"COMMAND.COM", "/COMMAND.COM"},
                              {"CONFIG.SYS", "/CONFIG.SYS"},
                              {"FORMAT.COM", "/DOS/FORMAT.COM"},
                              {"EDIT.EXE", "/DOS/EDIT.EXE"}};
    // The folder has to exist before the loop copies files into it.
    Shell(Mtools("mmd") + " ::/DOS");
    unsigned seed = 1;
    for (auto& f : files) {
      // The seed changes size and content together, so no two files are alike: seed 1 gives 6111
      // bytes, seed 6 gives 26666.
      Random(dir_ / "src" / f[0], 2000 + seed * 4111, seed);
      ++seed;
      Shell(Mtools("mcopy") + " " + (dir_ / "src" / f[0]).string() + " ::" + f[1]);
    }
    Shell(Mtools("mattrib") + " +h +s +r ::/IO.SYS ::/MSDOS.SYS");
  }

  // The C++ standard fixes the output of mt19937, so a seed yields the same bytes on every run;
  // each byte is the low eight bits of one draw.
  static void Random(const fs::path& p, size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string data(n, '\0');
    for (auto& c : data) c = static_cast<char>(rng());
    std::ofstream(p, std::ios::binary) << data;
  }
  // 63 is the sector where the DOS partition starts, the one the debug report names as the initial
  // boot.
  std::string Mtools(const std::string& tool) { return e2e::Mtools(tool, raw_, 63); }
  static std::string Built(const std::string& program) {
    return std::string(TEST_BINARY_DIR) + "/" + program;
  }
  fs::path Convert(const Format& f, const std::string& name) {
    const fs::path out = dir_ / name;
    // Reusing a name replaces the older image, so a path already built into a command line stays
    // valid.
    fs::remove(out);
    Shell("qemu-img convert -f raw -O " + std::string(f.convert) + " " + raw_.string() + " " +
          out.string());
    return out;
  }
  // Compares what the image holds rather than its container, whose layout may change when a sector
  // is written. The driver is given with -f so that qemu-img does not probe. back.img is
  // overwritten by each call, hence the content is returned and not the path.
  std::string BackToRaw(const Format& f, const fs::path& image) {
    const fs::path out = dir_ / "back.img";
    fs::remove(out);
    Shell("qemu-img convert -f " + std::string(f.driver) + " -O raw " + image.string() + " " +
          out.string());
    return ReadText(out);
  }
  // Runs a command in the folder work (made if need be) with the input given.
  Outcome Program(const std::string& program, const std::string& args, const std::string& work,
                  const std::string& input = "") {
    // The programs leave lists, fingerprints and backups in their current folder. Runs that share
    // a work name see each other's files; runs that must start fresh need different names.
    const fs::path cwd = dir_ / work;
    fs::create_directories(cwd);
    return e2e::Run(program + " " + args, cwd, input, {}, 120);
  }
  Outcome Zendrel(const fs::path& disk, const std::string& args, const std::string& work,
                  const std::string& input = "") {
    return Program(Built("zendrel"), "--disk " + disk.string() + " /NM " + args, work, input);
  }
  // Sector 0 moved to PSN 6, as the partition-sector viruses move it, and
  // foreign code without a table in its place.
  void MoveSectorZero() {
    // Opening for both reading and writing keeps the rest of the disk; output alone would truncate
    // it.
    std::fstream io(raw_, std::ios::binary | std::ios::in | std::ios::out);
    std::string zero(512, '\0');
    io.read(zero.data(), 512);
    // A file stream has one position for reading and writing, so the seek is needed between the
    // two. Sector 6 begins at byte 3072.
    io.seekp(6 * 512);
    io.write(zero.data(), 512);
    std::string moved(512, '\0');
    std::mt19937 rng(3);
    // Only bytes 0 to 445 get code. The 64 bytes of the partition table stay zero and the 55 AA
    // signature follows, so the sector looks bootable but lists no partition.
    for (int i = 0; i < 446; ++i) moved[i] = static_cast<char>(rng());
    moved[510] = '\x55';
    moved[511] = '\xAA';
    io.seekp(0);
    io.write(moved.data(), 512);
  }

  e2e::TempDir temp_{"image-formats"};
  fs::path dir_, raw_;
};

// A separate class, so that the TEST_F cases on ImageFormats run once and not once for each
// format.
class EachFormat : public ImageFormats, public ::testing::WithParamInterface<Format> {};

// Each format gives what the raw image gives: the debug report, the screen,
// the file list and the fingerprints.
TEST_P(EachFormat, AsRaw) {
  const Outcome report = Zendrel(raw_, "/D", "raw");
  ASSERT_EQ(report.code, 0) << report.err;
  // Guards the comparison: two reports that both failed to find the partition would match as well.
  ASSERT_NE(report.out.find("Initial Boot at 63"), std::string::npos) << report.out;
  const std::string krovis = "/SYSTEM /D=C /X=KEYWORDS";
  // krovis runs twice in one folder because the second run starts from the files the first left
  // there. Each format repeats the same two runs in its own folder, so the states compared are
  // alike.
  const Outcome list = Program(Built("krovis"), "--disk " + raw_.string() + " " + krovis, "raw");
  const Outcome generate =
      Program(Built("krovis"), "--disk " + raw_.string() + " " + krovis, "raw");
  ASSERT_EQ(generate.code, 0) << generate.err;
  const std::string files = ReadText(dir_ / "raw" / "files.krl");
  const std::string fingerprints = ReadText(dir_ / "raw" / "fingerp.krf");
  ASSERT_NE(files.find("C:\\DOS\\EDIT.EXE"), std::string::npos) << files;

  {
    const Format& f = GetParam();
    const fs::path image = Convert(f, "pc.image");
    const std::string work = f.id;
    const Outcome r = Zendrel(image, "/D", work);
    EXPECT_EQ(r.code, report.code);
    EXPECT_EQ(r.out, report.out);
    // The line about the detected format is the only difference allowed from the raw run.
    EXPECT_EQ(r.err, Found("zendrel", image, f) + report.err);
    const Outcome l = Program(Built("krovis"), "--disk " + image.string() + " " + krovis, work);
    EXPECT_EQ(l.code, list.code);
    EXPECT_EQ(l.err, Found("krovis", image, f) + list.err);
    const Outcome g = Program(Built("krovis"), "--disk " + image.string() + " " + krovis, work);
    EXPECT_EQ(g.code, generate.code);
    EXPECT_EQ(ReadText(dir_ / work / "files.krl"), files);
    EXPECT_EQ(ReadText(dir_ / work / "fingerp.krf"), fingerprints);
    // And the same disk as an image drive.
    const Outcome drive =
        Program(Built("krovis"), "--drive C=" + image.string() + " " + krovis, work + "-drive");
    EXPECT_EQ(drive.code, 0) << drive.err;
    // This folder saw a single run, and its list must still equal the one the raw folder holds
    // after two.
    EXPECT_EQ(ReadText(dir_ / (work + "-drive") / "files.krl"),
              ReadText(dir_ / "raw" / "files.krl"));
  }
}

// The empty prefix gives names such as EachFormat.AsRaw/Qcow2. GoogleTest accepts only unique
// names of letters, digits and underscores here, which is why id is used and not name.
INSTANTIATE_TEST_SUITE_P(, EachFormat, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return std::string(info.param.id);
                         });

TEST_F(ImageFormats, FileChangedInsideAQcow2IsReportedChanged) {
  const Format& qcow2 = kFormats[0];
  const fs::path image = Convert(qcow2, "pc.qcow2");
  const std::string args = "--disk " + image.string() + " /D=C /X=KEYWORDS";
  // The first two runs only have to succeed and leave their files in w; the third is the one that
  // must report everything unchanged.
  ASSERT_EQ(Program(Built("krovis"), args, "w").code, 0);
  ASSERT_EQ(Program(Built("krovis"), args, "w").code, 0);
  const Outcome same = Program(Built("krovis"), args, "w");
  EXPECT_EQ(same.code, 0) << same.err;
  EXPECT_NE(same.out.find("All executables are unchanged"), std::string::npos) << same.out;

  // EDIT.EXE shrinks from 26666 to 7000 bytes with other content. The edit goes to raw_, so the
  // qcow2 has to be converted again under the same path before krovis can see it.
  Random(dir_ / "src" / "EDIT.EXE", 7000, 77);
  Shell(Mtools("mcopy") + " -o " + (dir_ / "src" / "EDIT.EXE").string() + " ::/DOS/EDIT.EXE");
  Convert(qcow2, "pc.qcow2");
  const Outcome changed = Program(Built("krovis"), args, "w");
  EXPECT_EQ(changed.code, 2) << changed.err;
  EXPECT_NE(changed.out.find("C:\\DOS\\EDIT.EXE has been changed !!!"), std::string::npos)
      << changed.out;
}

TEST_F(ImageFormats, CleanOfAMovedPartitionSectorInQcow2AndVhd) {
  MoveSectorZero();
  const std::string moved = ReadText(raw_);
  const fs::path copy = dir_ / "raw-clean.img";
  fs::copy_file(raw_, copy);
  // The reference clean works on a copy because raw_ must keep the moved sector for the
  // conversions below. The input answers y and then names the backup file.
  const Outcome rawClean =
      Zendrel(copy, "--geometry " + std::string(kGeometry) + " /D", "raw", "yBACK.DAT\n");
  ASSERT_EQ(rawClean.code, 1) << rawClean.err;
  const std::string cleaned = ReadText(copy);
  // If the clean had changed nothing, the comparisons with it below would prove nothing.
  ASSERT_NE(cleaned, moved);

  // Sector 0 holds no table to take the geometry from; the boot sector at
  // sector 63 states it, so without --geometry the clean is the same, in the
  // raw image too (and a VHD footer's geometry, made from the size, gives
  // way to it).
  const Format raw{"Raw", "raw", "raw", "raw"};
  const std::string geometries[] = {"--geometry " + std::string(kGeometry), ""};
  for (const std::string& geometry : geometries) {
    int n = 0;
    for (const Format* f : {&kFormats[0], &kFormats[1], &kFormats[2], &raw}) {
      // The raw image with a given geometry is the reference itself.
      if (f == &raw && !geometry.empty()) continue;
      SCOPED_TRACE(f->name + std::string(" ") + geometry);
      const fs::path image = Convert(*f, "moved.image");
      // n restarts for each geometry, so the suffix keeps clean-0-given apart from clean-0-stated
      // and no run meets an earlier BACK.DAT.
      const std::string work =
          "clean-" + std::to_string(n++) + (geometry.empty() ? "-stated" : "-given");
      const Outcome r = Zendrel(image, geometry + " /D", work, "yBACK.DAT\n");
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_EQ(r.out, rawClean.out);
      EXPECT_EQ(r.err, (f == &raw ? "" : Found("zendrel", image, *f)) + rawClean.err);
      EXPECT_TRUE(BackToRaw(*f, image) == cleaned) << "the clean differs from the raw image's";
      EXPECT_EQ(ReadText(dir_ / work / "BACK.DAT"), ReadText(dir_ / "raw" / "BACK.DAT"));
      // The restore uses the backup just written in the same folder, so image and backup are
      // tested as a round trip back to the moved state.
      const Outcome restore = Zendrel(image, geometry + " /R=BACK.DAT /D", work, "y");
      EXPECT_EQ(restore.code, 1) << restore.err;
      EXPECT_TRUE(BackToRaw(*f, image) == moved) << "the backup did not put the old sector back";
      if (f == &kFormats[0]) Shell("qemu-img check -q " + image.string());
    }
  }
}

// Killed once the backup is on stable storage (at the flush of its folder)
// and before sector 0 is written: the qcow2 stays consistent, sector 0 as
// it was.
TEST_F(ImageFormats, KilledBeforeSectorZeroKeepsQcow2Sound) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  MoveSectorZero();
  const std::string moved = ReadText(raw_);
  const fs::path image = Convert(kFormats[0], "pc.qcow2");
  // strace kills zendrel at its first fsync. Without -f it does not follow child processes, so the
  // server is left running and ends by itself.
  const Outcome r = Program("strace",
                            "-o /dev/null -e trace=fsync -e inject=fsync:signal=SIGKILL:when=1 " +
                                std::string(TEST_BINARY_DIR) + "/zendrel --disk " + image.string() +
                                " --geometry " + kGeometry + " /NM /D",
                            "kill", "yBACK.DAT\n");
  // Exit code 1 is what a completed clean returns.
  EXPECT_NE(r.code, 1) << r.err;
  EXPECT_EQ(r.err.find("successfully cleaned"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir_ / "kill" / "BACK.DAT").size(), 537u);
  // The server ends once its client is gone; then the image is free.
  int status = 1;
  // While the server still holds the image, the check fails, so it is retried for about five
  // seconds (100 waits of 50 ms). status starts at 1 only to enter the loop.
  for (int i = 0; i < 100 && status != 0; ++i) {
    status = std::system(("qemu-img check -q " + image.string() + " >/dev/null 2>&1").c_str());
    if (status != 0) ::usleep(50000);
  }
  EXPECT_EQ(status, 0) << "qemu-img check";
  EXPECT_TRUE(BackToRaw(kFormats[0], image) == moved);
}

TEST_F(ImageFormats, ImagesThatCannotBeOpenedStopTheRunAtStart) {
  const fs::path image = Convert(kFormats[0], "pc.qcow2");
  {
    // The block closes the stream, so the damage is in the file before zendrel opens it.
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    // Byte 20 of a qcow2 header is the cluster size field. The magic number at the start stays
    // whole, so the file is still recognised as qcow2 and fails only on opening.
    io.seekp(20);
    io.write("\xff\xff\xff\xff", 4);
  }
  const Outcome zendrel = Zendrel(image, "", "w");
  EXPECT_EQ(zendrel.code, 2);
  EXPECT_EQ(zendrel.out, "");
  const std::string prefix =
      "zendrel: --disk: cannot open " + image.string() + " as a qcow2 image: ";
  // Only the start is compared; the reason that follows is left open.
  EXPECT_EQ(zendrel.err.rfind(prefix, 0), 0u) << zendrel.err;
  const Outcome krovis = Program(Built("krovis"), "--drive C=" + image.string() + " /D=C", "w");
  EXPECT_EQ(krovis.code, 2);
  EXPECT_EQ(krovis.err.rfind("krovis: --drive C=" + image.string() + ": cannot open " +
                                 image.string() + " as a qcow2 image: ",
                             0),
            0u)
      << krovis.err;

  // This image is sound. With PATH pointing nowhere qemu-nbd cannot be found, while zendrel itself
  // still starts because it is called by its full path.
  const fs::path vhd = Convert(kFormats[1], "pc.vhd");
  const Outcome missing = Program("env",
                                  "PATH=/nonexistent " + std::string(TEST_BINARY_DIR) +
                                      "/zendrel --disk " + vhd.string() + " /NM",
                                  "w");
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "zendrel: --disk: cannot open " + vhd.string() +
                             " as a VHD image: qemu-nbd is not installed (it comes with QEMU's "
                             "tools, Debian's qemu-utils)\n");
}

TEST_F(ImageFormats, DiskWithoutADosPartitionSaysSoOnce) {
  // A Linux partition: no DOS drive.
  const fs::path disk = dir_ / "linux.img";
  Shell("truncate -s 40M " + disk.string());
  Shell("echo 'start=2048, type=83' | sfdisk --no-reread --no-tell-kernel " + disk.string());
  const Outcome r = Program(Built("krovis"), "--disk " + disk.string() + " /D=C /X=KEYWORDS", "w");
  const std::string notice =
      "krovis: disk 80h holds no DOS partition (FAT32 or another system?); C: is not mapped\n";
  // The second search starts one character after the first hit, so it proves the notice appears
  // once only. Had the first found nothing, at + 1 wraps to 0 and only the first check fails.
  const size_t at = r.err.find(notice);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(notice, at + 1), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("map it with --drive C="), std::string::npos) << r.err;
}

TEST_F(ImageFormats, DiskServedByAnNbdServer) {
  // The reference report is taken before the server opens the image.
  const Outcome report = Zendrel(raw_, "/D", "raw");
  const fs::path socket = dir_ / "nbd.sock";
  const fs::path pid = dir_ / "nbd.pid";
  // --fork returns once the server is ready, so no wait is needed, and -t keeps it running after a
  // client disconnects. It must then be stopped through its pid file.
  Shell("qemu-nbd --fork --pid-file=" + pid.string() + " -t -k " + socket.string() + " -f raw " +
        raw_.string());
  const Outcome served = Zendrel("nbd+unix:///?socket=" + socket.string(), "/D", "served");
  EXPECT_EQ(served.code, report.code) << served.err;
  EXPECT_EQ(served.out, report.out);
  std::ifstream in(pid);
  long server = 0;
  // A pid of 0 or below would make kill signal a whole process group.
  if (in >> server && server > 0) {
    ::kill(static_cast<pid_t>(server), SIGTERM);
    // Signal 0 only asks whether the process exists. The wait lasts at most about two seconds, so
    // that the server is normally gone before the temporary folder is.
    for (int i = 0; i < 100 && ::kill(static_cast<pid_t>(server), 0) == 0; ++i) ::usleep(20000);
  }
}

}  // namespace

// The base a qcow2 overlay reads through is one of the run's own files: a
// DOS program may not write over it.
TEST_F(ImageFormats, BackingFileOfAQcow2IsOutOfReachOfDosWrites) {
  fs::create_directories(dir_ / "w");
  Shell("qemu-img convert -f raw -O qcow2 " + raw_.string() + " " +
        (dir_ / "w" / "base.img").string());
  // Run inside w so that the overlay records the plain name base.img, which is resolved from the
  // overlay's own folder.
  Shell("cd " + (dir_ / "w").string() +
        " && qemu-img create -q -f qcow2 -b base.img -F qcow2 top.qcow2");
  const std::string base = ReadText(dir_ / "w" / "base.img");
  // --format is required, since an image found from its bytes is refused when it names another
  // file. BASE.IMG is the DOS spelling of base.img, so the backup is aimed at the file the overlay
  // reads through.
  const Outcome r = Zendrel(dir_ / "w" / "top.qcow2", "--format qcow2 /B", "w", "BASE.IMG\ny");
  EXPECT_NE(r.err.find("base.img is a backing file of the image"), std::string::npos) << r.err;
  EXPECT_EQ(ReadText(dir_ / "w" / "base.img"), base);
}
