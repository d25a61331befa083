// The programs as a user gets them: installed by cmake --install, stripped
// the ways packaging tools strip them, packed into a Debian package by cpack
// and unpacked with dpkg -x, then run from there. Their self-check must pass
// however they were stripped and fail when their code or data changed.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

// Must match the programs' own message word for word.
constexpr char kAltered[] = "Abort : Program file has been altered, it may be infected.";

using e2e::Bytes;
using e2e::ReadBytes;
using e2e::WriteBytes;
using Outcome = e2e::Result;

// Runs a shell command in dir with the input text on standard input.
Outcome RunIn(const fs::path& dir, const std::string& command, const std::string& input = "") {
  return e2e::Run(command, dir, input);
}

// Where a virtual address of the program lies in its file.
size_t FileOffsetOf(const Bytes& elf, uint64_t address) {
  Elf64_Ehdr header;
  // Copied out rather than cast, because the byte buffer promises no alignment for these structs.
  std::memcpy(&header, elf.data(), sizeof header);
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, elf.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    // The bound is p_filesz, not p_memsz: zero-initialised data beyond it has an address but no
    // bytes in the file.
    if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
        address < segment.p_vaddr + segment.p_filesz) {
      return static_cast<size_t>(address - segment.p_vaddr + segment.p_offset);
    }
  }
  return 0;
}

// The file offset of a symbol whose demangled name contains `name` and whose
// nm type is one of `types`; 0 when there is none.
size_t SymbolOffset(const fs::path& program, const std::string& name, const std::string& types) {
  e2e::Result nm = e2e::Run("nm -C --defined-only '" + program.string() + "'");
  std::istringstream lines(nm.out);
  std::string line;
  while (std::getline(lines, line)) {
    // An nm line is 16 hex digits, a blank, the type at index 17, a blank and the name from index
    // 19. Shorter lines are passed over, which also keeps line[17] in range.
    if (line.size() < 19 || line.find(name) == std::string::npos) continue;
    if (types.find(line[17]) == std::string::npos) continue;
    return FileOffsetOf(ReadBytes(program), std::stoull(line.substr(0, 16), nullptr, 16));
  }
  return 0;
}

// The two installed trees are made once and shared by all tests, so tests copy programs out of
// them before changing anything. Each test writes in its own work_ folder.
class Installed : public ::testing::Test {
 protected:
  // Installs the build twice, as plain and with --strip. After one failure no further install is
  // tried, and installed_ stays false.
  static void SetUpTestSuite() {
    temp_ = new e2e::TempDir("zendrel-install");
    dir_ = new fs::path(temp_->path());
    const std::string build = TEST_BINARY_DIR;
    for (const char* variant : {"plain", "strip"}) {
      std::string command =
          "cmake --install '" + build + "' --prefix '" + (*dir_ / variant / "usr").string() + "'" +
          (std::string(variant) == "strip" ? " --strip" : "") + " >/dev/null 2>&1";
      installed_ = installed_ && std::system(command.c_str()) == 0;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete temp_;
  }
  void SetUp() override {
    // A fatal failure here keeps gtest from running the test body, so each test reports the failed
    // install instead of missing files.
    ASSERT_TRUE(installed_) << "cmake --install failed";
    work_ = *dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work_);
  }

  // A short real run of each program in bin: zendrel backs up the partition
  // and boot sectors of an image, krovis lists, fingerprints and verifies a
  // small DOS tree.
  void ExpectRealRuns(const fs::path& bin, const fs::path& work) {
    fs::create_directories(work);
    e2e::MakeDosDisk(work / "disk.img", {.clusterSectors = 8});
    Outcome backup = RunIn(work, "'" + (bin / "zendrel").string() +
                                     "' --disk disk.img --geometry 5/255/63 /NM /Q /B=PART.DAT");
    EXPECT_EQ(backup.code, 1) << backup.err;
    Bytes disk = ReadBytes(work / "disk.img");
    Bytes part = ReadBytes(work / "PART.DAT");
    // 25 bytes ahead of the sectors, then two sectors of 512: 25 + 512 + 512 = 1049.
    ASSERT_EQ(part.size(), 1049u) << backup.err;
    // Bytes 25 to 536 must be sector 0 of the disk, and those from 537 on the boot sector at
    // sector 63, where the partition starts.
    EXPECT_TRUE(std::equal(part.begin() + 25, part.begin() + 537, disk.begin()));
    EXPECT_TRUE(std::equal(part.begin() + 537, part.end(), disk.begin() + 63 * 512));

    fs::create_directories(work / "tree" / "DOS");
    WriteBytes(work / "tree" / "COMMAND.COM", Bytes(3000, 0x4D));
    WriteBytes(work / "tree" / "DOS" / "EDIT.EXE", Bytes(5000, 0x5A));
    // The three modes run in this order in one folder: list, fingerprint, verify. The last two
    // must be given the same /X.
    const std::string krovis =
        "'" + (bin / "krovis").string() + "' --drive C=tree /D=C /NOPART /NOBOOT ";
    EXPECT_EQ(RunIn(work, krovis + "FILELIST").code, 0);
    EXPECT_EQ(e2e::ReadText(work / "files.krl"), "C:\\COMMAND.COM\r\nC:\\DOS\\EDIT.EXE\r\n");
    EXPECT_EQ(RunIn(work, krovis + "MAKESIGN /X=KEYWORD1").code, 0);
    Outcome verify = RunIn(work, krovis + "CHECKSIGN /X=KEYWORD1");
    EXPECT_EQ(verify.code, 0) << verify.out;
    EXPECT_NE(verify.out.find("C:\\DOS\\EDIT.EXE is ok."), std::string::npos) << verify.out;
  }

  static e2e::TempDir* temp_;
  static fs::path* dir_;
  static bool installed_;
  fs::path work_;
};

e2e::TempDir* Installed::temp_ = nullptr;
fs::path* Installed::dir_ = nullptr;
// Starts true because SetUpTestSuite joins the result of each install to it with &&.
bool Installed::installed_ = true;

TEST_F(Installed, ProgramsManualsAndCompletionInTheirPlaces) {
  const fs::path usr = *dir_ / "plain" / "usr";
  const std::string completion =
      e2e::ReadText(fs::path(TEST_SOURCE_DIR) / "completion" / "host-options.bash");
  for (const char* program : {"zendrel", "krovis"}) {
    const fs::path bin = usr / "bin" / program;
    EXPECT_EQ(::access(bin.c_str(), X_OK), 0) << bin;
    EXPECT_EQ(ReadBytes(bin), ReadBytes(fs::path(TEST_BINARY_DIR) / program)) << bin;
    EXPECT_EQ(e2e::ReadText(usr / "share" / "man" / "man1" / (std::string(program) + ".1")),
              e2e::ReadText(fs::path(TEST_SOURCE_DIR) / "man" / (std::string(program) + ".1")));
    EXPECT_EQ(e2e::ReadText(usr / "share" / "bash-completion" / "completions" / program),
              completion);
  }
  EXPECT_FALSE(fs::exists(usr / "bin" / "patch_digest"));
  // The completion once, found under either name.
  EXPECT_EQ(fs::read_symlink(usr / "share" / "bash-completion" / "completions" / "krovis"),
            "zendrel");
  for (const char* schema : {"zendrel-run.schema.json", "krovis-run.schema.json"}) {
    EXPECT_EQ(e2e::ReadText(usr / "share" / "zendrel-krovis" / "schema" / schema),
              e2e::ReadText(fs::path(TEST_SOURCE_DIR) / "schema" / schema));
  }
  const fs::path example =
      usr / "share" / "doc" / "zendrel-krovis" / "examples" / "check-images.sh";
  EXPECT_EQ(::access(example.c_str(), X_OK), 0) << example;
}

TEST_F(Installed, StrippedProgramsPassTheirSelfCheck) {
  // One way of packaging a program: the tree to start from and a shell command, possibly empty,
  // that treats the copy.
  struct Flow {
    const char* what;
    const char* variant;  // the installed tree it starts from
    const char* command;  // run on each program; {} is its path
  };
  // In the last flow the order counts: the debug data is copied out before strip removes it, and
  // the link is added last, when the .debug file exists.
  const Flow flows[] = {
      {"as installed", "plain", ""},
      {"cmake --install --strip", "strip", ""},
      {"strip", "plain", "strip {}"},
      {"dh_strip", "plain",
       "strip --remove-section=.comment --remove-section=.note --strip-unneeded {}"},
      {"debug file split off", "plain",
       "objcopy --only-keep-debug {} {}.debug && strip --strip-debug {} && "
       "objcopy --add-gnu-debuglink={}.debug {}"},
  };
  int n = 0;
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.what);
    // A numbered folder per flow, so each starts from untouched copies.
    const fs::path bin = work_ / std::to_string(n++) / "bin";
    fs::create_directories(bin);
    for (const char* program : {"zendrel", "krovis"}) {
      const fs::path path = bin / program;
      fs::copy_file(*dir_ / flow.variant / "usr" / "bin" / program, path);
      std::string command = flow.command;
      // Replaces until no {} is left, which ends only because the path put in contains none. The
      // quotes go well with a suffix: '/x/bin/zendrel'.debug is one word to the shell.
      for (size_t at; (at = command.find("{}")) != std::string::npos;) {
        command.replace(at, 2, "'" + path.string() + "'");
      }
      if (!command.empty()) e2e::Shell(command);
      // The size proves that the command really stripped something; otherwise the flow would just
      // repeat the first one. The text compared is the what of the first row, so change both
      // together.
      if (std::string(flow.what) != "as installed") {
        EXPECT_LT(fs::file_size(path), fs::file_size(fs::path(TEST_BINARY_DIR) / program))
            << program << " was not stripped";
      }
    }
    ExpectRealRuns(bin, bin.parent_path() / "run");
  }
}

TEST_F(Installed, ChangedCodeOrDataIsRefused) {
  // The bytes changed lie in parts the run does not reach before its
  // self-check: the program refuses to run before it would use them. Each
  // place is one that every build keeps whole, whatever the optimiser does:
  // a function with external linkage that the program calls (the link
  // leaves out one whose every call was inlined), a table or a text long
  // enough to stay one piece (short texts become immediate stores in
  // optimised code), and a table that is written at run time (krovis's
  // constant tables are folded into its code once optimised; the NBD server
  // table is used only when an image is served).
  struct Change {
    const char* program;
    const char* where;
    const char* symbol;  // a symbol, or text of the read-only data
    const char* types;   // nm types of the symbol; empty for a text
  };
  const Change changes[] = {
      {"zendrel", ".text", "cleaner::WriteDebugReport(", "Tt"},
      {"zendrel", ".rodata", "Where Bios_Device can be 128 onwards", ""},
      {"zendrel", ".data", "cleaner::(anonymous namespace)::kKnownViruses", "dD"},
      {"krovis", ".text", "verifier::DesRounds(", "Tt"},
      {"krovis", ".rodata", "verifier::kSBoxes", "Rr"},
      {"krovis", ".data", "pc::(anonymous namespace)::g_servers", "dD"},
  };
  const fs::path bin = work_ / "bin";
  fs::create_directories(bin);
  for (const Change& change : changes) {
    SCOPED_TRACE(std::string(change.program) + " " + change.where);
    const fs::path installed = *dir_ / "plain" / "usr" / "bin" / change.program;
    const Bytes original = ReadBytes(installed);
    size_t at = 0;
    if (*change.types == '\0') {
      const std::string text = change.symbol;
      const void* hit = ::memmem(original.data(), original.size(), text.data(), text.size());
      if (hit != nullptr)
        at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - original.data()) + 3;
    } else {
      at = SymbolOffset(installed, change.symbol, change.types);
      if (at != 0) at += 4;
    }
    ASSERT_NE(at, 0u) << change.symbol << " not found";

    // Changed in the stripped program: the loaded parts keep their places.
    const fs::path path = bin / change.program;
    fs::remove(path);
    fs::copy_file(installed, path);
    e2e::Shell("strip --remove-section=.comment --remove-section=.note --strip-unneeded '" +
               path.string() + "'");
    Bytes stripped = ReadBytes(path);
    ASSERT_LT(at, stripped.size());
    ASSERT_EQ(stripped[at], original[at]);
    stripped[at] ^= 0x01;
    WriteBytes(path, stripped);

    // Both programs check themselves before they set up the screen, so the
    // line goes to standard output.
    Outcome r = RunIn(bin, "'" + path.string() + "' /NM /?");
    EXPECT_EQ(r.code, std::string(change.program) == "zendrel" ? 2 : 1);
    EXPECT_NE(r.out.find(kAltered), std::string::npos) << r.out << r.err;
  }
}

TEST_F(Installed, DebianPackageUnpackedAndRun) {
  Outcome pack = RunIn(work_, "cpack -G DEB --config '" + std::string(TEST_BINARY_DIR) +
                                  "/CPackConfig.cmake' -B pkg");
  ASSERT_EQ(pack.code, 0) << pack.out << pack.err;
  fs::path deb;
  // The package's file name is not fixed here, so the .deb is found by its extension.
  for (const auto& entry : fs::directory_iterator(work_ / "pkg")) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << pack.out;
  // With several fields dpkg-deb prints each with its name; asked for a single one, as for Depends
  // below, it prints the value alone.
  Outcome fields = RunIn(work_, "dpkg-deb -f '" + deb.string() + "' Package Version Section");
  EXPECT_EQ(fields.out, "Package: zendrel-krovis\nVersion: 1.0.0\nSection: utils\n");
  Outcome depends = RunIn(work_, "dpkg-deb -f '" + deb.string() + "' Depends");
  EXPECT_NE(depends.out.find("libc6"), std::string::npos) << depends.out;

  // dpkg -x only unpacks the files, so it needs no root rights and leaves the system's package
  // database alone.
  ASSERT_EQ(RunIn(work_, "dpkg -x '" + deb.string() + "' root").code, 0);
  const fs::path usr = work_ / "root" / "usr";
  for (const char* page : {"zendrel.1", "krovis.1"}) {
    EXPECT_TRUE(fs::exists(usr / "share" / "man" / "man1" / page)) << page;
  }
  for (const char* program : {"zendrel", "krovis"}) {
    EXPECT_TRUE(fs::exists(usr / "share" / "bash-completion" / "completions" / program));
  }
  const fs::path bin = usr / "bin";
  // The programs carry version numbers of their own, apart from the package's 1.0.0.
  EXPECT_EQ(RunIn(work_, "'" + (bin / "zendrel").string() + "' --version").out, "zendrel 2.0\n");
  EXPECT_EQ(RunIn(work_, "'" + (bin / "krovis").string() + "' --version").out, "krovis 1.00\n");
  for (const char* program : {"zendrel", "krovis"}) {
    Outcome help = RunIn(work_, "'" + (bin / program).string() + "' --help");
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind(std::string("Usage: ") + program + " ", 0), 0u) << help.out;
  }
  ExpectRealRuns(bin, work_ / "run");
}

// The manuals and the completion name every host option that --help lists,
// and the manuals every switch of the programs' usage.
TEST_F(Installed, ManualsAndCompletionNameEveryOption) {
  const fs::path source = TEST_SOURCE_DIR;
  const std::string completion = e2e::ReadText(source / "completion" / "host-options.bash");
  std::smatch m;
  // Reads the word list from the script's options='...' assignment, so the script has to keep that
  // form, with single quotes.
  std::regex words("options='([^']*)'");
  ASSERT_TRUE(std::regex_search(completion, m, words));
  std::set<std::string> completed;
  std::istringstream list(m[1].str());
  for (std::string w; list >> w;) completed.insert(w);

  for (const char* program : {"zendrel", "krovis"}) {
    SCOPED_TRACE(program);
    const std::string manual = e2e::ReadText(source / "man" / (std::string(program) + ".1"));
    const std::string help =
        RunIn(work_, "'" + std::string(TEST_BINARY_DIR) + "/" + program + "' --help").out;
    std::set<std::string> options;
    // Takes options only at the start of a help line, after exactly two blanks. The match ends at
    // the first character that is neither a small letter nor a hyphen, so "--drive C=" gives
    // --drive.
    std::regex option("\n  (--[a-z-]*)");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it) {
      options.insert((*it)[1].str());
    }
    // A lower bound that catches a changed help layout, where the pattern would find few options
    // or none.
    EXPECT_GE(options.size(), 9u) << help;
    std::set<std::string> forProgram = completed;
    if (std::string(program) == "krovis") forProgram.insert("--report-new");
    // Equality works both ways: an option missing from the completion fails, and so does one it
    // offers that --help does not list. The word list is shared, so krovis's extra --report-new is
    // added here.
    EXPECT_EQ(options, forProgram);
    for (const std::string& o : options) {
      // The manuals write a hyphen as \-, so --disk is looked up as \-\-disk. The blank or newline
      // required after it keeps a longer option from passing for a shorter one.
      std::string escaped = std::regex_replace(o, std::regex("-"), "\\-");
      EXPECT_TRUE(manual.find(escaped + " ") != std::string::npos ||
                  manual.find(escaped + "\n") != std::string::npos)
          << o;
    }
  }

  // Zendrel: the switches of its usage and those it takes without listing.
  const std::string zendrel = e2e::ReadText(source / "man" / "zendrel.1");
  const std::string usage = RunIn(work_, TEST_BINARY_DIR "/zendrel /NM /?").err;
  // Seven switches to start with; those listed in the usage are added, and the set drops
  // duplicates. The size of 13 below therefore means six letters that are not among these.
  std::set<std::string> letters = {"/D", "/M", "/NM", "/O", "/Q", "/S", "/?"};
  std::regex listed("\n (/[A-Z])  -  ");
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), listed);
       it != std::sregex_iterator(); ++it) {
    letters.insert((*it)[1].str());
  }
  EXPECT_EQ(letters.size(), 13u) << usage;
  for (const std::string& s : letters) {
    // .B must hold the switch alone on its line, while after .BI and .BR an argument or other text
    // may follow.
    EXPECT_TRUE(zendrel.find(".B " + s + "\n") != std::string::npos ||
                zendrel.find(".BI " + s) != std::string::npos ||
                zendrel.find(".BR " + s) != std::string::npos)
        << s;
  }

  // Krovis: every switch and mode word of its --help.
  const std::string krovis = e2e::ReadText(source / "man" / "krovis.1");
  const std::string help = RunIn(work_, TEST_BINARY_DIR "/krovis --help").out;
  // If the heading is missing, find gives npos and substr throws, so the test fails rather than
  // checking nothing.
  const std::string switches = help.substr(help.find("Krovis switches"));
  // Matches a switch with at most one letter after its =, or a bare word of six or more capitals.
  // From "/D=C" it takes all, from "/X=KEYWORD1" only "/X=K", and FILELIST counts as a mode word.
  std::regex word("(/[A-Z]+=?[A-Z]?|\\b[A-Z]{6,}\\b)");
  int count = 0;
  for (auto it = std::sregex_iterator(switches.begin(), switches.end(), word);
       it != std::sregex_iterator(); ++it, ++count) {
    EXPECT_NE(krovis.find((*it)[1].str()), std::string::npos) << (*it)[1].str();
  }
  // Counts matches, repeats included. The bound makes sure the pattern still fits the help text.
  EXPECT_GE(count, 35);
}

TEST_F(Installed, CompletionOffersOptionsAndFiles) {
  const fs::path script = fs::path(TEST_SOURCE_DIR) / "completion" / "host-options.bash";
  WriteBytes(work_ / "disk.img", Bytes(512));
  fs::create_directories(work_ / "dostree");
  // Each case: the words as bash splits them (at blanks and '='), the last
  // one being completed, and what is offered.
  struct Case {
    const char* words;
    const char* offered;
  };
  const Case cases[] = {
      {"zendrel --d", "--disk --drive"},
      {"krovis --ver", "--version"},
      {"zendrel --disk d", "disk.img dostree"},
      {"zendrel --disk = di", "disk.img"},
      {"zendrel --drive C = dos", "dostree"},
      {"krovis --drive = C = dos", "dostree"},
      {"zendrel --drive ''", ""},
      {"zendrel --geometry ''", ""},
      {"zendrel /B", "/B="},
      {"zendrel /n", "/NM"},
      {"krovis /NO", "/NOBOOT /NOPART"},
      {"krovis make", "MAKESIGN MAKEPRINT"},
      {"krovis /D = C", ""},
      {"zendrel disk", ""},
  };
  for (const Case& c : cases) {
    std::string command = "bash -c 'source \"$0\"; COMP_WORDS=(" +
                          std::regex_replace(c.words, std::regex("'"), "'\\''") +
                          "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                          "_zendrel_krovis_host_options; echo \"${COMPREPLY[*]}\"' '" +
                          script.string() + "'";
    Outcome r = RunIn(work_, command);
    EXPECT_EQ(r.out, std::string(c.offered) + "\n") << c.words << r.err;
  }
  // --disk also offers the block devices of /dev before the word reaches
  // into /dev.
  std::string devices;
  for (const auto& entry : fs::directory_iterator("/dev")) {
    if (entry.is_block_file() && entry.path().filename().string().rfind("loop", 0) == 0)
      devices += entry.path().string() + "\n";
  }
  if (!devices.empty()) {
    Outcome r = RunIn(work_,
                      "bash -c 'source \"$0\"; COMP_WORDS=(zendrel --disk /de); "
                      "COMP_CWORD=2; _zendrel_krovis_host_options; "
                      "printf \"%s\\n\" \"${COMPREPLY[@]}\" | grep \"^/dev/loop[0-9]*$\" | "
                      "sort' '" +
                          script.string() + "'");
    std::vector<std::string> listed;
    std::istringstream want(devices);
    for (std::string line; std::getline(want, line);) listed.push_back(line);
    std::sort(listed.begin(), listed.end());
    std::string expected;
    for (const std::string& d : listed) expected += d + "\n";
    EXPECT_EQ(r.out, expected) << r.err;
  }
}

}  // namespace
