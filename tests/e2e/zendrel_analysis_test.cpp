// Zendrel's analysis run end to end: the built program on disk images made
// by sfdisk and mkfs.fat (255 heads, 63 sectors, cylinder-aligned tables),
// answering its prompts through standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/crafted_disks.h"
#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kHeads = 255, kSectors = 63, kCylinder = kHeads * kSectors;
constexpr int kCylinders = 12;

using Sector = std::array<uint8_t, 512>;

struct Result {
  int code = -1;
  std::string out, err;        // CR LF line ends turned into LF
  std::string rawOut, rawErr;  // as the program wrote them
};

// Output with CR LF line ends turned into LF.
std::string Unix(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

class ZendrelAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    image_ = dir_ / "disk.img";
  }

  // A disk of kCylinders cylinders with the sfdisk layout lines given.
  void MakeDisk(const std::string& layout, int cylinders = kCylinders) {
    e2e::Truncate(image_, int64_t{cylinders} * kCylinder * 512);
    e2e::Sfdisk(image_, "unit: sectors\n\n" + layout);
  }
  // A FAT volume inside the image at `start`, `sectors` long, whose boot
  // sector says `hidden` and the given geometry.
  void MakeFat(int fat, int64_t start, int64_t sectors, int64_t hidden,
               const std::string& geometry = "255/63") {
    e2e::MkfsFat(image_,
                 "-F " + std::to_string(fat) + " -a -R 1 --offset " + std::to_string(start) +
                     " -h " + std::to_string(hidden) + " -g " + geometry,
                 std::to_string(sectors / 2));
  }
  // One primary FAT16 partition over cylinders 0 to 4.
  void SoundDisk() {
    MakeDisk("start=63, size=" + std::to_string(5 * kCylinder - 63) + ", type=6, bootable\n");
    MakeFat(16, 63, 5 * kCylinder - 63, 63);
  }

  Sector Get(int64_t psn) {
    Sector s{};
    const e2e::Bytes b = e2e::ReadAt(image_, psn * 512, 512);
    std::copy(b.begin(), b.end(), s.begin());
    return s;
  }
  void Put(int64_t psn, const Sector& s) { e2e::WriteAt(image_, psn * 512, s.data(), 512); }

  Result Run(const std::string& args, const std::string& input = "",
             const std::string& geometry = "12/255/63") {
    const e2e::Result run = e2e::Run(TEST_BINARY_DIR "/zendrel --disk " + image_.string() +
                                         " --geometry " + geometry + " " + args,
                                     dir_, input);
    return {run.code, Unix(run.out), Unix(run.err), run.out, run.err};
  }
  // The whole text compared with its golden file, the test's directory
  // named $DIR.
  void Golden(const std::string& what, const std::string& text) {
    e2e::ExpectGolden(what, e2e::Replace(text, dir_.string(), "$DIR"));
  }

  e2e::TempDir temp_{"zendrel-e2e"};
  fs::path dir_, image_;
};

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

TEST_F(ZendrelAnalysis, PercentOverwritesOrGetsLogLines) {
  SoundDisk();
  const std::string screen =
      "\nZENDREL 2.0 Partition sector repair - (C) The Zendrel developers\n"
      "\n";
  const std::string questions =
      "\n"
      "Partition table DATA on sector zero is VALID, it need not be replaced.\n"
      "Only the partition executable CODE will be cleaned.\n"
      "\n"
      "A backup of the existing partition and boot sector will be made.\n"
      "The partition sector will then be cleaned.\n"
      "Do you wish to proceed ? (y/n) [No]\n"
      "\n";
  // A file gets a line for each value drawn, once each: 12 cylinders, the
  // count of each one's start.
  std::string counts;
  for (const char* count :
       {"  0", "  9", " 18", " 27", " 36", " 45", " 54", " 63", " 72", " 81", " 90"})
    counts += std::string("Analysing disk ... ") + count + "%\n";
  Result r = Run("/NM", "n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, screen + counts + "Analysing disk ... 100% Finished.\n" + questions);
  // A terminal shows the one line the counts overwrite.
  std::ofstream(dir_ / "in", std::ios::binary) << "n";
  std::ofstream(dir_ / "run.sh") << "cd '" << dir_.string()
                                 << "'\n" TEST_BINARY_DIR "/zendrel --disk '" << image_.string()
                                 << "' --geometry 12/255/63 /NM < in > out\necho \"exit $?\"\n";
  EXPECT_EQ(e2e::OnTerminal(dir_ / "run.sh", 80, 25),
            screen + "Analysing disk ... 100% Finished.\n" + questions + "\nexit 0\n");
}

TEST_F(ZendrelAnalysis, SoundDiskIsValidAndDeclinedLeavesItAlone) {
  SoundDisk();
  const Sector before = Get(0);
  Result r = Run("/NM /D", "n");
  EXPECT_EQ(r.code, 0);
  Golden("screen", r.rawErr);
  Golden("report", r.rawOut);
  // mkfs.fat chooses the volume's own sector count.
  const Sector boot = Get(63);
  const int64_t total = boot[0x20] | boot[0x21] << 8 | boot[0x22] << 16;
  EXPECT_HAS(r.out, " Boot found at 63, type 6, Max-LSN = " + std::to_string(total) + "\n");
  EXPECT_EQ(r.out.find("Analysing"), std::string::npos);  // messages stay on the screen
  EXPECT_EQ(Get(0), before);
}

TEST_F(ZendrelAnalysis, SectorZeroReplacedIsRepairedFromItsCopy) {
  SoundDisk();
  const Sector original = Get(0);
  Put(6, original);  // C0 H0 S7
  Sector junk{};
  std::mt19937 rng(7);
  for (int i = 0; i < 446; ++i) junk[i] = static_cast<uint8_t>(rng());
  junk[510] = 0x55;
  junk[511] = 0xAA;
  Put(0, junk);

  Result declined = Run("/NM /O", "n");
  EXPECT_EQ(declined.code, 0);
  Golden("declined.screen", declined.rawErr);
  EXPECT_EQ(Get(0), junk);

  // /D ends with 1 instead of waiting for a restart; the backup comes first.
  Result r = Run("/NM /O /D /F", "SAVE.DAT\n");
  EXPECT_EQ(r.code, 1) << r.err;
  Golden("clean.screen", r.rawErr);
  EXPECT_TRUE(fs::exists(dir_ / "SAVE.DAT") || fs::exists(dir_ / "save.dat"));
  const Sector after = Get(0);
  EXPECT_TRUE(std::equal(original.begin() + 446, original.end(), after.begin() + 446));
  for (int i = 224; i < 446; ++i) ASSERT_EQ(after[i], 0) << i;

  // Now sound again.
  Result again = Run("/NM", "n");
  EXPECT_EQ(again.code, 0);
  Golden("again.screen", again.rawErr);
}

TEST_F(ZendrelAnalysis, ExtendedPartitionWithLogicalDrives) {
  const int ext = 5 * kCylinder, l1 = ext + 63, l1Size = 2 * kCylinder - 63;
  const int l2 = 7 * kCylinder + 63, l2Size = 3 * kCylinder - 63;
  MakeDisk("start=63, size=" + std::to_string(5 * kCylinder - 63) + ", type=6, bootable\n" +
           "start=" + std::to_string(ext) + ", size=" + std::to_string(7 * kCylinder) +
           ", type=5\n" + "start=" + std::to_string(l1) + ", size=" + std::to_string(l1Size) +
           ", type=1\n" + "start=" + std::to_string(l2) + ", size=" + std::to_string(l2Size) +
           ", type=4\n");
  MakeFat(16, 63, 5 * kCylinder - 63, 63);
  // Each logical drive counts its hidden sectors from its own link sector.
  const Sector link1 = Get(ext);
  const int64_t link2 =
      ext + (link1[446 + 16 + 8] | link1[446 + 16 + 9] << 8 | link1[446 + 16 + 10] << 16);
  MakeFat(12, l1, l1Size, l1 - ext);
  MakeFat(16, l2, l2Size, l2 - link2);

  Result r = Run("/NM /D", "n");
  EXPECT_EQ(r.code, 0);
  Golden("screen", r.rawErr);
  Golden("report", r.rawOut);
  EXPECT_HAS(r.out, " - Owned by " + std::to_string(link2) + ".\n");
}

TEST_F(ZendrelAnalysis, UnclaimedBootGivesNoAlternative) {
  SoundDisk();
  Sector zero = Get(0);
  std::fill(zero.begin() + 446, zero.begin() + 510, 0);
  Put(0, zero);
  Result r = Run("/NM /D");
  EXPECT_EQ(r.code, 2);
  Golden("screen", r.rawErr);
  Golden("report", r.rawOut);
  EXPECT_EQ(Get(0), zero);
}

TEST_F(ZendrelAnalysis, UnsignedSectorZero) {
  SoundDisk();
  Sector zero = Get(0);
  zero[510] = zero[511] = 0;
  Put(0, zero);
  Result r = Run("/NM /O");
  EXPECT_EQ(r.code, 2);
  Golden("screen", r.rawErr);
}

TEST_F(ZendrelAnalysis, BootSectorMadeForAnotherGeometry) {
  MakeDisk("start=63, size=" + std::to_string(5 * kCylinder - 63) + ", type=6, bootable\n");
  MakeFat(16, 63, 5 * kCylinder - 63, 63, "16/63");
  Result r = Run("/NM /D");
  EXPECT_EQ(r.code, 2);
  Golden("screen", r.rawErr);
  Golden("report", r.rawOut);
}

TEST_F(ZendrelAnalysis, GeometryThatDoesNotFitTheTable) {
  SoundDisk();
  Result r = Run("/NM", "", "190/16/63");
  EXPECT_EQ(r.code, 2);
  Golden("screen", r.rawErr);
}

TEST_F(ZendrelAnalysis, ImageShorterThanItsGeometry) {
  SoundDisk();
  Result r = Run("/NM", "n", "100/255/63");
  EXPECT_EQ(r.code, 0);
  Golden("screen", r.rawErr);
}

TEST_F(ZendrelAnalysis, ScreenKeepsEmptyLinesAroundMessages) {
  // The usage on a screen that was not cleared, and an abort that ends with
  // an empty line: the plain screen text on standard error keeps both.
  e2e::Truncate(image_, kCylinder * 512);
  Result usage = Run("/NM /?", "", "1/255/63");
  EXPECT_EQ(usage.code, 0);
  const size_t banner = usage.err.find('\n', 1);
  ASSERT_NE(banner, std::string::npos);
  EXPECT_EQ(usage.err.substr(0, 13), "\nZENDREL 2.0 ");
  EXPECT_EQ(usage.err.substr(banner),
            "\n\nZENDREL <Device> [/AT] [/F(ix)] [/B(ackup)] [/R(estore):PathName [/C]]\n\n"
            "Where Bios_Device can be 128 onwards, default is 128.\n\n"
            " /F  -  Write changes to disk without prompting.\n"
            " /A  -  Use CMOS data for extra security (ATs only).\n"
            " /B  -  Backup primary partition/boot sectors to file (with CMOS if /AT used).\n"
            " /R  -  Restore partition and boot from file (Pathname must be present).\n"
            " /C  -  Restore CMOS data from file (used with /R).\n"
            " /P  -  Password protect backup files, (usage /P=xxxxxx).\n\n"
            "Note - Pathnames may also be specified with /F and /B switches.\n\n");

  Result missing = Run("/NM 127", "", "1/255/63");
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err.substr(0, 13), "\nZENDREL 2.0 ");
  Golden("missing.screen", missing.rawErr);
  EXPECT_EQ(missing.err.substr(missing.err.size() - 2), "\n\n");
}

TEST_F(ZendrelAnalysis, EmptyAndRandomImages) {
  e2e::Truncate(image_, 0);
  Result empty = Run("/NM");
  EXPECT_EQ(empty.code, 2);
  Golden("empty.screen", empty.rawErr);

  // A new random disk in every run.
  e2e::Bytes noise(20 * 16 * 63 * 512);
  std::mt19937 rng(std::random_device{}());
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  e2e::WriteBytes(image_, noise);
  Sector zero = Get(0);
  zero[510] = 0x55;
  zero[511] = 0xAA;
  Put(0, zero);
  Result random = Run("/NM /O /M", "", "20/16/63");
  EXPECT_EQ(random.code, 2);
  EXPECT_HAS(random.err, "Abort : ");
}

TEST_F(ZendrelAnalysis, TablesPointingAtThemselvesAndEachOther) {
  // The extended partition's link sector gets a second link to itself; a
  // second primary extended entry points at the first's sector too.
  const int ext = 5 * kCylinder;
  MakeDisk("start=63, size=" + std::to_string(5 * kCylinder - 63) + ", type=6, bootable\n" +
           "start=" + std::to_string(ext) + ", size=" + std::to_string(7 * kCylinder) +
           ", type=5\n" + "start=" + std::to_string(ext + 63) +
           ", size=" + std::to_string(2 * kCylinder - 63) + ", type=1\n");
  MakeFat(16, 63, 5 * kCylinder - 63, 63);
  MakeFat(12, ext + 63, 2 * kCylinder - 63, 63);
  Sector link = Get(ext);
  const Sector zero = Get(0);
  std::copy(zero.begin() + 446 + 16, zero.begin() + 446 + 32, link.begin() + 446 + 16);
  Put(ext, link);
  Result r = Run("/NM /D", "n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find(" Valid Partition found at " + std::to_string(ext)), std::string::npos);
  EXPECT_EQ(r.out.find(" Valid Partition found at 0,"), std::string::npos);
  Golden("report", r.rawOut);
  // The boot sector is still owned by sector 0's table.
  Golden("screen", r.rawErr);
}

TEST_F(ZendrelAnalysis, SignedSectorsInEverySectorOfASmallDisk) {
  // Two cylinders of 16 heads and 63 sectors, every sector a copy of one
  // FAT12 boot sector; and the same disk with bare signatures.
  MakeDisk("start=63, size=" + std::to_string(2 * 16 * 63 - 63) + ", type=1, bootable\n", 1);
  e2e::Truncate(image_, 2 * 16 * 63 * 512);
  MakeFat(12, 63, 2 * 16 * 63 - 63, 63, "16/63");
  const Sector boot = Get(63);
  for (int psn = 0; psn < 2 * 16 * 63; ++psn) Put(psn, boot);
  Result copies = Run("/NM /O", "n", "2/16/63");
  EXPECT_TRUE(copies.code == 0 || copies.code == 2) << copies.err;
  Golden("copies.screen", copies.rawErr);

  Sector bare{};
  bare[510] = 0x55;
  bare[511] = 0xAA;
  for (int psn = 0; psn < 2 * 16 * 63; ++psn) Put(psn, bare);
  Result signatures = Run("/NM /O /M", "", "2/16/63");
  EXPECT_EQ(signatures.code, 2);
  Golden("signatures.screen", signatures.rawErr);
}

TEST_F(ZendrelAnalysis, LongChainClaimingOneBootSector) {
  // 2000 partition sectors chained by their extended entries, each claiming
  // the one boot sector; then the same chain looping back into its middle,
  // with sector 0's claim gone: no record is valid, nothing owns the boot
  // sector, every claim is tried for the best one and none qualifies.
  for (const bool loop : {false, true}) {
    crafted::ChainDisk disk;
    ASSERT_TRUE(crafted::MakeChainDisk(image_, 2000, loop, disk));
    const std::vector<int64_t>& chain = disk.chain;
    Result r = Run("/NM /D", "n", disk.Geometry());

    std::string expected =
        "\r\n Zendrel Debug Report \r\n\n ==> Source :\r\n\r\n      Device : 128\r\n"
        " Sector Size : 512\r\n     Max PSN : " +
        std::to_string(disk.cylinders * 2 * 63 - 1) +
        "\r\n       Drive : 128\r\n       C:H:S : " + std::to_string(disk.cylinders) +
        ":2:63\r\n\r\n ==> Findings :\n\r\r\n";
    const std::string valid = loop ? " " : " Valid ";
    auto record = [&](size_t k) {
      expected += "\r\n" + valid + "Partition found at " + std::to_string(chain[k]) + ", type " +
                  (k == 0 ? "0" : "5") + "\r\n";
      if (k == 0) {
        expected += " -  Unclaimed.\r\n";
        return;
      }
      expected += " - Claimed by " + std::to_string(chain[k - 1]) + ".1 S:L-[" +
                  std::to_string(chain[k] - chain[k - 1]) + ":1]\r\n";
      if (chain[k] == disk.back) {
        expected += " - Claimed by " + std::to_string(chain.back()) + ".1 S:L-[1:1]\r\n";
      }
      expected += " - Owned by " + std::to_string(chain[k - 1]) + ".\r\n";
    };
    record(0);
    const std::string volume = std::to_string(disk.volumeSectors);
    expected += "\r\n Boot found at 63, type 1, Max-LSN = " + volume + "\r\n";
    for (size_t k = loop ? 1 : 0; k < chain.size(); ++k) {
      expected += " - Claimed by " + std::to_string(chain[k]) + ".0 S:L-[63:" + volume + "]\r\n";
    }
    if (!loop) expected += " - Owned by 0.\r\n";
    for (size_t k = 1; k < chain.size(); ++k) record(k);
    expected += loop ? "\r\n Initial Boot not found ... \r\n Report Ends.\r\n"
                     : "\r\n Initial Boot at 63\r\n Report Ends.\r\n";
    EXPECT_EQ(r.rawOut, e2e::StandardOutputText(expected)) << (loop ? "loop" : "chain");
    EXPECT_EQ(r.code, loop ? 2 : 0);
    Golden(loop ? "loop.screen" : "chain.screen", r.rawErr);
  }
}

}  // namespace

// The full scan of a sparse image reads only the stretches that hold data
// (the file system's holes read as zeros without a read), and what it
// reports is what the same disk fully allocated gives.
TEST_F(ZendrelAnalysis, FullScanOfASparseImageReadsOnlyItsData) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  SoundDisk();
  // Data far from the volume: a signed sector and a few random tracks.
  Sector stray{};
  stray[510] = 0x55;
  stray[511] = 0xAA;
  Put(int64_t{10} * kCylinder + 5, stray);
  e2e::Shell("dd if=/dev/urandom of=" + image_.string() +
             " bs=512 seek=" + std::to_string(8 * kCylinder) +
             " count=" + std::to_string(3 * kSectors) + " conv=notrunc status=none");
  struct stat st {};
  ASSERT_EQ(stat(image_.c_str(), &st), 0);
  const int64_t stored = int64_t{st.st_blocks} * 512;
  ASSERT_LT(stored, int64_t{kCylinders} * kCylinder * 512 / 4) << "the file system keeps no holes";

  const fs::path trace = dir_ / "reads.trace";
  const e2e::Result sparse = e2e::Run(
      "strace -f -qq -e trace=pread64 -e signal=none -o " + trace.string() + " " +
          TEST_BINARY_DIR "/zendrel --disk " + image_.string() + " --geometry 12/255/63 /NM /M /D",
      dir_, "n", {"ASAN_OPTIONS=detect_leaks=0"});  // no leak check under ptrace
  int64_t bytesRead = 0;
  std::istringstream lines(e2e::ReadText(trace));
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.rfind("= ");
    if (line.find("pread64(") != std::string::npos && equals != std::string::npos)
      bytesRead += std::atoll(line.c_str() + equals + 2);
  }
  EXPECT_GT(bytesRead, 0);
  EXPECT_LE(bytesRead, stored + 2 * 1024 * 1024) << "holes were read";

  const fs::path full = dir_ / "full";
  fs::create_directory(full);
  e2e::Shell("cp --sparse=never " + image_.string() + " " + (full / "disk.img").string());
  const e2e::Result dense =
      e2e::Run(TEST_BINARY_DIR "/zendrel --disk " + (full / "disk.img").string() +
                   " --geometry 12/255/63 /NM /M /D",
               full, "n");
  EXPECT_EQ(sparse.code, dense.code);
  EXPECT_EQ(sparse.out, dense.out);
  EXPECT_EQ(e2e::Replace(sparse.err, image_.string(), "IMAGE"),
            e2e::Replace(dense.err, (full / "disk.img").string(), "IMAGE"));
}
