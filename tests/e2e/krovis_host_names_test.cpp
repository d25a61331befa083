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

#include "platform/host/files/host_name_map.h"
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

// A host file added beside a recorded one, whose name takes the recorded
// DOS name as well (and sorts first), while the recorded file is changed:
// the name is refused, and the record is changed, never ok.
TEST_F(KrovisHostNames, NameTakenByAnotherFileIsNeverOk) {
  const std::string clashAlias = pc::HostNameAlias("clash 39056.exe");
  const std::string longAlias = pc::HostNameAlias("long name one.exe");
  struct Case {
    const char* what;
    const char* recorded;  // host name of the recorded program
    const char* added;     // host name of the copy made beside it
    std::string dosName;   // the recorded DOS name
    bool clash;            // whether the two now share it
  };
  const Case cases[] = {
      // Two long names whose aliases are alike.
      {"alias twins", "clash 39056.exe", "clash 214343.exe", clashAlias, true},
      // A file named as the alias is.
      {"a real name equal to the alias", "long name one.exe", longAlias.c_str(), longAlias, true},
      // Names that differ only in case.
      {"case twins", "edit.exe", "EDIT.EXE", "EDIT.EXE", true},
      // A copy under a name of the same start: an alias of its own.
      {"a copy beside it", "long name one.exe", "Long name 25299.exe", longAlias, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tree_);
    WriteText(tree_ / "COMMAND.COM", "command interpreter bytes");
    WriteText(tree_ / c.recorded, "the program");
    ListAndGenerate();
    EXPECT_NE(ReadText(work_ / "files.krl").find("C:\\" + c.dosName + "\r\n"), std::string::npos);

    WriteText(tree_ / c.added, "the program");
    WriteText(tree_ / c.recorded, "the program, infected");
    Result verify = Krovis("CHECKSIGN");
    EXPECT_EQ(verify.code, 2) << verify.out;
    const std::map<std::string, std::string> verdicts = Verdicts(verify.out);
    EXPECT_EQ(verdicts.at("C:\\" + c.dosName), "has been changed !!!") << verify.out;
    EXPECT_EQ(verdicts.at("C:\\COMMAND.COM"), "is ok.") << verify.out;
    EXPECT_EQ(verify.out.find("All executables are unchanged"), std::string::npos);
    if (c.clash) {
      // Said once, naming both host files, however often the name is reached.
      const std::string told =
          "krovis: the host files \"" + std::string(std::min<std::string>(c.recorded, c.added)) +
          "\" and \"" + std::max<std::string>(c.recorded, c.added) + "\" in " + tree_.string() +
          " both show as " + c.dosName + ": DOS programs are denied that name\n";
      EXPECT_EQ(verify.err, told);
      Result list = Krovis("FILELIST");
      EXPECT_EQ(list.err, told);
      EXPECT_EQ(ReadText(work_ / "files.krl").find(c.dosName), std::string::npos);
    } else {
      EXPECT_EQ(verify.err, "");
    }
    fs::remove(work_ / "files.krl");
    fs::remove(work_ / "fingerp.krf");
  }
}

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

// Entries that are there but cannot be looked at are never deleted, and
// never the all-clear: each says why it could not be opened and counts as
// changed. Only a file that has really gone is deleted.
TEST_F(KrovisHostNames, WhatCannotBeLookedAtIsNoDeletion) {
  for (const char* file : {"FIFO.EXE", "DANGLING.EXE", "LOOP.EXE", "GONE.EXE", "STAY.EXE",
                           "LINKDIR/X.EXE", "LOCKED/SECRET.EXE", "BROKEN/BAD.EXE"})
    WriteText(tree_ / file, std::string("bytes of ") + file);
  ListAndGenerate();

  fs::remove(tree_ / "FIFO.EXE");
  ASSERT_EQ(mkfifo((tree_ / "FIFO.EXE").c_str(), 0644), 0);
  fs::remove(tree_ / "DANGLING.EXE");
  fs::create_symlink("nowhere", tree_ / "DANGLING.EXE");
  fs::remove(tree_ / "LOOP.EXE");
  fs::create_symlink("LOOP.EXE", tree_ / "LOOP.EXE");
  fs::remove(tree_ / "GONE.EXE");
  fs::rename(tree_ / "LINKDIR", tree_ / "REALDIR");
  fs::create_directory_symlink("REALDIR", tree_ / "LINKDIR");
  fs::permissions(tree_ / "LOCKED", fs::perms::none);

  struct Case {
    std::string entry;
    int error;  // in "Cannot open ENTRY N"; 0: none
    std::string verdict;
  };
  std::vector<Case> cases = {
      {"C:\\FIFO.EXE", 5, "has been changed !!!"},
      {"C:\\DANGLING.EXE", 5, "has been changed !!!"},
      {"C:\\LOOP.EXE", 5, "has been changed !!!"},
      {"C:\\LINKDIR\\X.EXE", 5, "has been changed !!!"},
      {"C:\\GONE.EXE", 0, "has been deleted."},
      {"C:\\STAY.EXE", 0, "is ok."},
      {"C:\\COMMAND.COM", 0, "is ok."},
  };
  // A directory whose reading fails with EIO, where strace can make it so.
  std::string prefix;
  if (e2e::Run("strace -f -o /dev/null true").code == 0) {
    // The leak checker of a sanitized build cannot run under a tracer.
    prefix = "ASAN_OPTIONS=detect_leaks=0 strace -f -o /dev/null -P '" +
             (tree_ / "BROKEN").string() + "' -e trace=getdents64 -e inject=getdents64:error=EIO";
    cases.push_back({"C:\\BROKEN\\BAD.EXE", 161, "has been changed !!!"});
  } else {
    std::printf("strace cannot trace here: no directory read fails with EIO\n");
  }
  // Permissions do not bind root: the run then goes as nobody (the tree
  // readable to all), or the locked case is left out.
  if (geteuid() == 0) {
    if (e2e::Run("setpriv --reuid=65534 --regid=65534 --clear-groups true").code == 0) {
      e2e::Shell("chmod -R a+rX '" + temp_.path().string() + "'");
      fs::permissions(tree_ / "LOCKED", fs::perms::none);
      prefix += " setpriv --reuid=65534 --regid=65534 --clear-groups";
      cases.push_back({"C:\\LOCKED\\SECRET.EXE", 5, "has been changed !!!"});
    } else {
      std::printf("running as root without setpriv: the locked directory is not checked\n");
    }
  } else {
    cases.push_back({"C:\\LOCKED\\SECRET.EXE", 5, "has been changed !!!"});
  }

  Result verify = Krovis("CHECKSIGN", prefix);
  fs::permissions(tree_ / "LOCKED", fs::perms::owner_all);
  EXPECT_EQ(verify.code, 2) << verify.out << verify.err;
  const std::map<std::string, std::string> verdicts = Verdicts(verify.out);
  for (const Case& c : cases) {
    auto found = verdicts.find(c.entry);
    ASSERT_NE(found, verdicts.end()) << c.entry << "\n" << verify.out;
    EXPECT_EQ(found->second, c.verdict) << c.entry;
    if (c.error != 0) {
      EXPECT_NE(verify.out.find("Cannot open " + c.entry + " " + std::to_string(c.error) + "\n"),
                std::string::npos)
          << c.entry << "\n"
          << verify.out;
    }
  }

  // The drive mapping forgotten: nothing is deleted, nothing is ok.
  Result unmapped = Krovis("CHECKSIGN", "", "--drive D='" + tree_.string() + "'");
  EXPECT_EQ(unmapped.code, 2) << unmapped.out;
  EXPECT_EQ(unmapped.out.find("has been deleted."), std::string::npos) << unmapped.out;
  EXPECT_EQ(unmapped.out.find("is ok."), std::string::npos) << unmapped.out;
  EXPECT_NE(unmapped.out.find("Cannot open C:\\COMMAND.COM 15\n"), std::string::npos)
      << unmapped.out;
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
  EXPECT_NE(generate.out.find("Cannot open C:\\?[2J?[1m.EXE 2\n"), std::string::npos)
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
