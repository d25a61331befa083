// The --json file on the host: checked at start, replaced whole at the end.
#include "platform/host/files/host_run_account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/host_machine.h"
#include "platform/host/host_options.h"
#include "tests/temp_folder.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

// Exercises the file named by --json at both ends of a run: refusal of bad paths and option mixes
// during Setup, and the write when the account is given. The fixture's tests work inside dir_, so
// a listing of that folder exposes any leftover temporary file. RunSetup takes a HostMachine
// through a start with its output captured, while the last test calls the option parser alone and
// needs no folder.
class JsonFile : public test_support::TempFolderTest {
 protected:
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }
  // Setup of a program on the arguments; returns the exit code (-1 when it
  // went on) with what it said on standard error.
  int RunSetup(std::vector<std::string> args, std::string& err, bool krovis = false) {
    const std::string name = krovis ? "krovis" : "zendrel";
    args.insert(args.begin(), name);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so the program name has to be inserted first:
    // a later insert could move the strings and leave argv dangling.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    HostMachine host(krovis);
    int code = -1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = host.Setup(static_cast<int>(args.size()), argv.data(), name, "1", "", code);
    testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    // Both captures have ended by now, so anything Shutdown prints stays out of err.
    if (ok) host.Shutdown();
    return ok ? -1 : code;
  }
};

TEST_F(JsonFile, ReplacedWholeNothingLeftBeside) {
  const std::string path = dir_ + "/run.json";
  std::ofstream(path) << "an earlier account";
  std::string error;
  ASSERT_TRUE(WriteFileWhole(path, "{}\n", error)) << error;
  EXPECT_EQ(Text(path), "{}\n");
  // Comparing the whole listing makes a temporary file left beside the target show up as a second
  // name.
  EXPECT_EQ(Names(), std::vector<std::string>{"run.json"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // umask can only be read by setting it, hence the zero and the immediate restore. With a mask of
  // 022 the expected mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(JsonFile, FailedWriteToldNoTemporaryLeft) {
  // The account's place is taken by a directory after the start: the write
  // fails, and no stale account remains to be read as this run's.
  const std::string path = dir_ + "/run.json";
  HostRunAccount account(path, "krovis", "1");
  account.SetWriter({[](const std::any&, const std::string&, const HostAccountFacts&) {
                       return AccountText("{}\n");
                     },
                     nullptr, nullptr});
  std::string error;
  ASSERT_TRUE(account.Prepare(error)) << error;
  std::string told;
  account.SetFailureNotice([&](const std::string& line) { told = line; });
  // This must follow Prepare, which has to find the path still free for the failure to come from
  // Give.
  fs::create_directory(path);
  // An entry inside keeps a plain remove from deleting the directory, as it could an empty one.
  std::ofstream(path + "/keep") << "x";
  account.Give(0);
  EXPECT_NE(told.find("--json: cannot write " + path), std::string::npos) << told;
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(Names(), std::vector<std::string>{"run.json"});
}

TEST_F(JsonFile, RefusedAtStartWithExitTwo) {
  const std::string disk = dir_ + "/disk.img";
  std::ofstream(disk) << std::string(512 * 63 * 16, '\0');
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"--json", dir_ + "/missing/run.json"}, "no directory"},
      {{"--json", dir_}, "is a directory"},
      {{"--disk", disk, "--json", disk}, "the file is the --disk image"},
      {{"--json", dir_ + "/a.json", "--json", dir_ + "/b.json"}, "--json given twice"},
      {{"--report-new"}, "--report-new is an option of krovis"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(RunSetup(c.args, err), kHostOptionError) << c.says;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  // The image keeps its 516096 bytes, so refusing it as the --json target did not truncate it.
  EXPECT_EQ(fs::file_size(disk), 512u * 63 * 16);
  std::string err;
  EXPECT_EQ(RunSetup({"--report-new", "--json", dir_ + "/ok.json"}, err, true), -1) << err;
  // Nothing is written before the program hands its account over.
  EXPECT_FALSE(fs::exists(dir_ + "/ok.json"));
}

TEST(HostOptionsJson, TakenOutOfTheCommandLine) {
  HostOptions options;
  std::string error;
  ASSERT_TRUE(ParseHostOptions({"/X", "--json=out.json", "--report-new", "/Y"}, options, error));
  EXPECT_EQ(options.jsonPath, "out.json");
  EXPECT_TRUE(options.reportNew);
  EXPECT_EQ(options.programArguments, (std::vector<std::string>{"/X", "/Y"}));
  // The switch takes no value, whereas --json with nothing after it lacks the one it needs; both
  // make parsing fail.
  EXPECT_FALSE(ParseHostOptions({"--report-new=yes"}, options, error));
  EXPECT_FALSE(ParseHostOptions({"--json"}, options, error));
}

}  // namespace
}  // namespace pc
