// Disks served over NBD, as a user meets them: a run killed at any point
// leaves no qemu-nbd and no directory behind, a server that does not answer
// fails at the --nbd-timeout limit naming the server, and a write that fails
// says why on standard error while the account tells what the disk holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/nbdkit_words.h"

namespace fs = std::filesystem;

namespace {

using e2e::Shell;

bool HaveNbdkit() { return std::system("nbdkit --version >/dev/null 2>&1") == 0; }

// The live qemu-nbd processes whose command line names path.
std::vector<std::string> ServersOf(const fs::path& path) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", ignored)) {
    // A process may end while it is read: its line is then what was read.
    std::string line;
    const int fd = ::open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      line.append(buffer, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    if (line.find("qemu-nbd") != std::string::npos && line.find(path.string()) != std::string::npos)
      found.push_back(e.path().filename().string());
  }
  return found;
}

// The servers of path, once a killed run's child has had time to go (the
// wait ends as soon as none is left).
std::vector<std::string> ServersLeft(const fs::path& path) {
  std::vector<std::string> left = ServersOf(path);
  for (int i = 0; i < 200 && !left.empty(); ++i) {
    ::usleep(25000);
    left = ServersOf(path);
  }
  return left;
}

std::string Sha256(const fs::path& file) {
  const e2e::Result r = e2e::Run("head -c 512 '" + file.string() + "' | sha256sum");
  return r.out.substr(0, 64);
}

class NbdDisks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    raw_ = dir_ / "pc.img";
    // The disk of the README's recipe, which the clean takes.
    const int64_t sectors = 5 * 255 * 63;
    e2e::Truncate(raw_, sectors * 512);
    e2e::Sfdisk(raw_, "start=63, size=" + std::to_string(sectors - 63) + ", type=6, bootable\n");
    Shell(e2e::Mtools("mformat", raw_, 63) + " -T " + std::to_string(sectors - 63) +
          " -h 255 -s 63 -H 63 ::");
    fs::create_directories(dir_ / "tmp");
    fs::create_directories(dir_ / "w");
  }
  void TearDown() override {
    for (const fs::path& pidFile : servers_) {
      std::ifstream in(pidFile);
      long pid = 0;
      if (in >> pid && pid > 0) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        for (int i = 0; i < 100 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i) ::usleep(20000);
      }
    }
  }
  // zendrel in the folder w, with a temporary folder of its own.
  e2e::Result Zendrel(const std::string& args, const std::string& input = "") {
    return Program(std::string(TEST_BINARY_DIR) + "/zendrel " + args, input);
  }
  e2e::Result Program(const std::string& command, const std::string& input = "") {
    return e2e::Run(command, dir_ / "w", input, {"TMPDIR=" + (dir_ / "tmp").string()}, 120);
  }
  // A server started for the test, ended at its end by its process id file.
  void Serve(const std::string& command, const fs::path& pidFile) {
    servers_.push_back(pidFile);
    Shell(command);
  }
  // nbdkit with these words on a Unix socket; its address.
  std::string Nbdkit(const std::string& words) {
    const fs::path socket = dir_ / ("k" + std::to_string(servers_.size()));
    Serve("nbdkit -U " + socket.string() + " -P " + socket.string() + ".pid " + words,
          socket.string() + ".pid");
    return "nbd+unix:///?socket=" + socket.string();
  }
  // nbdkit over the raw image whose one operation fails with the error.
  std::string FailingServer(const std::string& operation, const std::string& error) {
    return Nbdkit(nbdkit_words::FailingOperation(raw_.string(), operation, error));
  }

  e2e::TempDir temp_{"nbd-disks"};
  fs::path dir_, raw_;
  std::vector<fs::path> servers_;
};

// A run killed by a signal during the NBD handshake, or later while it
// reads the disk, takes its qemu-nbd with it: the image is free (not held
// read-only for the next run) and consistent, and no directory the run
// made is left.
TEST_F(NbdDisks, KilledRunLeavesNoServerAndNoDirectory) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const fs::path image = dir_ / "pc.qcow2";
  Shell("qemu-img convert -f raw -O qcow2 " + raw_.string() + " " + image.string());
  struct Case {
    const char* signal;
    int poll;  // the poll of the run that the signal comes at
  };
  // The first polls are the handshake's; by the sixth the disk is read.
  const Case cases[] = {{"KILL", 1}, {"TERM", 1}, {"INT", 1},
                        {"KILL", 3}, {"KILL", 6}, {"TERM", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("SIG") + c.signal + " at poll " + std::to_string(c.poll));
    const fs::path trace = dir_ / "trace.txt";
    const e2e::Result r =
        Program("strace -o " + trace.string() +
                    " -e trace=poll,mkdir,mkdirat -e inject=poll:signal=" + c.signal +
                    ":when=" + std::to_string(c.poll) + " " + TEST_BINARY_DIR + "/zendrel --disk " +
                    image.string() + " /NM /F",
                "BACK.DAT\n");
    EXPECT_NE(r.code, 1) << r.err;
    EXPECT_EQ(r.err.find("successfully"), std::string::npos) << r.err;
    EXPECT_EQ(ServersLeft(image), std::vector<std::string>{});
    const std::string traced = e2e::ReadText(trace);
    EXPECT_NE(traced.find("killed by SIG"), std::string::npos) << traced;
    const std::regex made("mkdir(at)?\\([^\"]*\"([^\"]+)\"[^\\n]*= 0");
    for (std::sregex_iterator m(traced.begin(), traced.end(), made), end; m != end; ++m)
      EXPECT_FALSE(fs::exists((*m)[2].str())) << "left behind: " << (*m)[2].str();
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    Shell("qemu-img check -q " + image.string());
  }
}

// A server that never completes the handshake, or that leaves a request
// unanswered, fails at the --nbd-timeout limit, with a message naming it.
TEST_F(NbdDisks, ServerWithoutAnswerFailsAtTheLimit) {
  if (!HaveNbdkit()) GTEST_SKIP() << "nbdkit is not installed";
  const std::string handshake = Nbdkit("--filter=delay file " + raw_.string() + " delay-open=100");
  const e2e::Result opening = Zendrel("--nbd-timeout 0.5 --disk " + handshake + " /NM");
  EXPECT_EQ(opening.code, 2);
  EXPECT_EQ(opening.err, "zendrel: --disk: cannot open " + handshake +
                             ": the server gave no answer within 0.5 s\n");

  const std::string reads = Nbdkit("--filter=delay file " + raw_.string() + " delay-read=100");
  const e2e::Result reading = Zendrel("--nbd-timeout 2 --disk " + reads + " /NM");
  EXPECT_EQ(reading.code, 2);
  EXPECT_NE(reading.err.find("zendrel: " + reads +
                             " gave no answer within 2 s; every transfer of this disk now "
                             "fails as timed out\n"),
            std::string::npos)
      << reading.err;
}

// The clean's write of sector 0 that fails: the line after the abort line
// says why, sector 0 is as the account's "after" says.
TEST_F(NbdDisks, FailedWriteSaysWhyAndTheAccountWhatTheDiskHolds) {
  const std::string before = Sha256(raw_);
  struct Case {
    const char* name;
    std::string disk;    // --disk and the options after it
    std::string notice;  // the line after the abort line begins so
    fs::path file;       // the file that holds the disk
    std::string format;  // its format, for qemu-img
    bool written;        // sector 0 reached the disk
  };
  std::vector<Case> cases;
  cases.push_back({"--read-only", raw_.string() + " --read-only",
                   raw_.string() + " was opened read-only: sector 0 was not written (--read-only)",
                   raw_, "raw", false});
  const fs::path locked = dir_ / "locked.qcow2";
  Shell("qemu-img convert -f raw -O qcow2 " + raw_.string() + " " + locked.string());
  Serve("qemu-nbd --fork --pid-file=" + (dir_ / "q.pid").string() + " -k " +
            (dir_ / "q.sock").string() + " -f qcow2 " + locked.string(),
        dir_ / "q.pid");
  cases.push_back(
      {"locked qcow2", locked.string(),
       locked.string() +
           " was opened read-only: sector 0 was not written (Failed to get \"write\" lock",
       locked, "qcow2", false});
  const fs::path stream = dir_ / "stream.vmdk";
  Shell("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized " + raw_.string() + " " +
        stream.string());
  cases.push_back({"streamOptimized VMDK", stream.string(),
                   stream.string() +
                       " was opened read-only: sector 0 was not written (qemu cannot rewrite a "
                       "streamOptimized VMDK in place)",
                   stream, "vmdk", false});
  if (HaveNbdkit()) {
    const std::string exported = Nbdkit("-r file " + raw_.string());
    cases.push_back({"read-only export", exported,
                     exported +
                         " was opened read-only: sector 0 was not written (the server exports it "
                         "read-only)",
                     raw_, "raw", false});
    const std::string refusing = FailingServer("pwrite", "EPERM");
    cases.push_back({"write refused", refusing,
                     refusing + " refused the write: sector 0 was not written (", raw_, "raw",
                     false});
    const std::string unflushed = FailingServer("flush", "EIO");
    cases.push_back({"flush failed", unflushed,
                     unflushed + ": sector 0 was written but not flushed to stable storage (", raw_,
                     "raw", true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path account = dir_ / "w" / "run.json";
    const e2e::Result r =
        Zendrel("--disk " + c.disk + " --json " + account.string() + " /NM /F", "BACK.DAT\n");
    EXPECT_EQ(r.code, 3) << r.err;
    const std::string abort = "Abort : Error writing physical sector 0.\nzendrel: " + c.notice;
    EXPECT_NE(r.err.find(abort), std::string::npos) << r.err;
    const std::string json = e2e::ReadText(account);
    const fs::path back = dir_ / "back.img";
    Shell("qemu-img convert -U -f " + c.format + " -O raw " + c.file.string() + " " +
          back.string());
    const std::string after = Sha256(back);
    EXPECT_EQ(after != before, c.written);
    EXPECT_NE(json.find("\"after\": \"" + after + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"before\": \"" + before + "\""), std::string::npos) << json;
    fs::remove(dir_ / "w" / "BACK.DAT");
  }
}

}  // namespace
