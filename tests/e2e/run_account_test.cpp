// The --json accounts of real runs of both programs, on images made by
// sfdisk, mkfs.fat and mtools: each validates against its schema in the
// repository (checked by a real JSON Schema validator) and holds the values
// of the run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "platform/host/self_digest.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built programs through a shell in a new temporary directory for each test, then reads
// back what they left there: the account, the screen text, the records and the changed images.
// RunAccounts owns the directory, and the derived fixtures set it up through its SetUp before they
// add a diskette, a host tree or a CMOS image. The usual path is a run, a check of its exit
// status, then Account to validate and parse, then checks of single fields. Many tests are chains
// in which a run reads files an earlier run wrote, such as a backup before its restore or a list
// before its fingerprints, so their order matters.
constexpr int kCylinders = 5, kHeads = 255, kSectors = 63;
// 5 * 255 * 63 = 80325 sectors, or 41126400 bytes. The tests expect this as the size of the image
// MakeDisk makes and pass the same numbers as --geometry 5/255/63, so the three must change
// together.
constexpr int kTotal = kCylinders * kHeads * kSectors;

// Gives the SHA-256 digest as 64 lower-case hex digits, the form in which the account holds
// sector0.before and sector0.after. The high half of a byte goes first: 5Ah becomes "5a".
std::string Hex(const std::vector<uint8_t>& bytes) {
  const pc::Sha256Digest d = pc::Sha256Of(bytes.data(), bytes.size());
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : d) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

// Base of the fixtures here: one directory per test, which is also the programs' working
// directory, so relative names such as pc.img and run.json on a command line mean files in dir_.
class RunAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/run-account-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A disk image of one bootable FAT16 partition from cylinder 0, head 1.
  fs::path MakeDisk() {
    const fs::path image = dir_ / "pc.img";
    e2e::DosDisk disk;
    disk.clusterSectors = 8;
    e2e::MakeDosDisk(image, disk);
    return image;
  }
  std::vector<uint8_t> Sector(const fs::path& image, int psn) {
    // Reads the image file afresh at each call, so a call after a run sees what that run wrote.
    // Sector 63 starts at byte 63 * 512 = 32256. The buffer starts as zeros, so bytes past the end
    // of a short image read as 0.
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(psn) * 512);
    std::vector<uint8_t> s(512);
    in.read(reinterpret_cast<char*>(s.data()), 512);
    return s;
  }

  // Runs a program in the test directory with the input; returns its exit
  // status.
  int Run(const std::string& command, const std::string& input = "") {
    // The temporary stream is closed at the end of this statement, so the input is on disk before
    // the command opens it. With no input given the file is empty and a prompt meets end of file
    // at once.
    std::ofstream(dir_ / "input", std::ios::binary) << input;
    const std::string full =
        "cd '" + dir_.string() + "' && " + command + " < input > stdout.txt 2> screen.txt";
    // The files input, stdout.txt and screen.txt are overwritten by the next Run; a test that
    // compares two runs must read the first one's output before it starts the second. The result
    // is -1 when the shell itself did not exit normally.
    const int status = std::system(full.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The account in the file, after it validated against the schema.
  json Account(const std::string& schema, const fs::path& file) {
    // The system's interpreter, which Debian's python3-jsonschema serves; a
    // python3 earlier on PATH (a user's own build) may lack the module.
    const e2e::Result check = e2e::Run(
        "$(test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3) '" TEST_SOURCE_DIR
        "/tests/e2e/validate_json.py' '" TEST_SOURCE_DIR "/schema/" +
        schema + "' '" + file.string() + "'");
    // A failed validation is recorded but does not stop the test, so the field checks that follow
    // still report their own differences.
    EXPECT_EQ(check.code, 0) << check.out;
    std::ifstream in(file);
    // Exceptions are off here: text that is no JSON gives a discarded value instead of a throw.
    return json::parse(in, nullptr, false);
  }

  // The names in the test directory, sorted.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    // A directory iterator gives names in no fixed order; sorting lets the tests compare with a
    // plain list.
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

std::vector<std::string> Messages(const json& account) {
  return account["messages"].get<std::vector<std::string>>();
}

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  // A whole line must match, not a part of one.
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Run changes into the test directory before it starts the program, so the path must not depend on
// the directory the test itself was started in.
const std::string kZendrel = TEST_BINARY_DIR "/zendrel";

TEST_F(RunAccounts, ZendrelCleanWrittenAtTheRestart) {
  const fs::path image = MakeDisk();
  const std::string before = Hex(Sector(image, 0));
  // The keys answer two prompts in turn: y to proceed, then the name of the backup file up to the
  // line end. The drive A: of the account is the test directory, which is why the backup is looked
  // for in dir_ below.
  const int code =
      Run(kZendrel + " --disk pc.img --geometry 5/255/63 --json run.json /NM", "yBACKUP.DAT\n");
  ASSERT_EQ(code, 1);
  const json a = Account("zendrel-run.schema.json", dir_ / "run.json");
  EXPECT_EQ(a["program"], "zendrel");
  EXPECT_EQ(a["operation"], "clean");
  // 128 is 80h, the BIOS number of the first hard disk.
  EXPECT_EQ(a["disk"]["device"], 128);
  EXPECT_EQ(a["disk"]["image"], "pc.img");
  EXPECT_EQ(a["disk"]["imageBytes"], static_cast<uint64_t>(kTotal) * 512);
  EXPECT_EQ(a["disk"]["geometrySource"], "--geometry");
  // The JSON library turns a brace list into an object when every element is a pair that starts
  // with a string, so this compares whole objects: a missing or additional key fails too.
  EXPECT_EQ(a["disk"]["geometry"],
            json({{"cylinders", 5}, {"heads", 255}, {"sectorsPerTrack", 63}}));
  EXPECT_EQ(a["disk"]["sectors"], kTotal);
  ASSERT_EQ(a["scan"]["sectors"].size(), 2u);
  // Sector 0 stands first in the scan and the boot sector second. It lies at 63 because cylinder
  // 0, head 1 begins after one track of 63 sectors.
  const json& boot = a["scan"]["sectors"][1];
  EXPECT_EQ(boot["psn"], 63);
  EXPECT_EQ(boot["kind"], "Boot");
  EXPECT_EQ(boot["type"], 6);
  EXPECT_EQ(boot["owner"], 0);
  // The partition runs from sector 63 to the end of the disk: 80325 - 63 = 80262 sectors.
  EXPECT_EQ(boot["claims"][0]["sectorCount"], kTotal - 63);
  EXPECT_EQ(a["scan"]["initialBoot"], 63);
  EXPECT_EQ(a["decision"], json({{"action", "keep"}, {"sourcePsn", 0}, {"reason", nullptr}}));
  EXPECT_EQ(a["backup"]["file"], "A:\\BACKUP.DAT");
  EXPECT_EQ(a["backup"]["complete"], true);
  EXPECT_EQ(a["backup"]["bytes"], fs::file_size(dir_ / "BACKUP.DAT"));
  EXPECT_EQ(a["sectorsWritten"], json::array({0}));
  // The digest taken before the run must be the one the account gives, and the one after is
  // computed from the image as it now stands. The check that the two differ shows that the clean
  // changed the sector, since equal digests would satisfy the other two.
  EXPECT_EQ(a["sector0"]["before"], before);
  EXPECT_EQ(a["sector0"]["after"], Hex(Sector(image, 0)));
  EXPECT_NE(before, Hex(Sector(image, 0)));
  EXPECT_EQ(a["abort"], nullptr);
  EXPECT_EQ(a["exitCode"], 1);
  EXPECT_TRUE(Holds(Messages(a), "Insert CLEAN Boot Disk and restart the computer ..."));
  // Nothing but the account is left beside it.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string().rfind(".run.json", 0), 0u) << e.path();
}

TEST_F(RunAccounts, ZendrelAbortSaysWhy) {
  const fs::path image = MakeDisk();
  // Sector 0 keeps its signature but loses its table: the boot sector is
  // found, but no table describes it.
  std::vector<uint8_t> mbr = Sector(image, 0);
  // Bytes 446 to 509 are the four partition entries of 16 bytes. The code before them and the
  // signature in the last two bytes stay.
  std::fill(mbr.begin() + 446, mbr.begin() + 510, 0);
  {
    // Opening for both reading and writing keeps the rest of the image; output alone would cut the
    // file to nothing. The block closes the stream, so the sector is on disk before the program
    // reads it.
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    io.write(reinterpret_cast<const char*>(mbr.data()), 512);
  }
  ASSERT_EQ(Run(kZendrel + " --disk pc.img --geometry 5/255/63 --json run.json /NM /O"), 2);
  const json a = Account("zendrel-run.schema.json", dir_ / "run.json");
  EXPECT_EQ(a["decision"]["action"], "abort");
  EXPECT_EQ(a["decision"]["reason"], "Alternative partition DATA not found, no changes made.");
  EXPECT_EQ(a["decision"]["sourcePsn"], nullptr);
  // No table describes the boot sector: the debug report says "Initial
  // Boot not found", and so does the account.
  EXPECT_EQ(a["scan"]["initialBoot"], nullptr);
  // The boot sector is still listed as the second sector of the scan, but with an empty list of
  // claims, since the cleared table was the one that described it.
  EXPECT_EQ(a["scan"]["sectors"][1]["claims"], json::array());
  EXPECT_EQ(a["sectorsWritten"], json::array());
  EXPECT_EQ(a["sector0"]["before"], a["sector0"]["after"]);
  EXPECT_EQ(a["backup"], nullptr);
  EXPECT_EQ(a["exitCode"], 2);

  // A disk that is not there: no disk, the abort line.
  ASSERT_EQ(Run(kZendrel + " --disk pc.img --json gone.json /NM 129"), 2);
  // 129 is 81h, the second hard disk, while the command gives an image for one disk. With no disk
  // there is no sector 0 to take a digest of.
  const json g = Account("zendrel-run.schema.json", dir_ / "gone.json");
  EXPECT_EQ(g["disk"], nullptr);
  EXPECT_EQ(g["abort"], "Abort : Cannot find disk \"129\".");
  EXPECT_EQ(g["sector0"]["before"], nullptr);
}

TEST_F(RunAccounts, ZendrelRestoreWritesBothSectors) {
  const fs::path image = MakeDisk();
  const std::string geometry = " --disk pc.img --geometry 5/255/63 ";
  // The backup must come first: it saves the sound sectors to SAVE.DAT, which the restore below
  // reads after both have been overwritten.
  ASSERT_EQ(Run(kZendrel + geometry + "--json backup.json /NM /B=SAVE.DAT"), 1);
  const json b = Account("zendrel-run.schema.json", dir_ / "backup.json");
  EXPECT_EQ(b["operation"], "backup");
  EXPECT_EQ(b["backup"]["bytes"], fs::file_size(dir_ / "SAVE.DAT"));
  EXPECT_EQ(b["scan"], nullptr);

  const std::vector<uint8_t> original = Sector(image, 0);
  {
    std::fstream io(image, std::ios::binary | std::ios::in | std::ios::out);
    const std::string noise(512, '\x5A');
    io.write(noise.data(), 512);
    // The first write ends at byte 512, so the position has to be moved to byte 32256 to hit the
    // boot sector.
    io.seekp(63 * 512);
    io.write(noise.data(), 512);
  }
  ASSERT_EQ(Run(kZendrel + geometry + "--json restore.json /NM /R=SAVE.DAT", "y"), 1);
  const json a = Account("zendrel-run.schema.json", dir_ / "restore.json");
  EXPECT_EQ(a["operation"], "restore");
  EXPECT_EQ(a["sectorsWritten"], json::array({0, 63}));
  EXPECT_EQ(a["sector0"]["after"], Hex(original));
  // Before the restore sector 0 held the noise, 512 bytes of 5Ah, and that is the digest expected
  // here, while the one after must be that of the sector saved at the start.
  EXPECT_EQ(a["sector0"]["before"], Hex(std::vector<uint8_t>(512, 0x5A)));
  EXPECT_EQ(a["decision"], nullptr);
  EXPECT_TRUE(Holds(Messages(a), "Partition and boot sectors successfully restored."));
  EXPECT_EQ(a["exitCode"], 1);
}

// The screens are compared byte for byte, so --json must not add a line, a notice or a changed
// prompt. The same "n" is given to both runs so that they take the same path and leave the image
// alike for the second.
TEST_F(RunAccounts, WithoutTheOptionNoFileAndTheSameScreen) {
  MakeDisk();
  const std::string run = kZendrel + " --disk pc.img --geometry 5/255/63 /NM /O";
  ASSERT_EQ(Run(run, "n"), 0);
  // Read now, because the second Run writes its own screen.txt over this one.
  const std::string plain = e2e::ReadText(dir_ / "screen.txt");
  ASSERT_EQ(Run(run + " --json run.json", "n"), 0);
  EXPECT_EQ(e2e::ReadText(dir_ / "screen.txt"), plain);
  EXPECT_TRUE(fs::exists(dir_ / "run.json"));
}

// A diskette image of a small DOS tree, made by mkfs.fat and mtools, as
// drive C:. Without a --disk the partition sector cannot be read.
class KrovisAccounts : public RunAccounts {
 protected:
  void SetUp() override {
    RunAccounts::SetUp();
    image_ = dir_ / "tree.img";
    // 1440 is in units of 1 KB, the size of a 1.44 MB diskette. The files are put in a fixed order
    // below, and the expected lists follow it: the root directory first, then \DOS. /TEMP stays
    // empty until a test fills it.
    e2e::Shell("mkfs.fat -C " + image_.string() + " 1440");
    e2e::Shell(Mtools("mmd") + " ::/DOS ::/TEMP");
    Put("COMMAND.COM", "/COMMAND.COM", 3000);
    Put("GAME.EXE", "/GAME.EXE", 2000);
    Put("EDIT.EXE", "/DOS/EDIT.EXE", 5000);
    Put("FORMAT.COM", "/DOS/FORMAT.COM", 4000);
    Put("DEL.COM", "/DOS/DEL.COM", 1000);
    Put("README.TXT", "/DOS/README.TXT", 500);
  }
  std::string Mtools(const std::string& tool) {
    // The settings make mtools skip its checks of the image and write no long-name entries, so a
    // name stands in the directory as its plain 11 bytes. PcNames::Rename searches for just those
    // bytes.
    return "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 " + tool + " -i " + image_.string();
  }
  // Writes size copies of one character, so two calls with the same size and another fill change
  // the content of a file and not its length. The option -o replaces a file without asking, and
  // the host copy is removed so that it does not stay among the files of the run.
  void Put(const std::string& name, const std::string& where, size_t size, char fill = 'k') {
    const fs::path source = dir_ / name;
    std::ofstream(source, std::ios::binary) << std::string(size, fill);
    e2e::Shell(Mtools("mcopy") + " -o " + source.string() + " ::" + where);
    fs::remove(source);
  }
  int Krovis(const std::string& switches) {
    // The keyword is given as a switch, so the run does not have to be fed one on its standard
    // input.
    return Run(TEST_BINARY_DIR "/krovis --drive C=tree.img " + switches + " /D=C /X=secretkey");
  }
  std::string Stdout() { return e2e::ReadText(dir_ / "stdout.txt"); }
  fs::path image_;
};

// Each entry of the account as name and result, in order.
std::vector<std::string> Results(const json& account) {
  std::vector<std::string> results;
  for (const json& e : account["entries"]) {
    // A line looks like "C:\GAME.EXE ok". One comparison of such a list checks names, results,
    // order and count together.
    results.push_back(e["name"].get<std::string>() + " " + e["result"].get<std::string>());
  }
  return results;
}

// Goes through list, generation and verification on one image. The list writes the names, the
// generation the fingerprints, and the image and the records are then changed so that a single
// verification meets each kind of difference. Exit statuses along the way: 0 for the list, 1 where
// something could not be read, 2 where something changed.
TEST_F(KrovisAccounts, NewExecutablesAndEveryResultKind) {
  ASSERT_EQ(Krovis("--json list.json /WATSON"), 0);
  const json list = Account("krovis-run.schema.json", dir_ / "list.json");
  EXPECT_EQ(list["mode"], "list");
  EXPECT_EQ(Results(list), (std::vector<std::string>{
                               "PARTITION 1 listed", "BOOT C listed", "C:\\COMMAND.COM listed",
                               "C:\\GAME.EXE listed", "C:\\DOS\\EDIT.EXE listed",
                               "C:\\DOS\\FORMAT.COM listed", "C:\\DOS\\DEL.COM listed"}));
  EXPECT_EQ(list["totals"]["executables"], 5);
  // README.TXT is the one file that is no executable; it is counted but not listed as an entry.
  EXPECT_EQ(list["totals"]["others"], 1);

  // The status is 1 because PARTITION 1 cannot be read without a --disk. Of the seven listed
  // entries, the other six are recorded: the boot sector and five files.
  ASSERT_EQ(Krovis("--json generate.json /SHERLOCK"), 1);
  const json generate = Account("krovis-run.schema.json", dir_ / "generate.json");
  EXPECT_EQ(generate["entries"][0]["result"], "unreadable");
  EXPECT_EQ(generate["entries"][0]["computed"], nullptr);
  EXPECT_EQ(generate["totals"]["recorded"], 6);
  const std::string fingerprints = e2e::ReadText(dir_ / "fingerp.krf");
  // Entry 3 is C:\GAME.EXE, after PARTITION 1, BOOT C and C:\COMMAND.COM. Its line in the record
  // file is the name, one space, the fingerprint and CR LF.
  ASSERT_NE(fingerprints.find("C:\\GAME.EXE " +
                              generate["entries"][3]["computed"].get<std::string>() + "\r\n"),
            std::string::npos)
      << fingerprints;

  // A changed file, a deleted one, a new EXE in a new directory, a new COM
  // beside an EXE, a new executable below an excluded directory, a new
  // file that is no executable, and a record spoilt by hand.
  Put("EDIT.EXE", "/DOS/EDIT.EXE", 5000, 'v');
  e2e::Shell(Mtools("mdel") + " ::/DOS/DEL.COM");
  e2e::Shell(Mtools("mmd") + " ::/SUB");
  Put("NEW.EXE", "/SUB/NEW.EXE", 700);
  Put("GAME.COM", "/GAME.COM", 600);
  Put("T.EXE", "/TEMP/T.EXE", 800);
  Put("NOTES.TXT", "/SUB/NOTES.TXT", 100);
  std::string spoilt = fingerprints;
  // "FORMAT.COM " has 11 characters, so this is the first character of the fingerprint. Six
  // characters are replaced by six, which keeps the length of the line, and zz is no hex number,
  // which makes the record impossible to understand.
  const size_t format = spoilt.find("FORMAT.COM ") + 11;
  spoilt.replace(format, 6, "00zz00");
  std::ofstream(dir_ / "fingerp.krf", std::ios::binary) << spoilt;
  // One excluded directory, ended by CR LF as in a DOS text file. T.EXE in it would otherwise be
  // reported as new.
  std::ofstream(dir_ / "EXCL.TXT", std::ios::binary) << "\\TEMP\\\r\n";

  const std::string verify = "/HOLMES /EXCLUDE=EXCL.TXT /BADLIST=BAD.LST";
  ASSERT_EQ(Krovis(verify), 2);
  const std::string plain = Stdout();
  // Without --report-new the new files are not mentioned, though the status is 2 in either case
  // because of the changed ones.
  EXPECT_EQ(plain.find("is new."), std::string::npos) << plain;

  ASSERT_EQ(Krovis("--report-new --json verify.json " + verify), 2);
  const std::string screen = Stdout();
  EXPECT_NE(
      screen.find("Companion virus? There is a COM file in addition to the old EXE file!!!\n"),
      std::string::npos)
      << screen;
  // Both names must stand directly before the closing line, the root directory's file ahead of the
  // one in \SUB.
  EXPECT_NE(screen.find("C:\\GAME.COM is new.\nC:\\SUB\\NEW.EXE is new.\n"
                        "Executable code has been changed on this disk.\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("TEMP"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("NOTES.TXT"), std::string::npos) << screen;
  // The bytes are compared exactly: a changed file is a bare name, and for deleted and new files
  // the text follows the name with no space between. The run before named the same BAD.LST, so
  // this also shows that a run starts the list anew instead of adding to it. The companion warning
  // puts no line of its own here.
  EXPECT_EQ(e2e::ReadText(dir_ / "BAD.LST"),
            "C:\\DOS\\EDIT.EXE\r\nC:\\DOS\\FORMAT.COM\r\n"
            "C:\\DOS\\DEL.COMhas been deleted.\r\n"
            "C:\\GAME.COMis new.\r\nC:\\SUB\\NEW.EXEis new.\r\n");

  const json a = Account("krovis-run.schema.json", dir_ / "verify.json");
  EXPECT_EQ(a["mode"], "verify");
  EXPECT_EQ(a["method"], "rotating");
  EXPECT_EQ(a["switches"]["reportNew"], true);
  EXPECT_EQ(a["switches"]["exclusions"], json::array({"\\TEMP\\"}));
  // The keyword of the run, in capitals, must not stand anywhere in the account.
  EXPECT_EQ(a.dump().find("SECRETKEY"), std::string::npos);
  EXPECT_EQ(Results(a),
            (std::vector<std::string>{"BOOT C ok", "C:\\COMMAND.COM ok", "C:\\GAME.COM companion",
                                      "C:\\GAME.EXE ok", "C:\\DOS\\EDIT.EXE changed",
                                      "C:\\DOS\\FORMAT.COM changed", "C:\\DOS\\DEL.COM deleted",
                                      "C:\\GAME.COM new", "C:\\SUB\\NEW.EXE new"}));
  // PARTITION 1, unreadable at generation, has no record to verify.
  const json& companion = a["entries"][2];
  EXPECT_EQ(companion["entry"], "C:\\GAME.EXE");
  EXPECT_EQ(companion["message"],
            "Companion virus? There is a COM file in addition to the old EXE file!!!");
  // Index 3 is C:\GAME.EXE in both accounts by balance: the verification has no PARTITION 1 at the
  // front but has the companion entry before GAME.EXE. The comparisons of entries 3 and 4 with the
  // generation's depend on this.
  const json& ok = a["entries"][3];
  EXPECT_EQ(ok["stored"], ok["computed"]);
  EXPECT_EQ(ok["stored"], generate["entries"][3]["computed"]);
  const json& changed = a["entries"][4];
  // The stored value is the one generated earlier; the computed one comes from the new content of
  // EDIT.EXE, which has the same 5000 bytes in length.
  EXPECT_EQ(changed["stored"], generate["entries"][4]["computed"]);
  EXPECT_NE(changed["computed"], changed["stored"]);
  // The record spoilt by hand counts as changed, with its text given back as it stands in the
  // file, so that a reader can see what was not understood.
  EXPECT_EQ(a["entries"][5]["understood"], false);
  EXPECT_EQ(a["entries"][5]["stored"], "00zz00");
  EXPECT_EQ(a["entries"][6]["computed"], nullptr);
  // The kinds add up to the entries: 3 ok, 2 changed, 1 deleted, 1 companion and 2 new make 9. The
  // one not understood is among the 2 changed and is not added again.
  const json totals = {{"entries", 9}, {"listed", 0},       {"recorded", 0}, {"unreadable", 0},
                       {"ok", 3},      {"changed", 2},      {"deleted", 1},  {"companion", 1},
                       {"new", 2},     {"notUnderstood", 1}};
  for (const auto& [key, value] : totals.items()) EXPECT_EQ(a["totals"][key], value) << key;
  EXPECT_EQ(a["outcome"], "changed");
  EXPECT_EQ(a["stop"], nullptr);
  EXPECT_EQ(a["exitCode"], 2);
}

TEST_F(KrovisAccounts, FatalStopStillGivesTheAccount) {
  // A file list that cannot be created: the run stops at once with the I/O
  // error number, and the account says so.
  const int code = Krovis("--json fatal.json /WATSON /LIST=Q:\\FILES.KRL");
  // 0, 1 and 2 are the statuses of runs that went to their end in the test above, so the error
  // number has to be greater than 2 to be told from them.
  EXPECT_GT(code, 2);
  const json a = Account("krovis-run.schema.json", dir_ / "fatal.json");
  EXPECT_EQ(a["stop"], "fatal");
  EXPECT_EQ(a["outcome"], nullptr);
  EXPECT_EQ(a["exitCode"], code);
}

// The example script of the README and the manual: a folder of disk images
// checked by GNU parallel, one krovis run per image, a table at the end.
class ExampleScript : public RunAccounts {
 protected:
  // Hides the constant of the same name above: these images have 5 cylinders of 16 heads and 63
  // sectors, 5040 sectors or 2580480 bytes.
  static constexpr int kSectors = 5 * 16 * 63;
  // A disk image of one FAT12 partition from sector 63 with \DOS\EDIT.EXE,
  // whose bytes tell the images apart.
  void MakeImage(const fs::path& image, int number) {
    // Partitioning and formatting are done once per test. The model is then copied for each image,
    // which leaves one file to be put into each copy.
    if (!fs::exists(dir_ / "model.img")) {
      const std::string model = (dir_ / "model.img").string();
      e2e::Shell("truncate -s " + std::to_string(kSectors * 512) + " " + model);
      std::ofstream(dir_ / "layout")
          << "label: dos\nstart=63, size=" << (kSectors - 63) << ", type=1, bootable\n";
      e2e::Shell("sfdisk --no-reread --no-tell-kernel " + model + " < " +
                 (dir_ / "layout").string());
      // The offset is in sectors but the size in blocks of 1 KB: (5040 - 63) / 2 = 2488, rounded
      // down, so the volume leaves the last sector of the partition unused.
      e2e::Shell("mkfs.fat -F 12 -h 63 -g 16/63 --offset=63 " + model + " " +
                 std::to_string((kSectors - 63) / 2));
      e2e::Shell(Mtools("mmd", dir_ / "model.img") + " ::/DOS");
    }
    e2e::Shell("cp --sparse=always " + (dir_ / "model.img").string() + " " + image.string());
    // The letters repeat after 26 images, so images 0 and 26 would be filled alike; the number
    // added at the end makes the contents differ.
    Copy(image, std::string(3000, static_cast<char>('a' + number % 26)) + std::to_string(number),
         "/DOS/EDIT.EXE");
  }
  static std::string Mtools(const std::string& tool, const fs::path& image) {
    // mtools takes the place of the volume after @@ in bytes: 63 * 512 = 32256.
    return tool + " -i " + image.string() + "@@" + std::to_string(63 * 512);
  }
  void Copy(const fs::path& image, const std::string& bytes, const std::string& where) {
    // One host file serves all copies and is rewritten at each call. It lies in dir_ and not in
    // the images folder, where the script looks for its images.
    std::ofstream(dir_ / "file.bin", std::ios::binary) << bytes;
    e2e::Shell(Mtools("mcopy -o", image) + " " + (dir_ / "file.bin").string() + " ::" + where);
  }
  e2e::Result Script(const std::string& options) {
    // The build directory goes to the front of PATH so that the script finds the krovis under test
    // before an installed one. The folder is given as "images", relative to dir_, and so the
    // table's rows are named images/...
    return e2e::Run("PATH='" TEST_BINARY_DIR
                    "':$PATH KROVIS_KEYWORD=secretkey bash '" TEST_SOURCE_DIR
                    "/examples/check-images.sh' images " +
                        options,
                    dir_, "", {}, 240);
  }
  // The table's rows by image: result, changed, new, deleted.
  static std::map<std::string, std::vector<std::string>> Table(const std::string& out) {
    std::map<std::string, std::vector<std::string>> rows;
    // The output before the heading is skipped. The heading must be there: without it find gives
    // npos and substr throws.
    std::istringstream lines(out.substr(out.find("image  ")));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::vector<std::string> cells;
      for (size_t at = 0; at < line.size();) {
        // Two spaces or more end a cell, one does not, so "fingerprints made" stays whole. From
        // "images/pc00.img  fingerprints made  0  0  0" come five cells, the first of which
        // becomes the key of the row. The last cell has no gap after it and runs to the end of the
        // line.
        size_t gap = line.find("  ", at);
        if (gap == std::string::npos) gap = line.size();
        if (gap > at) cells.push_back(line.substr(at, gap - at));
        at = line.find_first_not_of(' ', gap);
        if (at == std::string::npos) break;
      }
      // A blank line gives no cells and no row. Should an image appear twice, the later row
      // replaces the earlier one.
      if (!cells.empty()) rows[cells[0]] = std::vector<std::string>(cells.begin() + 1, cells.end());
    }
    return rows;
  }
  using Row = std::vector<std::string>;
};

TEST_F(ExampleScript, FiftyImagesOnFourJobsAgreeWithSingleRuns) {
  if (std::system("parallel --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU parallel is not installed (tools/setup-tests.sh installs it)";
  const fs::path folder = dir_ / "images";
  fs::create_directories(folder);
  constexpr int kImages = 50;
  std::vector<std::string> names;
  for (int i = 0; i < kImages; ++i) {
    char name[32];
    // Every tenth image, pc09, pc19 and so on to pc49, ends in .raw and the others in .img, so the
    // script has to take up both endings.
    std::snprintf(name, sizeof name, "pc%02d.%s", i, i % 10 == 9 ? "raw" : "img");
    names.push_back(std::string("images/") + name);
    MakeImage(folder / name, i);
  }
  // A disk without a DOS partition: its drive cannot be read.
  e2e::Shell("truncate -s 1M " + (folder / "linux.img").string());
  std::ofstream(dir_ / "linux") << "label: dos\nstart=63, type=83\n";
  e2e::Shell("sfdisk --no-reread --no-tell-kernel " + (folder / "linux.img").string() + " < " +
             (dir_ / "linux").string());
  // A DOS partition that holds no FAT volume: its drive cannot be searched.
  e2e::Shell("truncate -s 1M " + (folder / "nofat.img").string());
  std::ofstream(dir_ / "nofat") << "label: dos\nstart=63, type=6\n";
  e2e::Shell("sfdisk --no-reread --no-tell-kernel " + (folder / "nofat.img").string() + " < " +
             (dir_ / "nofat").string());

  e2e::Result r = Script("-j 4");
  // Images that could not be checked give 1. The second run has changed files and an image that
  // cannot be opened, and gives 2.
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  std::map<std::string, Row> table = Table(r.out);
  // 50 images with files and the two without a readable drive make 52 rows.
  ASSERT_EQ(table.size(), kImages + 2u) << r.out;
  for (const std::string& name : names)
    EXPECT_EQ(table[name], (Row{"fingerprints made", "0", "0", "0"})) << name;
  EXPECT_EQ(table["images/linux.img"], (Row{"not checked", "0", "0", "0"}));
  EXPECT_EQ(table["images/nofat.img"], (Row{"not checked", "0", "0", "0"}));
  // What krovis said of them is shown, after the image's name.
  EXPECT_NE(r.err.find("images/linux.img: krovis: disk 80h holds no DOS partition"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("images/nofat.img: Cannot search C:\\"), std::string::npos) << r.err;

  // One image changes, one gets a new executable, one loses its file.
  Copy(folder / "pc03.img", "changed", "/DOS/EDIT.EXE");
  Copy(folder / "pc07.img", "new", "/NEW.COM");
  e2e::Shell(Mtools("mdel", folder / "pc11.img") + " ::/DOS/EDIT.EXE");
  // A qcow2 header of a version qemu does not know: the image cannot be
  // opened.
  std::ofstream(folder / "broken.qcow2", std::ios::binary)
      << std::string("QFI\xfb\0\0\0\x09", 8) << std::string(1000, '\0');
  r = Script("-j 4");
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  table = Table(r.out);
  EXPECT_NE(r.out.find("images/pc03.img: C:\\DOS\\EDIT.EXE changed\n"), std::string::npos) << r.out;
  EXPECT_EQ(table["images/pc03.img"], (Row{"changed", "1", "0", "0"}));
  EXPECT_EQ(table["images/pc07.img"], (Row{"changed", "0", "1", "0"}));
  // A deletion alone has its own result and is not called changed.
  EXPECT_EQ(table["images/pc11.img"], (Row{"deleted", "0", "0", "1"}));
  EXPECT_EQ(table["images/linux.img"], (Row{"not checked", "0", "0", "0"}));
  EXPECT_EQ(table["images/broken.qcow2"], (Row{"error", "0", "0", "0"}));
  EXPECT_NE(r.err.find("images/broken.qcow2: krovis: --disk: cannot open"), std::string::npos)
      << r.err;
  // Each row against a run of krovis alone on that image.
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Drive A: is the directory that the script keeps beside each image, with the records it made
    // there, so this run verifies against the same fingerprints. The keyword comes on standard
    // input this time, and the status of the pipeline is that of krovis, its last command.
    const std::string single = "printf 'secretkey\\n' | " TEST_BINARY_DIR "/krovis --disk " + name +
                               " --drive A=" + name +
                               ".krovis --report-new --json single.json /D=C CHECKSIGN";
    const e2e::Result one = e2e::Run(single, dir_);
    const json a = Account("krovis-run.schema.json", dir_ / "single.json");
    const json& t = a["totals"];
    // A run that found only deleted files still exits with 0, so the status cannot tell "deleted"
    // from "ok"; the count in the account decides. Anything but 0 and 2 becomes "other", which
    // matches no row of the table and so fails.
    const std::string result = one.code == 2                                  ? "changed"
                               : one.code == 0 && t["deleted"].get<int>() > 0 ? "deleted"
                               : one.code == 0                                ? "ok"
                                                                              : "other";
    // The column of changes in the table holds changed files and companions together, while the
    // account counts them apart.
    EXPECT_EQ(table[name],
              (Row{result, std::to_string(t["changed"].get<int>() + t["companion"].get<int>()),
                   std::to_string(t["new"].get<int>()), std::to_string(t["deleted"].get<int>())}));
  }
  // Each image's account is that of its own last run.
  const json last = Account("krovis-run.schema.json", folder / "pc03.img.krovis" / "run.json");
  EXPECT_EQ(last["mode"], "verify");
  EXPECT_EQ(e2e::ReadText(folder / "pc03.img.krovis" / "run.json").find("SECRETKEY"),
            std::string::npos);
}

// An image whose second drive is a logical drive in an extended partition:
// the script lists and fingerprints D: too, so a change there is found,
// never an image called ok whose drive was not read.
TEST_F(ExampleScript, EveryDriveOfAnImageIsChecked) {
  if (std::system("parallel --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU parallel is not installed (tools/setup-tests.sh installs it)";
  fs::create_directories(dir_ / "images");
  const std::string image = (dir_ / "images" / "two.img").string();
  // 10080 sectors are two halves of 5040. The first partition is 63 + 4977 = 5040, the extended
  // one fills the second half, and the logical drive starts one track into it at 5040 + 63 = 5103
  // and ends at 10080.
  e2e::Shell("truncate -s " + std::to_string(10080 * 512) + " " + image);
  std::ofstream(dir_ / "layout") << "label: dos\nstart=63, size=4977, type=1, bootable\n"
                                    "start=5040, size=5040, type=5\n"
                                    "start=5103, size=4977, type=1\n";
  e2e::Shell("sfdisk --no-reread --no-tell-kernel " + image + " < " + (dir_ / "layout").string());
  e2e::Shell("mkfs.fat -F 12 -h 63 -g 16/63 --offset=63 " + image + " 2488");
  e2e::Shell("mkfs.fat -F 12 --offset=5103 " + image + " 2488");
  // Puts a file on the second drive alone, at byte 5103 * 512 = 2612736 of the image. C: gets no
  // file in this test, so any change reported can only come from D:.
  auto put = [&](const std::string& bytes) {
    std::ofstream(dir_ / "file.bin", std::ios::binary) << bytes;
    e2e::Shell("mcopy -o -i " + image + "@@" + std::to_string(5103 * 512) + " " +
               (dir_ / "file.bin").string() + " ::/D.EXE");
  };
  put("first");
  // The first run makes the fingerprints of both drives; the second, after the file has changed,
  // checks against them.
  e2e::Result r = Script("");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Table(r.out)["images/two.img"], (Row{"fingerprints made", "0", "0", "0"}));
  put("second");
  r = Script("");
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("images/two.img: D:\\D.EXE changed\n"), std::string::npos) << r.out;
  EXPECT_EQ(Table(r.out)["images/two.img"], (Row{"changed", "1", "0", "0"}));
}

// What a run that goes to its end writes: a small tree on a host directory,
// listed by krovis (exit 0), the account where --json points.
class AccountTargets : public RunAccounts {
 protected:
  void SetUp() override {
    RunAccounts::SetUp();
    fs::create_directories(dir_ / "tree" / "DOS");
    std::ofstream(dir_ / "tree" / "DOS" / "EDIT.EXE") << "edit";
  }
  // The list run in the test directory; its output as a shell command.
  static std::string List(const std::string& json) {
    // Gives shell text and not a result, so that the tests can add redirections and pipes. The
    // target goes in without quotes, so it must hold no spaces.
    return TEST_BINARY_DIR "/krovis --drive C=tree --json " + json +
           " /D=C /NOPART /NOBOOT FILELIST";
  }
  e2e::Result Shell(const std::string& command) { return e2e::Run(command, dir_); }
  // The account in a file, validated; listed: the entry it must hold.
  void ExpectListAccount(const fs::path& file) {
    const json a = Account("krovis-run.schema.json", file);
    EXPECT_EQ(a["mode"], "list") << file;
    EXPECT_EQ(a["exitCode"], 0) << file;
    // The whole list is compared: the one file of the tree and no entry for the partition or boot
    // sector, which /NOPART and /NOBOOT leave out.
    EXPECT_EQ(Results(a), std::vector<std::string>{"C:\\DOS\\EDIT.EXE listed"}) << file;
  }
};

// The account has to reach the file a link points to, whether that file exists or not, and the
// link must still be a link afterwards. A replacement by name in the link's own directory would
// turn the link into a plain file.
TEST_F(AccountTargets, SymlinkIsFollowedItsFileReplaced) {
  fs::create_directories(dir_ / "out");
  std::ofstream(dir_ / "out" / "real.json") << "an earlier account";
  // The target of a link is taken from the directory of the link, so out/real.json means the one
  // below dir_.
  fs::create_symlink("out/real.json", dir_ / "link.json");
  fs::create_symlink("out/new.json", dir_ / "dangling.json");
  for (const char* link : {"link.json", "dangling.json"}) {
    const e2e::Result r = Shell(List(link) + " > /dev/null");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
  }
  ExpectListAccount(dir_ / "out" / "real.json");
  ExpectListAccount(dir_ / "out" / "new.json");
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir_ / "out")) beside.push_back(e.path().filename());
  std::sort(beside.begin(), beside.end());
  // Just the two accounts: no working file may be left in the directory the links lead to.
  EXPECT_EQ(beside, (std::vector<std::string>{"new.json", "real.json"}));
}

// These targets cannot be replaced by a finished file; the account has to be written into what is
// already there.
TEST_F(AccountTargets, PipesFifosAndDevicesAreWrittenInPlace) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string command;  // leaves the account in got.json
  };
  // In the first case the order of the redirections matters: descriptor 3 is made a copy of the
  // pipe before standard output is sent to /dev/null, so the pipe gets the account and not the
  // console text. The FIFO cases end with wait, so that got.json is complete when it is read.
  const Case cases[] = {
      {"a pipe as /dev/fd/N", List("/dev/fd/3") + " 3>&1 > /dev/null | cat > got.json"},
      {"a FIFO with its reader", "cat fifo > got.json & " + List("fifo") + " > /dev/null; wait"},
      {"a FIFO read later",
       "(sleep 1; cat fifo > got.json) & " + List("fifo") + " >/dev/null; wait"},
      {"standard output as /dev/stdout, a pipe", List("/dev/stdout") + " | tail -c +1 > all.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this a case that wrote nothing would pass with the file of the case before. It also
    // explains why got.json is missing from the names at the end: the last case removes it and
    // writes all.txt.
    fs::remove(dir_ / "got.json");
    // A FIFO with no partner blocks for ever, so the time limit turns a hang into a status other
    // than 0. The command stands in single quotes and so must contain none itself.
    const e2e::Result r = Shell("timeout 20 sh -c '" + c.command + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    if (c.command.find("got.json") != std::string::npos) ExpectListAccount(dir_ / "got.json");
  }
  // On /dev/stdout the account follows the console.
  const std::string all = e2e::ReadText(dir_ / "all.txt");
  EXPECT_EQ(all.rfind("Krovis 1.00", 0), 0u) << all;
  EXPECT_NE(all.find("\n{\n  \"program\": \"krovis\""), std::string::npos) << all;
  // A character device stays what it is.
  const e2e::Result null = Shell(List("/dev/null") + " > /dev/null");
  EXPECT_EQ(null.code, 0) << null.err;
  // Replacing the target by a rename would leave a plain file named /dev/null, which a test run as
  // root could really do, so the type is checked.
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(Names(), (std::vector<std::string>{"all.txt", "fifo", "files.krl", "tree"}));
}

TEST_F(AccountTargets, DashIsStandardOutputTheProgramsGoToStderr) {
  // Nothing is redirected here: standard output must hold the account alone, or the parse below
  // fails.
  const e2e::Result r = Shell(List("-"));
  EXPECT_EQ(r.code, 0) << r.err;
  std::ofstream(dir_ / "got.json") << r.out;
  ExpectListAccount(dir_ / "got.json");
  EXPECT_NE(r.err.find("Krovis 1.00 - fingerprints of executable code"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("File list has been created."), std::string::npos) << r.err;
  // The dash is not taken as a file name.
  EXPECT_FALSE(fs::exists(dir_ / "-"));

  // Zendrel's debug report, which has standard output to itself, too.
  MakeDisk();
  // With /D the debug report goes to standard output in its turn. It has to give way to the
  // account too, and its last line is looked for on standard error.
  const e2e::Result z =
      e2e::Run(kZendrel + " --disk pc.img --geometry 5/255/63 --json - /NM /O /D", dir_, "n");
  EXPECT_EQ(z.code, 0) << z.err;
  std::ofstream(dir_ / "zendrel.json") << z.out;
  const json a = Account("zendrel-run.schema.json", dir_ / "zendrel.json");
  EXPECT_EQ(a["scan"]["initialBoot"], 63);
  EXPECT_NE(z.err.find(" Report Ends."), std::string::npos) << z.err;
}

TEST_F(AccountTargets, WhatCannotTakeTheAccountIsRefusedAtStart) {
  std::ofstream(dir_ / "plain.txt") << "keep";
  struct Case {
    std::string json, redirect;
    const char* says;
  };
  // Two descriptors that cannot be written, one not open and one open for reading, then a
  // directory and a name in a directory that is not there. Each can be known before any work is
  // done.
  const Case cases[] = {
      {"/dev/fd/9", "", "descriptor 9 is not open for writing"},
      {"/dev/fd/3", "3< plain.txt", "descriptor 3 is not open for writing"},
      {"tree", "", "tree is a directory"},
      {"missing/run.json", "", "no directory missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const e2e::Result r = Shell(List(c.json) + " " + c.redirect);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("krovis: --json: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Not even the title line may appear on standard output, which shows that the check comes
    // before the program proper starts.
    EXPECT_EQ(r.out, "") << "refused before the program ran";
  }
  EXPECT_EQ(e2e::ReadText(dir_ / "plain.txt"), "keep");
}

TEST_F(AccountTargets, AnAccountLostAtTheEndIsAnError) {
  // /dev/full can be opened for writing, but each write to it fails for lack of space, so the
  // error comes only when the account is written out.
  const e2e::Result r = Shell(List("/dev/full") + " > /dev/null");
  EXPECT_EQ(r.code, 2) << "the run's 0 becomes 2";
  EXPECT_NE(r.err.find("krovis: --json: cannot write /dev/full: No space left on device"),
            std::string::npos)
      << r.err;
  // A reader that is gone: the same, and no SIGPIPE ends the run.
  const e2e::Result gone = Shell(List("/dev/fd/3") + " 3>&1 > /dev/null | true");
  EXPECT_EQ(gone.code, 0) << "the pipeline's status is the reader's";
  // A pipeline normally has the status of its last command, here true. With pipefail, a bash
  // setting, the failure of krovis shows through. Ended by SIGPIPE, the run would give 128 + 13 =
  // 141 and not 2.
  const e2e::Result status =
      Shell("bash -c 'set -o pipefail; " + List("/dev/fd/3") + " 3>&1 >/dev/null | true'");
  EXPECT_EQ(status.code, 2) << status.err;
}

TEST_F(AccountTargets, ARunRefusedAtStartWritesItsAccount) {
  std::ofstream(dir_ / "notanimage.bin") << "tiny";
  struct Case {
    std::string program, options;
    const char* refusal;
  };
  const Case cases[] = {
      {"zendrel", "--disk nosuch.img", "--disk: cannot open nosuch.img"},
      {"zendrel", "--report-new", "--report-new is an option of krovis"},
      {"krovis", "--drive C=notanimage.bin /D=C", "--drive C=notanimage.bin: "},
      {"krovis", "--drive C=tree --geometry 1/2 /D=C", "--geometry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The old text is no JSON, so an account that was not rewritten fails to validate.
    std::ofstream(dir_ / "run.json") << "an earlier account";
    const e2e::Result r =
        Shell(std::string(TEST_BINARY_DIR "/") + c.program + " --json run.json " + c.options);
    EXPECT_EQ(r.code, 2) << r.err;
    // The schema follows from the program's name, so a case needs no field for it.
    const json a = Account(c.program + "-run.schema.json", dir_ / "run.json");
    EXPECT_EQ(a["exitCode"], 2);
    // Asserted, because the conversion to a string in the next line throws on any other type.
    ASSERT_TRUE(a["refusal"].is_string()) << a.dump();
    const std::string refusal = a["refusal"];
    // The text must begin with the expected words, and the same text has to be found on standard
    // error, so the user and the account are told the same.
    EXPECT_EQ(refusal.find(c.refusal), 0u) << refusal;
    EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
    EXPECT_EQ(a["notices"].back()["kind"], "refusal");
    // The field stop is checked for krovis alone.
    if (c.program == "krovis") {
      EXPECT_EQ(a["stop"], "refused");
    }
  }
  // A --json that is the disk image is refused and written nowhere.
  MakeDisk();
  const auto size = fs::file_size(dir_ / "pc.img");
  // Written as an account, the image would change its size from 41126400 bytes to that of a short
  // text, which the next line would show.
  EXPECT_EQ(Shell(kZendrel + " --disk pc.img --json pc.img /NM").code, 2);
  EXPECT_EQ(fs::file_size(dir_ / "pc.img"), size);
}

TEST_F(RunAccounts, BackupAndRestoreAccountsSayWhatHappened) {
  MakeDisk();
  const std::string zendrel = kZendrel + " --disk pc.img --geometry 5/255/63 /NM ";
  // A backup the host refuses (its name is the disk image's): no size of
  // the image passes for the backup's.
  ASSERT_EQ(Run(zendrel + "--json refused.json /B=PC.IMG /Q"), 0);
  // The status is 0 although no backup was made, since the run is quiet; the account is what tells
  // of it, with complete false and no size.
  const json refused = Account("zendrel-run.schema.json", dir_ / "refused.json");
  EXPECT_EQ(refused["backup"]["complete"], false);
  EXPECT_EQ(refused["backup"]["bytes"], nullptr);

  ASSERT_EQ(Run(zendrel + "/B=SAVE.DAT"), 1);
  ASSERT_EQ(Run(zendrel + "--json restore.json /R=SAVE.DAT", "n"), 0);
  const json restore = Account("zendrel-run.schema.json", dir_ / "restore.json");
  // The restore was declined with "n", yet the account describes the backup it had read by then,
  // with its full name, size and state.
  EXPECT_EQ(restore["backup"], json({{"file", "A:\\SAVE.DAT"},
                                     {"complete", true},
                                     {"bytes", fs::file_size(dir_ / "SAVE.DAT")}}));
  // SAVE.DAT was made without /P, so a password given now does not fit and the run ends with 2.
  ASSERT_EQ(Run(zendrel + "--json wrong.json /R=SAVE.DAT /P=nope"), 2);
  const json wrong = Account("zendrel-run.schema.json", dir_ / "wrong.json");
  EXPECT_EQ(wrong["backup"]["complete"], false) << "refused by its password";
}

// The CMOS restore: the 128 bytes replaced as one, or not at all.
class CmosCommit : public RunAccounts {
 protected:
  void SetUp() override {
    RunAccounts::SetUp();
    MakeDisk();
    saved_.assign(128, 0);
    // The 32 bytes from 10h to 2Fh get values that can be told from the zeros around them: byte
    // 10h is 16 * 7 = 112, or 70h. Larger products keep their low 8 bits.
    for (int k = 0x10; k < 0x30; ++k) saved_[k] = static_cast<char>(k * 7);
    std::ofstream(dir_ / "cmos.bin", std::ios::binary) << saved_;
    // The backup must be taken while cmos.bin still holds the saved bytes; the altered ones
    // replace them afterwards, so that a restore has something to bring back.
    EXPECT_EQ(Run(kZendrel + " --disk pc.img --geometry 5/255/63 --cmos cmos.bin /NM /A /B=C.DAT"),
              1);
    changed_ = saved_;
    // An exclusive or with 5Ah changes each of these bytes whatever it holds, 70h for instance to
    // 2Ah, so old and new content cannot agree in part by chance.
    for (int k = 0x10; k < 0x30; ++k) changed_[k] = static_cast<char>(changed_[k] ^ 0x5A);
    std::ofstream(dir_ / "cmos.bin", std::ios::binary) << changed_;
  }
  // The CMOS restore, with a prefix (strace) and host options.
  e2e::Result Restore(const std::string& prefix, const std::string& options = "") {
    // The leak checker cannot work under strace.
    return e2e::Run("ASAN_OPTIONS=detect_leaks=0 " + prefix + kZendrel +
                        " --cmos cmos.bin --json cmos.json " + options + " /NM /R=C.DAT /C",
                    dir_, "y");
  }
  // True when strace can be started. The tests use it to make one system call of the program fail
  // or to kill the program there.
  bool HaveStrace() { return std::system("strace -V > /dev/null 2>&1") == 0; }
  std::string saved_, changed_;
};

// A file put in the place of another would by itself have the mode and owner of whoever made it,
// and a rename onto the link would replace the link. So the content, link, mode and owner are each
// checked after the restore.
TEST_F(CmosCommit, ReplacedWholeKeepingItsModeThroughALink) {
  fs::rename(dir_ / "cmos.bin", dir_ / "real.bin");
  fs::create_symlink("real.bin", dir_ / "cmos.bin");
  ASSERT_EQ(::chmod((dir_ / "real.bin").c_str(), 0640), 0);
  // Another user's file, where the test may give it one.
  const bool owned = ::geteuid() == 0 && ::chown((dir_ / "real.bin").c_str(), 4321, 4321) == 0;
  const e2e::Result r = Restore("");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(e2e::ReadText(dir_ / "real.bin"), saved_);
  EXPECT_TRUE(fs::is_symlink(dir_ / "cmos.bin"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "real.bin").c_str(), &st), 0);
  // The mask leaves the permission bits and takes away the bits for the file type.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (owned) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
  }
  const json a = Account("zendrel-run.schema.json", dir_ / "cmos.json");
  EXPECT_EQ(a["cmosWritten"], true);
  EXPECT_EQ(a["backup"]["file"], "A:\\C.DAT");
}

TEST_F(CmosCommit, ACommitThatFailsWritesNothingAndEndsWithThree) {
  struct Case {
    const char* what;
    std::string prefix, options;
    int code;
    const char* says;
    bool needsStrace;
  };
  // The setting when=1 makes just the first call of that name fail, so the case tests the one
  // step: flushing the new bytes, or putting them in place. The read-only case needs no strace.
  const Case cases[] = {
      {"fsync fails", "strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=1 ",
       "", 3, "zendrel: the CMOS was not written: cannot write cmos.bin: Input/output error", true},
      {"rename fails",
       "strace -f -qq -o /dev/null -e trace=rename -e inject=rename:error=ENOSPC:when=1 ", "", 3,
       "zendrel: the CMOS was not written: cannot write cmos.bin: No space left", true},
      {"read-only", "", "--read-only", 3,
       "zendrel: CMOS image cmos.bin is read-only: CMOS writes are not saved", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Passes over the case and not the whole test, so the read-only case is checked on a machine
    // without strace too.
    if (c.needsStrace && !HaveStrace()) continue;
    const e2e::Result r = Restore(c.prefix, c.options);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Insert CLEAN Boot Disk"), std::string::npos) << "no restart";
    // Besides being the point of the test, this gives the next case the same start: altered bytes
    // in cmos.bin and the untouched backup in C.DAT.
    EXPECT_EQ(e2e::ReadText(dir_ / "cmos.bin"), changed_) << "every byte as before";
    const json a = Account("zendrel-run.schema.json", dir_ / "cmos.json");
    EXPECT_EQ(a["cmosWritten"], false);
    EXPECT_EQ(a["exitCode"], c.code);
    EXPECT_EQ(a["notices"][0]["kind"], "cmos");
  }
  // Collects what begins with .cmos.bin: a failed commit must clear away its own working file as
  // well.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_))
    if (e.path().filename().string().rfind(".cmos.bin", 0) == 0) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(CmosCommit, AKillMidRestoreLeavesTheOldBytesWhole) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  for (const char* call : {"fsync", "rename"}) {
    SCOPED_TRACE(call);
    // The signal strikes at the named call, so the program dies before the new bytes have taken
    // the place of the old ones. No code of its own can tidy up after KILL; the old file must
    // simply not have been touched yet.
    const e2e::Result r = Restore(std::string("strace -f -qq -o /dev/null -e trace=") + call +
                                  " -e inject=" + call + ":signal=KILL ");
    // 1 is the status of a restore that succeeded, which would mean that the kill missed.
    EXPECT_NE(r.code, 1);
    EXPECT_EQ(e2e::ReadText(dir_ / "cmos.bin"), changed_);
  }
}

// Names as a user finds them: the host file of each entry, DOS bytes in
// the PC character set.
class PcNames : public KrovisAccounts {
 protected:
  // Gives the 11 bytes of a directory entry's name a new first byte.
  void Rename(const std::string& entryName, uint8_t first) {
    std::vector<uint8_t> bytes = e2e::ReadBytes(image_);
    const std::vector<uint8_t> name(entryName.begin(), entryName.end());
    // Finds the first place where the 11 bytes stand: eight for the name and three for the
    // extension, both filled with spaces and without a dot, as in "XDIT    EXE". The text must
    // therefore be unique in the image or stand first in the directory entry.
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    // Must stop here when nothing was found, since the next statement writes through the iterator.
    ASSERT_NE(at, bytes.end()) << entryName;
    *at = first;
    e2e::WriteBytes(image_, bytes);
  }
};

TEST_F(PcNames, EntriesNameTheirHostFiles) {
  // "ÉDOS\ÉDIT.EXE": each entry's first byte 90h, the PC's É.
  e2e::Shell(Mtools("mmd") + " ::/XDOS");
  // The file is copied while the directory still has its plain name; both entries get their new
  // first byte afterwards, when mtools no longer has to find them.
  Put("XDIT.EXE", "/XDOS/XDIT.EXE", 100);
  Rename("XDOS       ", 0x90);
  Rename("XDIT    EXE", 0x90);
  fs::create_directories(dir_ / "host" / "Program Files");
  std::ofstream(dir_ / "host" / "Program Files" / "long name one.exe") << "x";

  // Calls Run itself because two drives are needed, and KrovisAccounts::Krovis gives just the one.
  ASSERT_EQ(Run(TEST_BINARY_DIR "/krovis --drive C=tree.img --drive D=host --json list.json "
                                "/D=CD /NOPART /NOBOOT FILELIST"),
            0);
  const std::string out = Stdout();
  // The literal is split after \x90 because the D that follows is a hex digit and would be read as
  // part of the escape.
  EXPECT_NE(out.find("C:\\\x90"
                     "DOS"),
            std::string::npos)
      << "a pipe gets the DOS bytes: " << out;
  const json a = Account("krovis-run.schema.json", dir_ / "list.json");
  EXPECT_EQ(a["schemaVersion"], 2);
  std::map<std::string, json> hostPaths;
  for (const json& e : a["entries"]) hostPaths[e["name"]] = e["hostPath"];
  // The account holds the name in UTF-8 where the pipe got the single byte 90h. The host path of a
  // file in an image is the image's name, two colons and the path inside with forward slashes.
  EXPECT_EQ(hostPaths["C:\\\u00C9DOS\\\u00C9DIT.EXE"], "tree.img::/\u00C9DOS/\u00C9DIT.EXE");
  EXPECT_EQ(hostPaths["C:\\COMMAND.COM"], "tree.img::/COMMAND.COM");
  // The alias of a long host name leads back to it.
  bool found = false;
  // The alias the drive gives the long name is not fixed here, so any entry on D: that leads to
  // the right host file will do.
  for (const auto& [entry, host] : hostPaths)
    found =
        found || (entry.rfind("D:\\", 0) == 0 && host == "host/Program Files/long name one.exe");
  EXPECT_TRUE(found) << a["entries"].dump();
}

TEST_F(PcNames, ATerminalShowsDosBytesAsThePcsCharacters) {
  Put("XDIT.EXE", "/XDIT.EXE", 100);
  Rename("XDIT    EXE", 0x90);
  ASSERT_EQ(Krovis("/NOPART /NOBOOT FILELIST"), 0);
  // The record is made under the name with 90h. Only then is the entry marked as deleted, so that
  // the verification has a lost file whose name it must print.
  ASSERT_EQ(Krovis("/NOPART /NOBOOT MAKESIGN"), 0);
  Rename(
      "\x90"
      "DIT    EXE",
      0xE5);  // deleted
  // The run is put in a script because it has to see a terminal on its output, where Run would
  // give it a file.
  const fs::path script = dir_ / "run.sh";
  std::ofstream(script)
      << "cd '" << dir_.string() << "' && " TEST_BINARY_DIR
      << "/krovis --drive C=tree.img /D=C /NOPART /NOBOOT /X=secretkey CHECKSIGN\n";
  const std::string shown = e2e::OnTerminal(script, 80, 25);
  // É is expected in UTF-8 here, in contrast to the raw byte that the pipe gets in the test
  // before.
  EXPECT_NE(shown.find("C:\\\u00C9DIT.EXE has been deleted."), std::string::npos) << shown;
}

// Accounts of host trees: each entry goes out as the run meets it, beside
// the target, and the account takes its place whole at the end.
class ManyEntries : public RunAccounts {
 protected:
  // dirs directories of files executables each, one in five with a long
  // host name (which the DOS drive gives an alias).
  void MakeTree(int dirs, int files) {
    for (int d = 0; d < dirs; ++d) {
      const fs::path dir = dir_ / "tree" / ("D" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < files; ++f) {
        // Numbers 4, 9, 14 and so on get the long name; of the others, multiples of 4 are .COM and
        // the rest .EXE. So F0.COM, F1.EXE, F2.EXE, F3.EXE, then "Program number 4.exe", F5.EXE,
        // and F8.COM later.
        const std::string name = f % 5 == 4 ? "Program number " + std::to_string(f) + ".exe"
                                            : "F" + std::to_string(f) + (f % 4 ? ".EXE" : ".COM");
        // Size and letter follow from the numbers alone, for example 107 bytes of 'b' for file 1
        // of directory 0. The golden files depend on these contents, so a change here changes the
        // fingerprints in them.
        std::ofstream(dir / name, std::ios::binary)
            << std::string(static_cast<size_t>(100 + 7 * f), static_cast<char>('a' + (d + f) % 26));
      }
    }
  }
  // Changes for the verification: a changed file, a deleted one, a new
  // one, a COM beside a recorded EXE, and a record spoilt by hand.
  void ChangeTree() {
    // Needs a tree of at least two directories with six files each, since it reaches as far as
    // \D0\F5.EXE, and the records already made, which it rewrites.
    std::ofstream(dir_ / "tree" / "D0" / "F1.EXE") << "changed";
    fs::remove(dir_ / "tree" / "D1" / "F2.EXE");
    std::ofstream(dir_ / "tree" / "D1" / "NEW.EXE") << "new";
    std::ofstream(dir_ / "tree" / "D0" / "F3.COM") << "companion";
    std::string records = e2e::ReadText(dir_ / "fingerp.krf");
    // "\D0\F5.EXE " has 11 characters, so this is where the fingerprint begins; six characters
    // replace six and the rest of the file stays in place.
    const size_t at = records.find("\\D0\\F5.EXE ") + 11;
    records.replace(at, 6, "00zz00");
    e2e::WriteText(dir_ / "fingerp.krf", records);
  }
  static std::string Krovis(const std::string& options) {
    return TEST_BINARY_DIR "/krovis --drive C=tree " + options +
           " /D=C /NOPART /NOBOOT /X=secretkey";
  }
  e2e::Result Shell(const std::string& command) { return e2e::Run(command, dir_, "", {}, 240); }
};

TEST_F(ManyEntries, EveryResultKindAsTheWholeDocumentWasWritten) {
  MakeTree(2, 6);
  // The list run writes files.krl and the generation reads its names from there, which is why a
  // line added between the two is enough to give an entry that cannot be read.
  ASSERT_EQ(Shell(Krovis("--json list.json /WATSON")).code, 0);
  // A record of a file that is not there: unreadable at generation.
  std::ofstream(dir_ / "files.krl", std::ios::app | std::ios::binary) << "C:\\D0\\GONE.EXE\r\n";
  ASSERT_EQ(Shell(Krovis("--json generate.json /SHERLOCK")).code, 1);
  ChangeTree();
  ASSERT_EQ(Shell(Krovis("--report-new --json verify.json /HOLMES")).code, 2);
  for (const char* name : {"list.json", "generate.json", "verify.json"}) {
    SCOPED_TRACE(name);
    const json a = Account("krovis-run.schema.json", dir_ / name);
    EXPECT_FALSE(a.is_discarded());
    // Compared without replacing anything, so the account of this tree must hold nothing that
    // differs from run to run, such as the name of the test directory.
    e2e::ExpectGolden(name, e2e::ReadText(dir_ / name));
  }
}

TEST_F(ManyEntries, ThousandsGiveOneDocumentToEveryTarget) {
  MakeTree(12, 150);
  ASSERT_EQ(Shell(Krovis("--json list.json /WATSON")).code, 0);
  ASSERT_EQ(Shell(Krovis("--json generate.json /SHERLOCK")).code, 0);
  ChangeTree();
  const std::string verify = "--report-new /HOLMES";
  ASSERT_EQ(Shell(Krovis("--json verify.json " + verify)).code, 2);
  // A verification leaves the tree and the records as they are, so it can be repeated and must
  // give the same account each time.
  const e2e::Result dash = Shell(Krovis("--json - " + verify));
  EXPECT_EQ(dash.code, 2) << dash.err;
  // Descriptor 3 takes the captured output before the console text is sent to /dev/null, so
  // pipe.out holds the account alone.
  const e2e::Result pipe = Shell(Krovis("--json /dev/fd/3 " + verify) + " 3>&1 > /dev/null");
  EXPECT_EQ(pipe.code, 2) << pipe.err;
  const std::string text = e2e::ReadText(dir_ / "verify.json");
  // Compared inside EXPECT_TRUE, so that a difference gives this short text and not two documents
  // of many entries.
  EXPECT_TRUE(dash.out == text) << "--json - differs";
  EXPECT_TRUE(pipe.out == text) << "--json /dev/fd/3 differs";
  for (const char* name : {"list.json", "generate.json", "verify.json"}) {
    SCOPED_TRACE(name);
    const std::string account = e2e::ReadText(dir_ / name);
    // The layout the JSON library gives the whole document, its keys in
    // the order they stand.
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(account, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    // The ordered type keeps the keys as they were read; the plain one would sort them and the
    // text could not match. Laid out again with an indent of 2 and a line end, the document has to
    // be the very bytes that were written entry by entry.
    EXPECT_TRUE(parsed.dump(2) + "\n" == account) << "not laid out as one document";
    EXPECT_EQ(parsed["entries"].size(), parsed["totals"]["entries"].get<size_t>());
    // 12 directories of 150 files give 1800 entries, and in the verification the deleted file
    // still has its own.
    EXPECT_GE(parsed["entries"].size(), 1800u);
    // Every byte as before: the digest of the account of this tree.
    const std::vector<uint8_t> bytes(account.begin(), account.end());
    // A digest and the length stand in for the whole account, which would make a very long golden
    // file.
    e2e::ExpectGolden(std::string(name) + ".sha256",
                      Hex(bytes) + " " + std::to_string(account.size()) + "\n");
  }
}

TEST_F(ManyEntries, AKilledRunLeavesNoEntriesNorPartialAccount) {
  MakeTree(4, 100);
  ASSERT_EQ(Shell(Krovis("/WATSON") + " && " + Krovis("/SHERLOCK")).code, 0);
  // The FIFO serves as the keyboard. The shell holds its writing end open on descriptor 3 and
  // sends nothing, so the program waits at its prompt instead of meeting end of file.
  ASSERT_EQ(::mkfifo((dir_ / "keys").c_str(), 0600), 0);
  const std::vector<std::string> before = {"files.krl", "fingerp.krf", "keys", "run.json", "tree"};
  for (const char* signal : {"TERM", "HUP", "KILL"}) {
    SCOPED_TRACE(signal);
    std::ofstream(dir_ / "run.json") << "an earlier account";
    // The run waits at its hold prompt with every entry written out; the
    // keyboard stays open so that the prompt waits.
    const e2e::Result r = Shell(Krovis("--json run.json /HOLMES /HOLDKEY") +
                                " < keys > screen.txt 2>&1 & pid=$!; exec 3> keys; "
                                "until grep -q 'Press any key' screen.txt; do sleep 0.05; done; "
                                "ls -l /proc/$pid/fd; kill -" +
                                signal + " $pid; wait $pid; code=$?; rm screen.txt; exit $code");
    // The shell gives 128 plus the number of the signal: 143 for TERM, 129 for HUP, 137 for KILL.
    // A run that ended by itself would give a small number.
    EXPECT_GT(r.code, 128) << "ended by the signal";
    // The entries wait beside the account, in a file no name reaches.
    bool waiting = false;
    // r.out is the listing of the process's open descriptors, taken before the kill. Linux adds
    // "(deleted)" to an open file that has no name; the one sought must lie in the test directory,
    // so that it cannot be mistaken for some other file.
    std::istringstream descriptors(r.out);
    for (std::string line; std::getline(descriptors, line);) {
      waiting = waiting || (line.find(" -> " + dir_.string() + "/") != std::string::npos &&
                            line.find(" (deleted)") != std::string::npos);
    }
    EXPECT_TRUE(waiting) << r.out;
    // The same names after each signal, KILL included, which leaves the program no chance to clean
    // up. A file without a name vanishes with the process.
    EXPECT_EQ(Names(), before);
    EXPECT_EQ(e2e::ReadText(dir_ / "run.json"), "an earlier account");
  }
}

TEST_F(ManyEntries, EntriesThatCannotBeWrittenOutLeaveNoAccount) {
  MakeTree(4, 100);
  ASSERT_EQ(Shell(Krovis("/WATSON") + " && " + Krovis("/SHERLOCK")).code, 0);
  std::ofstream(dir_ / "run.json") << "an earlier account";
  // Files of at most 32 KB: the list and the records fit, the entries not.
  const e2e::Result r = Shell("bash -c 'trap \"\" XFSZ; ulimit -f 32; exec " +
                              Krovis("--json run.json /HOLMES") + "'");
  // With XFSZ ignored, a write past the size limit returns an error instead of ending the process
  // by a signal, so the program lives to report it. An ignored signal stays ignored across exec,
  // which is why the trap is set in the shell.
  EXPECT_EQ(r.code, 2) << "the run's 0 becomes 2";
  EXPECT_NE(r.err.find("krovis: --json: cannot write run.json: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; the earlier run.json is removed"), std::string::npos) << r.err;
  // run.json is gone altogether: the earlier account must not pass for that of this run, and no
  // part of the new one is left.
  EXPECT_EQ(Names(), (std::vector<std::string>{"files.krl", "fingerp.krf", "tree"}));
}

}  // namespace
