// Krovis over the drives of the DOS of the 32-bit FAT, on images made by
// sfdisk, mkfs.fat, mformat and mcopy: FAT32 in a 0Ch partition and without
// a table, FAT16 in a 0Eh partition, logical drives of a 0Fh extended
// partition; and damaged FAT32 volumes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using e2e::ReadText;
using e2e::Result;
using e2e::Shell;
using e2e::WriteRandom;

// The tree every volume gets, by mtools with long names: a long-named
// program, and a file fragmented around deleted ones.
void Fill(const std::string& target, const fs::path& scratch) {
  // The target goes straight into mtools' -i option, so it may be a bare image or an image
  // followed by @@ and a byte offset.
  const std::string i = " -i '" + target + "' ";
  // Drops MTOOLS_NO_VFAT for the commands it prefixes. With it set, mtools would not store the
  // long name that the tests look for.
  const std::string vfat = "env -u MTOOLS_NO_VFAT ";
  Shell("mmd" + i + "::/DOS ::/GAMES");
  for (int g = 0; g < 6; ++g) {
    WriteRandom(scratch / "gap", 5000, 50 + g);
    Shell("mcopy" + i + (scratch / "gap").string() + " ::/GAMES/G" + std::to_string(g) + ".DAT");
  }
  // G1, G3 and G5 stay as barriers between the freed runs. With one-sector clusters each hole is
  // ten clusters, while even the smallest file below, at 7000 bytes, needs fourteen.
  for (int g = 0; g < 6; g += 2) Shell("mdel" + i + "::/GAMES/G" + std::to_string(g) + ".DAT");
  const std::pair<const char*, size_t> files[] = {{"/COMMAND.COM", 54619},
                                                  {"/DOS/FORMAT.COM", 22000},
                                                  {"/DOS/Long Program Name.exe", 7000},
                                                  {"/GAMES/GAME.EXE", 90000}};
  // The seed follows the order of the array, so each path gets the same bytes on every volume. The
  // comparison of fingerprints between layouts rests on that; reordering the files changes their
  // contents.
  unsigned seed = 1;
  for (auto [path, size] : files) {
    WriteRandom(scratch / "src", size, seed++);
    // The inner quotes keep the long name with its blanks one shell word.
    Shell(vfat + "mcopy" + i + (scratch / "src").string() + " '::" + path + "'");
  }
}

// The lines of a DOS text file, without their CR LF.
std::vector<std::string> DosLines(const std::string& text) {
  std::vector<std::string> out;
  // Stepping to end + 2 skips the CR LF. A last line without one ends at the text's size, which
  // also ends the loop: "A\r\nB" gives "A" and "B", and an empty text gives no lines.
  for (size_t at = 0, end; at < text.size(); at = end + 2) {
    end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
  }
  return out;
}

// In directory order, without drive letters, and with the short alias of the long-named program.
// The .DAT files that Fill leaves in GAMES are not expected in the list.
const char kListed[] =
    "\\COMMAND.COM\r\n"
    "\\DOS\\FORMAT.COM\r\n"
    "\\DOS\\LONGPR~1.EXE\r\n"
    "\\GAMES\\GAME.EXE\r\n";

// The list expected on drive letter, system entries first.
std::string Listed(const std::string& head, char letter) {
  std::string out = head;
  for (const std::string& line : DosLines(kListed))
    out += std::string(1, letter) + ":" + line + "\r\n";
  return out;
}

// The fingerprint file's values by path without the drive letter.
std::map<std::string, std::string> FileValues(const std::string& prints) {
  std::map<std::string, std::string> out;
  for (const std::string& line : DosLines(prints)) {
    // Splits at the last blank, so the value is whatever follows it. Entries such as "BOOT C" have
    // no colon in second place and are dropped, which leaves only files, comparable between
    // volumes.
    const size_t space = line.rfind(' ');
    if (line.size() > 2 && line[1] == ':' && space != std::string::npos)
      out[line.substr(2, space - 2)] = line.substr(space + 1);
  }
  return out;
}

struct Layout {
  const char* name;
  // Makes the image and fills its volume; returns the host options.
  std::function<std::string(const fs::path& image, const fs::path& scratch)> make;
  // The drive holding the filled volume; it goes into the /D= switch and in front of every
  // expected path.
  char letter;
  const char* head;  // the system entries of the list
};

// The volume's start is given three times: in the sfdisk layout, in the --offset of mkfs and as
// volumeSector. They must agree, or Fill writes somewhere other than the formatted volume. The
// steps build on each other: size, table, file system, files.
std::string Partitioned(const fs::path& image, const fs::path& scratch, const std::string& layout,
                        const std::string& mkfs, int64_t volumeSector) {
  e2e::Truncate(image, 80 << 20);
  e2e::Sfdisk(image, layout);
  Shell(mkfs);
  // mtools wants bytes where mkfs.fat and sfdisk count sectors: sector 2048 becomes @@1048576, and
  // sector 63 becomes @@32256.
  Fill(image.string() + "@@" + std::to_string(volumeSector * 512), scratch);
  return "--disk " + image.string();
}

// Other tests pick entries by index: 0 for the partitioned FAT32 disk, whose volume they expect at
// sector 2048, and 1 for the bare volume that gets damaged. Add new layouts at the end.
const Layout kLayouts[] = {
    {"FAT32 in a 0Ch partition",
     [](const fs::path& image, const fs::path& scratch) {
       // One-sector clusters keep the cluster count above the 65525 that FAT32 needs at least,
       // even on an image this small: about 160000 sectors follow the partition's start.
       return Partitioned(image, scratch, "start=2048, type=c, bootable\n",
                          "mkfs.fat -F 32 -s 1 --offset=2048 " + image.string(), 2048);
     },
     'C', "PARTITION 1\r\nBOOT C\r\n"},
    {"FAT32 without a table",
     [](const fs::path& image, const fs::path& scratch) {
       // The size is in KiB, so 40000 makes 80000 sectors. -C creates the file itself and fails if
       // it exists.
       Shell("mkfs.fat -C -F 32 -s 1 " + image.string() + " 40000");
       Fill(image.string(), scratch);
       return "--drive C=" + image.string() + " /NOPART";
     },
     'C', "BOOT C\r\n"},
    {"FAT32 by mformat",
     [](const fs::path& image, const fs::path& scratch) {
       e2e::Truncate(image, 40 << 20);
       Shell("mformat -F -c 1 -i " + image.string() + " ::");
       Fill(image.string(), scratch);
       return "--drive C=" + image.string() + " /NOPART";
     },
     'C', "BOOT C\r\n"},
    {"FAT16 in a 0Eh partition",
     [](const fs::path& image, const fs::path& scratch) {
       // 60000 sectors of 512 bytes are the 30000 KiB given to mkfs.fat, so the file system fills
       // the partition exactly.
       return Partitioned(image, scratch, "start=63, size=60000, type=e, bootable\n",
                          "mkfs.fat -F 16 --offset=63 " + image.string() + " 30000", 63);
     },
     'C', "PARTITION 1\r\nBOOT C\r\n"},
    // C: an empty FAT16 LBA primary; D: and E: logical drives of a 0Fh
    // extended partition, the tree on E:.
    {"logical drives of a 0Fh partition",
     [](const fs::path& image, const fs::path& scratch) {
       // Logical partitions are numbered from 5. Each starts 2048 sectors after the extended
       // partition's start or the previous logical drive's end (22528 to 24576, 45056 to 47104),
       // which leaves room for its own table sector. Only the volume at 47104 is filled.
       Partitioned(image, scratch,
                   "start=2048, size=20480, type=e\n"
                   "start=22528, type=f\n" +
                       image.string() + "5 : start=24576, size=20480, type=6\n" + image.string() +
                       "6 : start=47104, type=c\n",
                   "mkfs.fat -F 16 --offset=2048 " + image.string() + " 10240 && mkfs.fat -F 16 " +
                       "--offset=24576 " + image.string() + " 10240 && mkfs.fat -F 32 -s 1 " +
                       "--offset=47104 " + image.string(),
                   47104);
       return "--disk " + image.string();
     },
     'E', "PARTITION 1\r\nBOOT E\r\n"},
};

}  // namespace

TEST(KrovisLaterDosDrives, ListGenerateVerifyAsOnFat16) {
  e2e::TempDir temp("krovisfat32");
  const fs::path dir = temp.path();
  fs::create_directories(dir / "scratch");
  // The same tree on a plain FAT16 partition gives the reference values.
  const fs::path reference = dir / "fat16.img";
  const std::string fat16 =
      Partitioned(reference, dir / "scratch", "start=63, size=60000, type=6\n",
                  "mkfs.fat -F 16 --offset=63 " + reference.string() + " 30000", 63);
  fs::create_directories(dir / "ref");
  const std::string refRun = TEST_BINARY_DIR "/krovis " + fat16 + " /D=C /X=SECRETKEYWORD ";
  ASSERT_EQ(e2e::Run(refRun + "FILELIST", dir / "ref").code, 0);
  ASSERT_EQ(e2e::Run(refRun + "MAKESIGN", dir / "ref").code, 0);
  const auto expected = FileValues(ReadText(dir / "ref" / "fingerp.krf"));
  // Guards the comparisons below: two empty maps would also be equal.
  ASSERT_EQ(expected.size(), 4u);

  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const fs::path image = dir / "disk.img";
    // The layouts share one image path, and mkfs.fat -C needs it free.
    fs::remove(image);
    const std::string options = layout.make(image, dir / "scratch");
    const fs::path work = dir / "work";
    // Krovis leaves its list and fingerprints in the working directory, so those of the previous
    // layout must not be there to be taken for this one's.
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string run =
        TEST_BINARY_DIR "/krovis " + options + " /D=" + layout.letter + " /X=SECRETKEYWORD ";
    Result list = e2e::Run(run + "FILELIST", work);
    ASSERT_EQ(list.code, 0) << list.out << list.err;
    EXPECT_EQ(ReadText(work / "files.krl"), Listed(layout.head, layout.letter));
    Result generate = e2e::Run(run + "MAKESIGN", work);
    ASSERT_EQ(generate.code, 0) << generate.out << generate.err;
    // The file fingerprints depend on the bytes alone.
    EXPECT_EQ(FileValues(ReadText(work / "fingerp.krf")), expected);
    Result verify = e2e::Run(run + "CHECKSIGN", work);
    EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
    EXPECT_NE(verify.out.find("All executables are unchanged"), std::string::npos) << verify.out;
    // Even a mere warning fails the test.
    EXPECT_EQ(verify.err, "");
  }
}

TEST(KrovisLaterDosDrives, ChangedAndNewFilesOnFat32) {
  e2e::TempDir temp("krovisfat32");
  const fs::path dir = temp.path();
  fs::create_directories(dir / "scratch");
  fs::create_directories(dir / "work");
  const fs::path image = dir / "disk.img";
  const std::string options = kLayouts[0].make(image, dir / "scratch");
  const std::string run = TEST_BINARY_DIR "/krovis " + options + " /D=C /X=SECRETKEYWORD ";
  ASSERT_EQ(e2e::Run(run + "FILELIST", dir / "work").code, 0);
  ASSERT_EQ(e2e::Run(run + "MAKESIGN", dir / "work").code, 0);
  const std::string at = "'" + image.string() + "@@" + std::to_string(2048 * 512) + "'";
  // The same 22000 bytes in size as the original FORMAT.COM but from another seed, so only the
  // contents can give the change away.
  WriteRandom(dir / "scratch" / "changed", 22000, 77);
  Shell("mcopy -o -i " + at + " " + (dir / "scratch" / "changed").string() + " ::/DOS/FORMAT.COM");
  Shell("mcopy -i " + at + " " + (dir / "scratch" / "changed").string() + " ::/DOS/NEW.EXE");
  Result verify = e2e::Run(run + "CHECKSIGN --report-new --json run.json", dir / "work");
  EXPECT_EQ(verify.code, 2) << verify.out;
  // The account names the long name beside the DOS name, where there is one.
  const Result valid = e2e::Run(
      "$(test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3) '" TEST_SOURCE_DIR
      "/tests/e2e/validate_json.py' '" TEST_SOURCE_DIR "/schema/krovis-run.schema.json' '" +
      (dir / "work" / "run.json").string() + "'");
  EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
  std::ifstream in(dir / "work" / "run.json");
  const nlohmann::json account = nlohmann::json::parse(in, nullptr, false);
  std::map<std::string, std::string> longNames;
  // An entry without a long name is kept as an empty string.
  for (const auto& e : account["entries"])
    longNames[e["name"].get<std::string>()] = e.value("longName", "");
  EXPECT_EQ(longNames["C:\\DOS\\LONGPR~1.EXE"], "Long Program Name.exe");
  EXPECT_EQ(longNames["C:\\COMMAND.COM"], "");
  EXPECT_NE(verify.out.find("C:\\DOS\\FORMAT.COM has been changed"), std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("C:\\DOS\\NEW.EXE is new."), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("C:\\COMMAND.COM is ok."), std::string::npos) << verify.out;
}

TEST(KrovisLaterDosDrives, SystemAreaOfAFat32DriveIsNeverOk) {
  // The device-parameter request is answered for FAT12 and FAT16 drives
  // only: SYSTEM C has no value, one line on stderr says why, and the
  // entry is never "ok".
  e2e::TempDir temp("krovisfat32");
  const fs::path dir = temp.path();
  fs::create_directories(dir / "scratch");
  fs::create_directories(dir / "work");
  const std::string options = kLayouts[0].make(dir / "disk.img", dir / "scratch");
  const std::string run = TEST_BINARY_DIR "/krovis " + options + " /D=C /SYSTEM /X=SECRETKEYWORD ";
  const std::string why =
      "krovis: SYSTEM C is not read: C: is a FAT32 volume, and DOS gives the device parameters "
      "(request 08h/60h) of FAT12 and FAT16 drives only\n";
  Result list = e2e::Run(run + "FILELIST", dir / "work");
  ASSERT_EQ(list.code, 0) << list.out;
  EXPECT_EQ(ReadText(dir / "work" / "files.krl"),
            Listed("PARTITION 1\r\nSYSTEM C\r\nBOOT C\r\n", 'C'));
  // Generation fails for it, and says why.
  Result generate = e2e::Run(run + "MAKESIGN", dir / "work");
  EXPECT_NE(generate.code, 0) << generate.out;
  // Compared whole, so a second line or any other message on stderr fails too.
  EXPECT_EQ(generate.err, why);
  // The failed entry does not stop the run: the boot sector's fingerprint is still written, and
  // the check below finds it ok.
  EXPECT_NE(ReadText(dir / "work" / "fingerp.krf").find("BOOT C "), std::string::npos);
  Result verify = e2e::Run(run + "CHECKSIGN", dir / "work");
  EXPECT_EQ(verify.out.find("SYSTEM C is ok."), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("BOOT C is ok."), std::string::npos) << verify.out;
}

TEST(KrovisLaterDosDrives, DamagedFat32VolumesRefusedOrRead) {
  e2e::TempDir temp("krovisfat32bad");
  const fs::path dir = temp.path();
  fs::create_directories(dir / "scratch");
  const fs::path pristine = dir / "pristine.img", image = dir / "vol.img";
  // This volume starts at byte 0 of its image, so offsets within the volume are also file offsets.
  // The returned options are not needed, as each case runs on a damaged copy.
  kLayouts[1].make(pristine, dir / "scratch");
  const e2e::Bytes boot = e2e::ReadAt(pristine, 0, 512);
  // Bytes 14 and 15 hold the count of reserved sectors, low byte first, and the first FAT follows
  // them. With 32 reserved sectors it would start at byte 16384.
  const uint32_t fat = (boot[14] | (boot[15] << 8)) * 512u;  // FAT entry n at fat + 4n
  struct Write32 {
    uint32_t at, value;
  };
  struct Case {
    const char* name;
    std::vector<Write32> damage;
    int code;             // krovis's exit code over the list and generation
    const char* message;  // a piece of standard error, or ""
  };
  std::vector<Write32> allPastTheEnd;
  // Entry 2, the root directory's first cluster, is left alone so the root can still be entered.
  // 0x0FFFFFF0 lies below the bad-cluster and end-of-chain marks, so it reads as a link to a
  // cluster far beyond the volume.
  for (uint32_t n = 3; n < 400; ++n) allPastTheEnd.push_back({fat + 4 * n, 0x0FFFFFF0});
  // fat + 8 is entry 2, made to point at itself. In the boot sector, offset 36 is the FAT's size
  // in sectors and offset 44 the root's first cluster. A code of 2 means the volume is refused at
  // the list already.
  const Case cases[] = {
      {"root chain loops", {{fat + 8, 2}}, 0, ""},
      {"FAT size past the volume", {{36, 0x01000000}}, 2, "leaves no room for data"},
      {"root cluster past the end", {{44, 0x0FFFFFF0}}, 2, "root directory lies off the volume"},
      {"every FAT entry past the end", allPastTheEnd, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the undamaged volume, so damage does not add up.
    fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
    for (const Write32& w : c.damage) {
      // FAT structures are little-endian, so the low byte goes first whatever the host's order.
      const uint8_t bytes[4] = {static_cast<uint8_t>(w.value), static_cast<uint8_t>(w.value >> 8),
                                static_cast<uint8_t>(w.value >> 16),
                                static_cast<uint8_t>(w.value >> 24)};
      e2e::WriteAt(image, w.at, bytes, 4);
    }
    // Taken after the damage and before the runs, for the comparison at the end: krovis must
    // neither repair nor otherwise write to the volume.
    fs::copy_file(image, dir / "damaged.img", fs::copy_options::overwrite_existing);
    fs::remove_all(dir / "work");
    fs::create_directories(dir / "work");
    // A walk caught in a looping chain is killed after 60 seconds, and timeout's exit code 124
    // then fails the check of the code.
    const std::string run = "timeout 60 " TEST_BINARY_DIR "/krovis --drive C=" + image.string() +
                            " /D=C /NOPART /X=SECRETKEYWORD ";
    Result list = e2e::Run(run + "FILELIST", dir / "work");
    // A refused volume gives no list to generate from, so the list's result stands for both steps.
    Result generate = c.code == 2 ? list : e2e::Run(run + "MAKESIGN", dir / "work");
    // The higher code counts, so the expected failure may come from either step.
    EXPECT_EQ(std::max(list.code, generate.code), c.code) << list.out << generate.out;
    // An empty message is found in any text, so those cases check only the code and the image.
    EXPECT_NE(list.err.find(c.message), std::string::npos) << list.err;
    EXPECT_EQ(e2e::Run("cmp -s " + image.string() + " " + (dir / "damaged.img").string()).code, 0);
  }
}
