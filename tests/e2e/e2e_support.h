// What the end-to-end tests share: a temporary directory, running a program
// as a user does and capturing what it says, reading and writing its files,
// disk images made by sfdisk, mkfs.fat and mtools as tools/demo.sh makes
// them, and golden files holding the whole expected text of a run.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A new directory under /tmp, removed with all it holds when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "e2e") {
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(name.data()) != nullptr) path_ = name;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A DOS program's text as the host's standard output carries it: each line
// end (CR LF, or LF CR) as LF (the files the programs write keep CR LF).
inline std::string StandardOutputText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool next = i + 1 < text.size();
    if (text[i] == '\r' && next && text[i + 1] == '\n') continue;
    out += text[i];
    if (text[i] == '\n' && next && text[i + 1] == '\r') ++i;
  }
  return out;
}

struct Result {
  int code = -1;    // the exit code; -1 when killed or cut off by the time limit
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs a shell command in dir (the test's own when empty) with `input` and
// then end of file on standard input, NAME=value settings of `env` added to
// the environment, and standard output and error on pipes, so that no file
// of the run itself lands in dir. A command still running after `seconds`
// is killed with everything it started.
inline Result Run(const std::string& command, const fs::path& dir = {},
                  const std::string& input = "", const std::vector<std::string>& env = {},
                  int seconds = 60) {
  Result r;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
  const pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    setpgid(0, 0);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int feed = in[1];
  if (input.empty()) {
    close(feed);
    feed = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool timedOut = false;
  while (out[0] >= 0 || err[0] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {feed, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(std::min<long long>(left, 1000))) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[k].fd);
        (k == 0 ? out[0] : err[0]) = -1;
      }
    }
    if (feed >= 0 && fds[2].revents != 0) {
      const ssize_t n = (fds[2].revents & POLLOUT) != 0
                            ? write(feed, input.data() + written, input.size() - written)
                            : -1;
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) {
        close(feed);
        feed = -1;
      }
    }
  }
  if (feed >= 0) close(feed);
  for (int fd : {out[0], err[0]})
    if (fd >= 0) close(fd);
  if (timedOut) kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Runs a tool (sfdisk, mkfs.fat, mtools, qemu-img...) that must succeed.
// Tools that stamp times into what they make stamp 1 January 2000.
inline void Shell(const std::string& command) {
  const std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 SOURCE_DATE_EPOCH=946684800 " +
                           command + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(full.c_str()), 0) << command;
}

inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes a file, making the directories it lies in.
inline void WriteText(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Writes n bytes of a fixed random sequence (the same for the same seed).
inline void WriteRandom(const fs::path& p, size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string data(n, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  WriteText(p, data);
}

inline Bytes ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// n bytes of a file from offset on (fewer where it ends), and bytes written
// over a file at an offset.
inline Bytes ReadAt(const fs::path& p, int64_t offset, size_t n) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(offset);
  Bytes b(n);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n));
  b.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return b;
}
inline void WriteAt(const fs::path& p, int64_t offset, const uint8_t* data, size_t n) {
  std::fstream io(p, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(offset);
  io.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
}

// Disk images. A table made by Sfdisk has a fixed disk identifier, a volume
// made by MkfsFat a fixed serial number, so that images, and the
// fingerprints of their sectors, are the same in every run.
inline void Truncate(const fs::path& image, int64_t bytes) {
  Shell("truncate -s " + std::to_string(bytes) + " '" + image.string() + "'");
}
// `layout`: sfdisk's script lines after the label.
inline void Sfdisk(const fs::path& image, const std::string& layout) {
  const fs::path script = image.string() + ".layout";
  WriteText(script, "label: dos\nlabel-id: 0x5a4b5244\n" + layout);
  Shell("sfdisk --no-reread --no-tell-kernel '" + image.string() + "' < '" + script.string() + "'");
  fs::remove(script);
}
// `options`: mkfs.fat's options and, after the image, its block count.
inline void MkfsFat(const fs::path& image, const std::string& options,
                    const std::string& blocks = "") {
  Shell("mkfs.fat --invariant " + options + " '" + image.string() + "' " + blocks);
}
// An mtools command on the FAT volume that starts at the given sector.
inline std::string Mtools(const std::string& tool, const fs::path& image, int64_t sector = 0) {
  return tool + " -i '" + image.string() + (sector ? "@@" + std::to_string(sector * 512) : "") +
         "'";
}

// A hard disk as a DOS PC's tools left it: one FAT16 partition from
// cylinder 0, head 1 (sector 63) to the end of the disk.
struct DosDisk {
  int cylinders = 5, heads = 255, sectors = 63;
  bool bootable = true;
  int clusterSectors = 0;  // mkfs.fat's choice when 0
};
inline void MakeDosDisk(const fs::path& image, const DosDisk& d = {}) {
  const int64_t total = int64_t{d.cylinders} * d.heads * d.sectors;
  Truncate(image, total * 512);
  Sfdisk(image, "start=63, size=" + std::to_string(total - 63) + ", type=6" +
                    (d.bootable ? ", bootable" : "") + "\n");
  MkfsFat(image,
          "-F 16 " + (d.clusterSectors ? "-s " + std::to_string(d.clusterSectors) + " " : "") +
              "-h 63 -g " + std::to_string(d.heads) + "/" + std::to_string(d.sectors) +
              " --offset=63",
          std::to_string((total - 63) / 2));
}

// Every occurrence of `from` in text replaced by `to` (a temporary path by a
// fixed name, so that a golden file holds the same text in every run).
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

namespace golden {

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line + "\\ (no line end)");
  return lines;
}

// A line as the diff shows it: carriage returns and other control
// characters visible.
inline std::string Shown(const std::string& line) {
  std::string s;
  for (unsigned char c : line) {
    if (c == '\r') {
      s += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    } else {
      s.push_back(static_cast<char>(c));
    }
  }
  return s;
}

// A unified diff of the two texts, three lines of context around each change.
inline std::string Diff(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> a = Lines(expected), b = Lines(actual);
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  const size_t n = a.size() - head - tail, m = b.size() - head - tail;
  // The edit script of the differing middle: the longest common
  // subsequence where it is small enough, else all of it replaced.
  std::vector<char> ops;  // ' ', '-', '+'
  if (n * m <= 4'000'000) {
    std::vector<std::vector<uint32_t>> lcs(n + 1, std::vector<uint32_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;)
      for (size_t j = m; j-- > 0;)
        lcs[i][j] = a[head + i] == b[head + j] ? lcs[i + 1][j + 1] + 1
                                               : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    size_t i = 0, j = 0;
    while (i < n || j < m) {
      if (i < n && j < m && a[head + i] == b[head + j]) {
        ops.push_back(' ');
        ++i, ++j;
      } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
        ops.push_back('-');
        ++i;
      } else {
        ops.push_back('+');
        ++j;
      }
    }
  } else {
    ops.insert(ops.end(), n, '-');
    ops.insert(ops.end(), m, '+');
  }
  // The whole script with the common head and tail, then hunks of it.
  std::vector<char> all(head, ' ');
  all.insert(all.end(), ops.begin(), ops.end());
  all.insert(all.end(), tail, ' ');
  // Hunks: the changed lines and up to three lines around each.
  std::vector<bool> shown(all.size(), false);
  for (size_t t = 0; t < all.size(); ++t) {
    if (all[t] == ' ') continue;
    for (size_t u = t >= 3 ? t - 3 : 0; u < std::min(all.size(), t + 4); ++u) shown[u] = true;
  }
  std::string out = "--- expected\n+++ actual\n";
  size_t ia = 0, ib = 0;  // the line of each text at position t
  for (size_t t = 0; t < all.size();) {
    if (!shown[t]) {
      ia += all[t] != '+';
      ib += all[t] != '-';
      ++t;
      continue;
    }
    size_t end = t;
    while (end < all.size() && shown[end]) ++end;
    size_t na = 0, nb = 0;
    for (size_t u = t; u < end; ++u) {
      na += all[u] != '+';
      nb += all[u] != '-';
    }
    out += "@@ -" + std::to_string(ia + 1) + "," + std::to_string(na) + " +" +
           std::to_string(ib + 1) + "," + std::to_string(nb) + " @@\n";
    for (; t < end; ++t) {
      out += all[t] + Shown(all[t] == '+' ? b[ib] : a[ia]) + "\n";
      ia += all[t] != '+';
      ib += all[t] != '-';
    }
  }
  return out;
}

}  // namespace golden

// The golden file of the running test for `what`:
// tests/e2e/golden/<suite>.<test>.<what>.txt.
inline fs::path GoldenPath(const std::string& what) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return fs::path(TEST_SOURCE_DIR) / "tests" / "e2e" / "golden" /
         (std::string(test->test_suite_name()) + "." + test->name() + "." + what + ".txt");
}

// Compares the whole text with its golden file. With GOLDEN_UPDATE=1 in the
// environment the file is written from the text instead (review the change
// with git diff before committing it).
inline void ExpectGolden(const std::string& what, const std::string& actual) {
  const fs::path path = GoldenPath(what);
  const char* update = std::getenv("GOLDEN_UPDATE");
  if (update != nullptr && std::string(update) == "1") {
    fs::create_directories(path.parent_path());
    if (!fs::exists(path) || ReadText(path) != actual) {
      WriteText(path, actual);
      std::printf("golden file written: %s\n", path.c_str());
    }
    return;
  }
  if (!fs::exists(path)) {
    ADD_FAILURE() << "no golden file " << path.string()
                  << " (GOLDEN_UPDATE=1 writes it from this run)";
    return;
  }
  const std::string expected = ReadText(path);
  if (expected != actual) {
    ADD_FAILURE() << "the output differs from the golden file " << path.string()
                  << " (GOLDEN_UPDATE=1 rewrites it from this run):\n"
                  << golden::Diff(expected, actual);
  }
}

// Runs the shell script in a terminal of the given size (a detached tmux
// session of its own) and gives back what that terminal shows once the
// script has ended: its rows, trailing blanks and empty rows at the end
// left out. A script still running after 60 s is ended.
inline std::string OnTerminal(const fs::path& script, int columns, int rows) {
  const std::string tmux = "tmux -L e2e-" + std::to_string(getpid()) + " -f /dev/null ";
  const std::string command = tmux + "new-session -d -x " + std::to_string(columns) + " -y " +
                              std::to_string(rows) + " \"timeout --foreground 60 sh '" +
                              script.string() + "'; " + tmux + "wait-for -S ended; sleep 60\"";
  std::string shown;
  if (std::system(command.c_str()) == 0 &&
      std::system(("timeout 90 " + tmux + "wait-for ended").c_str()) == 0) {
    shown = Run(tmux + "capture-pane -p").out;
  }
  if (std::system((tmux + "kill-server >/dev/null 2>&1").c_str()) != 0) {
  }
  std::string out, line;
  std::istringstream lines(shown);
  while (std::getline(lines, line)) {
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) out.pop_back();
  return out == "\n" ? std::string() : out;
}

}  // namespace e2e
