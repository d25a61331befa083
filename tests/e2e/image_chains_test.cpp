// Images that name other files (backing files, data files, extents,
// parents), made by qemu-img: found from their bytes they are refused, since
// a guest writes those bytes; with --format every file they name is checked
// before qemu-nbd starts, and becomes one of the machine's own files. Two
// options on one file and outputs that are the run's own files are refused
// at start. In every case the file nobody named stays byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using e2e::ReadText;
using e2e::Shell;

// Sets the checksum of a VHD footer or dynamic header: the ones' complement
// of the sum of its bytes, big-endian.
void VhdChecksum(std::string& b, size_t start, size_t size, size_t at) {
  std::memset(&b[start + at], 0, 4);
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += static_cast<uint8_t>(b[start + i]);
  sum = ~sum;
  for (int i = 0; i < 4; ++i) b[start + at + i] = static_cast<char>(sum >> (24 - 8 * i));
}

// Makes a differencing VHD of a dynamic one that qemu-img made (qemu-img
// makes none): disk type 4 in both copies of the footer, the parent's name
// in the dynamic header.
void MakeDifferencingVhd(const fs::path& path, const std::string& parent) {
  std::string b = ReadText(path);
  ASSERT_GE(b.size(), 2048u);
  for (size_t footer : {size_t{0}, b.size() - 512}) {
    b[footer + 63] = 4;
    VhdChecksum(b, footer, 512, 64);
  }
  size_t dynamic = 0;
  for (int i = 0; i < 8; ++i) dynamic = (dynamic << 8) | static_cast<uint8_t>(b[16 + i]);
  ASSERT_LE(dynamic + 1024, b.size());
  for (size_t i = 0; i < parent.size(); ++i) b[dynamic + 64 + 2 * i + 1] = parent[i];
  VhdChecksum(b, dynamic, 1024, 36);
  std::ofstream(path, std::ios::binary) << b;
}

class ImageChains : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    e2e::MakeDosDisk(dir_ / "pc.raw");
  }
  // A program run in the test's folder (drive A:).
  e2e::Result Program(const std::string& program, const std::string& args,
                      const std::string& input = "") {
    return e2e::Run(std::string(TEST_BINARY_DIR) + "/" + program + " " + args, dir_, input, {},
                    120);
  }
  void InDir(const std::string& command) { Shell("cd " + dir_.string() + " && " + command); }
  // A second name for a file, one DOS can reach: a hard link in drive A:.
  void Link(const std::string& file, const std::string& dosName) {
    fs::remove(dir_ / dosName);
    fs::create_hard_link(dir_ / file, dir_ / dosName);
  }

  e2e::TempDir temp_{"image-chains"};
  fs::path dir_;
};

struct Chain {
  const char* id;
  const char* make;  // run in the test's folder
  const char* top;   // the image given to --disk
  const char* format;
  const char* shown;  // what messages call the format
  const char* named;  // the file the image names
};
const Chain kChains[] = {
    {"qcow2 backing",
     "cp pc.raw base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw top.qcow2", "top.qcow2",
     "qcow2", "qcow2", "base.raw"},
    {"qcow2 data file", "qemu-img convert -f raw -O qcow2 -o data_file=data.raw pc.raw top.qcow2",
     "top.qcow2", "qcow2", "qcow2", "data.raw"},
    {"QED backing", "cp pc.raw base.raw && qemu-img create -q -f qed -b base.raw -F raw top.qed",
     "top.qed", "qed", "QED", "base.raw"},
    {"monolithicFlat VMDK",
     "qemu-img convert -f raw -O vmdk -o subformat=monolithicFlat pc.raw top.vmdk", "top.vmdk",
     "vmdk", "VMDK", "top-flat.vmdk"},
    {"twoGbMaxExtentFlat VMDK",
     "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentFlat pc.raw top.vmdk", "top.vmdk",
     "vmdk", "VMDK", "top-f001.vmdk"},
    {"VMDK parent",
     "qemu-img convert -f raw -O vmdk pc.raw base.vmdk && "
     "qemu-img create -q -f vmdk -b base.vmdk -F vmdk top.vmdk",
     "top.vmdk", "vmdk", "VMDK", "base.vmdk"},
    {"differencing VHD",
     "qemu-img convert -f raw -O vpc -o subformat=dynamic pc.raw top.vhd && cp top.vhd base.vhd",
     "top.vhd", "vpc", "VHD", "base.vhd"},
};

// Found from its bytes, an image that names another file is refused and
// names it; given its format it opens, and a backup named after the file
// it stands on is refused as for the image itself.
TEST_F(ImageChains, NamedFilesOpenOnlyWithTheFormatGiven) {
  for (const Chain& c : kChains) {
    SCOPED_TRACE(c.id);
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().filename() != "pc.raw") fs::remove(entry.path());
    InDir(c.make);
    if (std::string(c.id) == "differencing VHD") MakeDifferencingVhd(dir_ / c.top, c.named);
    const std::string before = ReadText(dir_ / c.named);
    ASSERT_FALSE(before.empty());

    const e2e::Result probed = Program("zendrel", std::string("--disk ") + c.top + " /NM /D");
    EXPECT_EQ(probed.code, 2);
    EXPECT_EQ(probed.out, "");
    EXPECT_EQ(probed.err, std::string("zendrel: --disk: ") + c.top + " looks like a " + c.shown +
                              " image whose data lies in " + c.named +
                              "; if it is, give --format " + c.format + "\n");

    Link(c.named, "TARGET.DAT");
    const std::string given = std::string("--disk ") + c.top + " --format " + c.format;
    const e2e::Result report = Program("zendrel", given + " /NM /D");
    EXPECT_NE(report.out.find("Zendrel Debug Report"), std::string::npos) << report.err;
    EXPECT_EQ(report.err.find("opens as"), std::string::npos) << report.err;
    const e2e::Result backup = Program("zendrel", given + " /NM /Q /B=TARGET.DAT");
    EXPECT_NE(backup.err.find(std::string(c.named) + " is a backing file of the image " + c.top +
                              "; DOS programs may only read it"),
              std::string::npos)
        << backup.err;
    const e2e::Result list =
        Program("krovis", given + " /D=C /X=KEYWORD /REPORT=TARGET.DAT FILELIST");
    EXPECT_NE(list.code, 0) << list.err;
    EXPECT_EQ(ReadText(dir_ / c.named), before) << "the file the image stands on changed";
  }
}

// With --format, every file of the chain is a regular file under a plain
// local name, reached once, at most 16 deep; anything else stops the run
// at start (under the time limit: a FIFO never blocks it) before qemu-nbd
// is started.
TEST_F(ImageChains, BadChainsStopTheRunAtStart) {
  struct Bad {
    std::string make;
    const char* top;
    const char* format;
    const char* why;  // after "cannot open TOP as a ... image: "
  };
  const std::string qcow2 = "qemu-img create -q -f qcow2 -u -F raw top.qcow2 40M -b ";
  const std::string descriptor =
      "printf '# Disk DescriptorFile\\nversion=1\\nCID=fffffffe\\nparentCID=ffffffff\\n"
      "createType=\"monolithicFlat\"\\nRW 80325 FLAT \"%s\" 0\\n' ";
  const std::string json = "'json:{\"driver\":\"nbd\",\"host\":\"127.0.0.1\",\"port\":\"1\"}'";
  const Bad cases[] = {
      {qcow2 + json, "top.qcow2", "qcow2",
       "its backing file json:{\"driver\":\"nbd\",\"host\":\"127.0.0.1\",\"port\":\"1\"} is no "
       "plain local file name (a protocol or json: description)"},
      {qcow2 + "nbd://127.0.0.1:1/x", "top.qcow2", "qcow2",
       "its backing file nbd://127.0.0.1:1/x is no plain local file name"},
      {qcow2 + "file:pc.raw", "top.qcow2", "qcow2",
       "its backing file file:pc.raw is no plain local file name"},
      {"mkfifo fifo && " + qcow2 + "fifo", "top.qcow2", "qcow2",
       "its backing file fifo is not a regular file"},
      {qcow2 + "/dev/zero", "top.qcow2", "qcow2",
       "its backing file /dev/zero is not a regular file"},
      {qcow2 + "gone.raw", "top.qcow2", "qcow2",
       "its backing file gone.raw: No such file or directory"},
      {"qemu-img create -q -f qcow2 -u -b b.qcow2 -F qcow2 top.qcow2 40M && "
       "qemu-img create -q -f qcow2 -u -b top.qcow2 -F qcow2 b.qcow2 40M",
       "top.qcow2", "qcow2",
       "the backing file top.qcow2 that b.qcow2 names is a file the image already stands on (a "
       "loop)"},
      {"qemu-img create -q -f qcow2 -u -b pc.raw -F nbd top.qcow2 40M", "top.qcow2", "qcow2",
       "its backing file pc.raw is recorded as of the format \"nbd\", which is no disk image "
       "format"},
      {"mkfifo fifo && " + descriptor + "fifo | tee top.vmdk", "top.vmdk", "vmdk",
       "its extent fifo is not a regular file"},
      {descriptor + "nbd://127.0.0.1:1/x | tee top.vmdk", "top.vmdk", "vmdk",
       "its extent nbd://127.0.0.1:1/x is no plain local file name"},
      {"cp pc.raw l0 && qemu-img create -q -f qcow2 -b l0 -F raw l1 && for i in $(seq 2 16); do "
       "qemu-img create -q -f qcow2 -b l$((i - 1)) -F qcow2 l$i; done",
       "l16", "qcow2", "its chain of backing files is more than 16 deep"},
  };
  const std::string pc = ReadText(dir_ / "pc.raw");
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.make);
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().filename() != "pc.raw") fs::remove(entry.path());
    InDir(c.make);
    const e2e::Result r =
        Program("zendrel", std::string("--disk ") + c.top + " --format " + c.format + " /NM /D");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    const std::string start = std::string("zendrel: --disk: cannot open ") + c.top + " as a " +
                              (std::string(c.format) == "vmdk" ? "VMDK" : "qcow2") + " image: ";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // One level less (the last case's chain without its top) opens.
  const e2e::Result deep = Program("zendrel", "--disk l15 --format qcow2 /NM /D");
  EXPECT_NE(deep.out.find("Zendrel Debug Report"), std::string::npos) << deep.err;
  EXPECT_EQ(ReadText(dir_ / "pc.raw"), pc);
}

// A loop device's backing file is the machine's own, and the device and its
// file are one disk.
TEST_F(ImageChains, LoopDeviceBackingFileIsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "losetup needs root";
  const fs::path device = dir_ / "device";
  const std::string attach =
      "losetup -f --show " + (dir_ / "pc.raw").string() + " > " + device.string() + " 2>/dev/null";
  if (std::system(attach.c_str()) != 0) GTEST_SKIP() << "no loop device could be attached";
  std::string loop = ReadText(device);
  while (!loop.empty() && loop.back() == '\n') loop.pop_back();
  fs::remove(device);
  const std::string before = ReadText(dir_ / "pc.raw");
  Link("pc.raw", "TARGET.DAT");
  const e2e::Result backup = Program("zendrel", "--disk " + loop + " /NM /Q /B=TARGET.DAT");
  const e2e::Result twice = Program("zendrel", "--disk " + loop + " --disk pc.raw /NM /D");
  std::system(("losetup -d " + loop).c_str());
  EXPECT_NE(backup.err.find("pc.raw is a backing file of the image " + loop +
                            "; DOS programs may only read it"),
            std::string::npos)
      << backup.err;
  EXPECT_EQ(twice.code, 2);
  EXPECT_EQ(twice.err,
            "zendrel: --disk: pc.raw is given twice: it is (or stands on) a file of "
            "BIOS disk 80h (" +
                loop + ")\n");
  EXPECT_EQ(ReadText(dir_ / "pc.raw"), before);
}

// One file for two disks, and a printer or account that is another of the
// run's files, stop the run at start.
TEST_F(ImageChains, RunFilesGivenTwiceAreRefused) {
  InDir(
      "cp pc.raw base.raw && qemu-img create -q -f qcow2 -b base.raw -F raw top.qcow2 && "
      "truncate -s 128 cmos.bin");
  struct Case {
    const char* args;
    const char* err;
  };
  const Case cases[] = {
      {"--disk pc.raw --disk pc.raw",
       "--disk: pc.raw is given twice: it is (or stands on) a file of BIOS disk 80h (pc.raw)"},
      {"--disk pc.raw --floppy ./pc.raw",
       "--floppy: ./pc.raw is given twice: it is (or stands on) a file of BIOS disk 80h (pc.raw)"},
      {"--disk top.qcow2 --format qcow2 --disk base.raw",
       "--disk: base.raw is given twice: it is (or stands on) a file of BIOS disk 80h "
       "(top.qcow2)"},
      {"--disk pc.raw --drive D=pc.raw --format raw",
       "--drive D=pc.raw: pc.raw is given twice with different formats"},
      {"--disk pc.raw --printer pc.raw", "--printer pc.raw: the file is the --disk image"},
      {"--disk top.qcow2 --format qcow2 --printer base.raw",
       "--printer base.raw: the file is a backing file of the image top.qcow2"},
      {"--drive D=top.qcow2 --format qcow2 --printer base.raw",
       "--printer base.raw: the file is a backing file of the image top.qcow2"},
      {"--disk pc.raw --cmos cmos.bin --json cmos.bin",
       "--json cmos.bin: the file is the --cmos image"},
      {"--drive D=top.qcow2 --format qcow2 --json base.raw",
       "--json base.raw: the file is a backing file of the image top.qcow2"},
      {"--disk pc.raw --printer out.prn --json out.prn",
       "--json out.prn: the file is the --printer file"},
  };
  const std::string pc = ReadText(dir_ / "pc.raw");
  const std::string base = ReadText(dir_ / "base.raw");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const e2e::Result r = Program("krovis", std::string(c.args) + " /D=C /X=KEYWORD");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("krovis: ") + c.err + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(dir_ / "pc.raw"), pc);
    EXPECT_EQ(ReadText(dir_ / "base.raw"), base);
    EXPECT_FALSE(fs::exists(dir_ / "FILES.KRL") || fs::exists(dir_ / "files.krl"));
  }
}

// The account's file is the machine's own from the start, whether it exists
// yet or not: a backup of that name is refused, and the account is what
// the file holds at the end.
TEST_F(ImageChains, JsonTargetIsOutOfReachOfDosWrites) {
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "existing" : "new");
    fs::remove(dir_ / "RUN.JSN");
    if (exists) std::ofstream(dir_ / "RUN.JSN") << "old";
    const e2e::Result r = Program("zendrel", "--disk pc.raw --json RUN.JSN /NM /Q /B=RUN.JSN");
    EXPECT_NE(r.err.find("zendrel: RUN.JSN is the --json account; DOS programs may only read it"),
              std::string::npos)
        << r.err;
    const std::string account = ReadText(dir_ / "RUN.JSN");
    EXPECT_EQ(account.rfind("{", 0), 0u) << account;
    EXPECT_NE(account.find("\"exitCode\""), std::string::npos) << account;
  }
  // Nor does a file renamed to it: krovis's fingerprint file, written
  // under a temporary name and renamed.
  fs::create_directories(dir_ / "tree" / "DOS");
  std::ofstream(dir_ / "tree" / "DOS" / "A.EXE") << "MZ code";
  const std::string krovis = "--drive C=tree /D=C /NOPART /NOBOOT";
  ASSERT_EQ(Program("krovis", krovis + " FILELIST").code, 0);
  const e2e::Result r = Program("krovis", krovis + " --json fingerp.krf MAKESIGN", "KEYWORDS\n");
  EXPECT_EQ(r.code, 5);
  EXPECT_NE(r.err.find("krovis: fingerp.krf is the --json account; DOS programs may only read it"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadText(dir_ / "fingerp.krf").rfind("{", 0), 0u);
}

}  // namespace
