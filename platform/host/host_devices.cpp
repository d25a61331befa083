#include "platform/host/host_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dos/command_tail.h"
#include "platform/host/terminal/pc_characters.h"
#include "platform/host/terminal/terminal_state.h"

extern char** environ;

namespace pc {

namespace {

// What standard output holds: g_pending[0, g_pendingUsed). Shared with the
// signal handlers, so the length is stored only after the bytes are in,
// and a handler that comes while the buffer is being written out leaves it.
constexpr size_t kPendingBytes = 64 * 1024;
char g_pending[kPendingBytes];
volatile sig_atomic_t g_pendingUsed = 0;
// Set while bytes are going out; DrainStandardOutput then returns at once, so a handler that
// interrupts a write does not put the same bytes out twice.
volatile sig_atomic_t g_draining = 0;

void WriteOut(const char* data, size_t length) {
  while (length > 0) {
    const ssize_t put = ::write(STDOUT_FILENO, data, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or full output drops the text, as DOS's would
    }
    data += put;
    length -= static_cast<size_t>(put);
  }
}

// Writes out bytes [0, count) and keeps the rest.
void WriteOutFront(size_t count) {
  g_draining = 1;
  // The fences keep the compiler from moving the buffer accesses outside the span in which
  // g_draining is set.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const size_t used = static_cast<size_t>(g_pendingUsed);
  WriteOut(g_pending, count);
  std::memmove(g_pending, g_pending + count, used - count);
  g_pendingUsed = static_cast<sig_atomic_t>(used - count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_draining = 0;
}

// Makes room first, then copies. With 65530 bytes held, the last line end at index 65499 and 100
// bytes to add, only 6 are free: 65500 go out, the 30 of the unfinished line move to the front,
// and the new text brings the length to 130.
void Append(std::string_view text) {
  size_t used = static_cast<size_t>(g_pendingUsed);
  if (text.size() > kPendingBytes - used) {
    // Full: the whole lines go out, a line begun stays for its end.
    size_t cut = used;
    while (cut > 0 && g_pending[cut - 1] != '\n') --cut;
    // With no line end in the buffer there is no whole line to cut at, so everything held goes
    // out.
    WriteOutFront(cut > 0 ? cut : used);
    used = static_cast<size_t>(g_pendingUsed);
  }
  // Still too long for the free space: what is held goes out first to keep the order, then the
  // text directly, without passing through the buffer.
  if (text.size() > kPendingBytes - used) {
    WriteOutFront(used);
    g_draining = 1;
    WriteOut(text.data(), text.size());
    g_draining = 0;
    return;
  }
  std::memcpy(g_pending + used, text.data(), text.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_pendingUsed = static_cast<sig_atomic_t>(used + text.size());
}

}  // namespace

void DrainStandardOutput() {
  if (g_draining || g_pendingUsed == 0) return;
  WriteOutFront(static_cast<size_t>(g_pendingUsed));
}

std::string HostLineEnds(std::string_view text, bool& heldReturn) {
  std::string out;
  out.reserve(text.size() + 1);
  if (heldReturn && !text.empty()) {
    heldReturn = false;
    if (text.front() != '\n') out.push_back('\r');
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\r') ++i;  // LF CR, as DOS also ends a line
    } else if (text[i] != '\r') {
      out.push_back(text[i]);
    } else if (i + 1 == text.size()) {
      heldReturn = true;
    } else if (text[i + 1] != '\n') {
      out.push_back('\r');
    }
  }
  return out;
}

void HostStandardOutput::Write(std::string_view text) {
  if (sink_ && sink_(text)) return;
  // A terminal shows the DOS bytes as the PC's characters, as the screen
  // does; a file or a pipe gets the bytes themselves.
  const std::string host = HostLineEnds(text, heldReturn_);
  Append(interactive_ ? PcTextAsUtf8(host) : host);
}

void HostStandardOutput::ReleaseReturn() {
  if (heldReturn_) Append("\r");
  heldReturn_ = false;
}

void HostStandardOutput::Flush() {
  if (!interactive_) return;
  ReleaseReturn();
  DrainStandardOutput();
}

HostStandardOutput::~HostStandardOutput() {
  ReleaseReturn();
  DrainStandardOutput();
}

namespace {

// A terminal that takes cursor movement (a "dumb" one shows it as junk).
bool CursorTerminal(int fd) {
  const char* term = std::getenv("TERM");
  return ::isatty(fd) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

}  // namespace

HostStandardOutput::HostStandardOutput() { CheckTerminal(); }

void HostStandardOutput::CheckTerminal() {
  terminal_ = CursorTerminal(STDOUT_FILENO);
  interactive_ = ::isatty(STDOUT_FILENO) == 1;
}

void HostStandardOutput::Control(std::string_view sequence) {
  if (!terminal_) return;
  ReleaseReturn();
  Append(sequence);
}

int HostStandardOutput::TerminalColumns() {
  // 0 tells the caller that the output takes no cursor movement; 80 stands in when the terminal
  // does not report a width.
  if (!terminal_) return 0;
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

HostPrinter::HostPrinter() = default;

HostPrinter::~HostPrinter() { Close(); }

std::unique_ptr<HostPrinter> HostPrinter::Open(const std::string& path, std::string& error) {
  // Opened without waiting: a FIFO that nothing reads would block the run at
  // its start. Writes wait again once it is open.
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
               0666));
  if (!fd.ok()) {
    error = errno == ENXIO ? "printer file " + path + " is a pipe that nothing reads"
                           : "cannot open printer file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  auto printer = std::make_unique<HostPrinter>();
  printer->fd_ = std::move(fd);
  return printer;
}

uint8_t HostPrinter::Status() { return fd_.ok() ? kPrinterReadyStatus : kPrinterAbsentStatus; }

void HostPrinter::Write(std::string_view text) {
  // A printer that fails drops the text, as LPT1 would.
  if (fd_.ok()) static_cast<void>(WriteFully(fd_.get(), text.data(), text.size()));
}

void HostPrinter::Close() {
  if (fd_.ok()) ::fsync(fd_.get());
  fd_.Reset();
}

HostSpeaker::HostSpeaker() : terminal_(::isatty(STDERR_FILENO) == 1) {}

void HostSpeaker::Tone(unsigned /*hertz*/, unsigned milliseconds) {
  if (!terminal_) return;
  DrainStandardOutput();
  std::fputc('\a', stderr);
  std::fflush(stderr);
  // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second or
  // more.
  struct timespec wait {
    static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L
  };
  // An interrupted sleep stores the time left in wait, so the next round sleeps only the
  // remainder.
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string FindHostFile(const std::string& path) {
  if (IsRegularFile(path)) return path;
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash names no file.
  if (name.empty()) return std::string();
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::string();
  std::string found;
  while (struct dirent* e = ::readdir(dir)) {
    if (::strcasecmp(e->d_name, name.c_str()) != 0) continue;
    std::string candidate = (slash == std::string::npos ? std::string() : directory) + e->d_name;
    // Directory order is not fixed, so the smallest name by byte value wins: for foo.txt, FOO.TXT
    // is taken before Foo.txt.
    if (IsRegularFile(candidate) && (found.empty() || candidate < found)) found = candidate;
  }
  ::closedir(dir);
  return found;
}

bool HostChildProgram::Exists(const std::string& path) { return !FindHostFile(path).empty(); }

int HostChildProgram::Run(const std::string& path, const std::string& parameters) {
  std::string file = FindHostFile(path);
  // Nothing matched: the path is tried as given, and the failed spawn supplies the message.
  if (file.empty()) file = path;
  std::vector<std::string> words = SplitParameters(parameters);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  // argv only points into file and words, so both must stay unchanged until the spawn has
  // returned.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  DrainStandardOutput();
  std::fflush(stderr);
  SettleScreen();  // what the child prints follows the drawing, below it
  pid_t pid = 0;
  SuspendKeyboardMode();  // the child gets the terminal as the user had it
  int error = ::posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    // The keyboard mode is resumed on this path as well as after the wait, so each suspend has its
    // resume.
    ResumeKeyboardMode();
    std::fprintf(stderr, "cannot run %s: %s\n", file.c_str(), std::strerror(error));
    return kChildStartFailed;
  }
  int status = 0;
  int waited = 0;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  ResumeKeyboardMode();
  if (waited < 0) return kChildStartFailed;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return (128 + WTERMSIG(status)) & 0xFF;
  return kChildStartFailed;
}

HostRestart::HostRestart(std::function<void()> flushAll) : flushAll_(std::move(flushAll)) {}

void HostRestart::Reset() {
  // Runs before the drain, so text it adds to standard output still goes out; sync comes last to
  // cover what both wrote.
  if (flushAll_) flushAll_();
  DrainStandardOutput();
  std::fflush(stderr);
  ::sync();
}

}  // namespace pc
