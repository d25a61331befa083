// Krovis over host directories whose names DOS cannot show as they are:
// aliases that never move, DOS names that several host entries would share,
// entries whose presence cannot be told, and names holding control
// characters.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/host/host_name_map.h"
#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using e2e::ReadText;
using e2e::Result;
using e2e::WriteText;

constexpr char kKeyword[] = "/X=secretkey";

class KrovisHostNames : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = temp_ / "c";
    work_ = temp_ / "work";
    fs::create_directories(work_);
    WriteText(tree_ / "COMMAND.COM", "command interpreter bytes");
  }

  // krovis with C: the tree (unless drive says otherwise), after prefix
  // (a command the run goes through).
  Result Krovis(const std::string& args, const std::string& prefix = "",
                const std::string& drive = "") {
    const std::string mapping = drive.empty() ? "--drive C='" + tree_.string() + "'" : drive;
    return e2e::Run(prefix + " " + TEST_BINARY_DIR "/krovis " + mapping + " /D=C /NOPART /NOBOOT " +
                        kKeyword + " " + args,
                    work_);
  }
  void ListAndGenerate() {
    Result list = Krovis("FILELIST");
    ASSERT_EQ(list.code, 0) << list.out << list.err;
    Result generate = Krovis("MAKESIGN");
    ASSERT_EQ(generate.code, 0) << generate.out << generate.err;
  }

  // The verdict line of each entry of a verification, by entry.
  static std::map<std::string, std::string> Verdicts(const std::string& out) {
    std::map<std::string, std::string> verdicts;
    for (std::string line : e2e::golden::Lines(out)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      for (const char* verdict : {" is ok.", " has been changed !!!", " has been deleted."}) {
        const size_t at = line.find(verdict);
        if (at != std::string::npos && at + std::string(verdict).size() == line.size()) {
          // A reader's message may stand before the entry on its line.
          const size_t start = line.rfind("C:\\", at);
          verdicts[line.substr(start, at - start)] = verdict + 1;
        }
      }
    }
    return verdicts;
  }

  e2e::TempDir temp_{"krovis-names"};
  fs::path tree_, work_;
};

// Thousands of long names in one directory: adding and removing hundreds
// moves no alias, so every unchanged file verifies ok, every changed one
// changed, every removed one deleted.
TEST_F(KrovisHostNames, ThousandsOfLongNamesKeepTheirAliases) {
  auto name = [](int n) { return "program long name " + std::to_string(n) + ".exe"; };
  for (int n = 0; n < 3000; ++n)
    WriteText(tree_ / "APPS" / name(n), "program " + std::to_string(n));
  ListAndGenerate();

  std::map<std::string, std::string> expected = {{"C:\\COMMAND.COM", "is ok."}};
  for (int n = 0; n < 3000; ++n) {
    const std::string entry = "C:\\APPS\\" + pc::HostNameAlias(name(n));
    if (n < 20) {
      // Changed, with a copy of the old bytes under a new name beside it.
      WriteText(tree_ / "APPS" / ("copy of " + name(n)), "program " + std::to_string(n));
      WriteText(tree_ / "APPS" / name(n), "changed");
      expected[entry] = "has been changed !!!";
    } else if (n >= 1000 && n < 1500) {
      fs::remove(tree_ / "APPS" / name(n));
      expected[entry] = "has been deleted.";
    } else {
      expected[entry] = "is ok.";
    }
  }
  for (int n = 3000; n < 3500; ++n) WriteText(tree_ / "APPS" / name(n), "new");
  Result verify = Krovis("CHECKSIGN");
  EXPECT_EQ(verify.code, 2);
  EXPECT_EQ(verify.err, "");
  const std::map<std::string, std::string> verdicts = Verdicts(verify.out);
  EXPECT_EQ(verdicts.size(), expected.size());
  for (const auto& [entry, verdict] : expected) {
    auto found = verdicts.find(entry);
    ASSERT_NE(found, verdicts.end()) << entry;
    EXPECT_EQ(found->second, verdict) << entry;
  }
}

// A name holding control characters (an ESC sequence in a FAT directory
// entry, a host path) reaches the screen and standard error with "?" in
// their place; the file list keeps the name's bytes.
TEST_F(KrovisHostNames, ControlCharactersShowAsQuestionMarks) {
  const fs::path image = temp_ / "floppy.img";
  e2e::Shell("mformat -C -f 1440 -i '" + image.string() + "' ::");
  WriteText(temp_ / "prog.exe", "a program");
  e2e::Shell(e2e::Mtools("mcopy", image) + " '" + (temp_ / "prog.exe").string() +
             "' ::/ESCNAME.EXE");
  std::string bytes = ReadText(image);
  const std::string raw = "\x1b[2J\x1b[1m";
  const size_t at = bytes.find("ESCNAME EXE");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 8, raw);
  WriteText(image, bytes);

  const std::string drive = "--drive C='" + image.string() + "'";
  Result list = Krovis("FILELIST", "", drive);
  EXPECT_EQ(list.code, 0) << list.out;
  EXPECT_EQ(ReadText(work_ / "files.krl"), "C:\\" + raw + ".EXE\r\n");
  Result generate = Krovis("MAKESIGN", "", drive);
  EXPECT_NE(generate.out.find("Cannot open C:\\?[2J?[1m.EXE 2\r\n"), std::string::npos)
      << generate.out;

  // A host path: the message of a refused option.
  Result refused = Krovis("FILELIST", "", "--drive C=\"$(printf '/no/such/\\033]0;title\\007')\"");
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("/no/such/?]0;title?"), std::string::npos) << refused.err;
  for (const Result* r : {&list, &generate, &refused}) {
    EXPECT_EQ(r->out.find('\x1b'), std::string::npos) << r->out;
    EXPECT_EQ(r->err.find('\x1b'), std::string::npos) << r->err;
  }
}

}  // namespace
