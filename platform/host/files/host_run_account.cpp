#include "platform/host/files/host_run_account.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/files/whole_file.h"
#include "platform/host/host_devices.h"

namespace pc {

namespace {

// The entries are written out to the spill file in pieces of about this
// size, and copied from it in pieces of this size.
constexpr size_t kSpillPiece = 64 * 1024;

// Writes all of data to a descriptor that may be non-blocking (a pipe the
// shell shares), waiting for room as a blocking write would.
bool WriteAllTo(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The descriptor a name of the process's own descriptors stands for
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N); -1 for any other
// path.
int DescriptorNamed(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string p = prefix;
    if (path.size() <= p.size() || path.compare(0, p.size(), p) != 0) continue;
    const std::string number = path.substr(p.size());
    if (number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(number.c_str());
  }
  return -1;
}

// Where the spill file of a target that is not replaced goes.
std::string TemporaryDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

}  // namespace

bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error) {
  return ReplaceFileWhole(FollowLinks(path), text, -1, error);
}

HostRunAccount::HostRunAccount(std::string target, std::string program, std::string programVersion)
    : target_(std::move(target)),
      program_(std::move(program)),
      programVersion_(std::move(programVersion)) {}

HostRunAccount::~HostRunAccount() = default;

bool HostRunAccount::Prepare(std::string& error) {
  if (target_.empty() || prepared_) return true;
  const std::string& path = target_;
  // Standard output, or a descriptor the process was given: written in
  // place through a copy of it, at the offset the shell left it.
  int named = path == "-" ? STDOUT_FILENO : -1;
  std::string current = path;
  for (int depth = 0; named < 0 && depth < 40; ++depth) {
    named = DescriptorNamed(current);
    if (named >= 0 || !FollowOneLink(current)) break;
  }
  if (named >= 0) {
    const int flags = ::fcntl(named, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
      error = path + ": descriptor " + std::to_string(named) + " is not open for writing";
      return false;
    }
    fd_ = Fd(::fcntl(named, F_DUPFD_CLOEXEC, 3));
    if (!fd_.ok()) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    if (path == "-") {
      // The account has standard output; what the program writes there
      // goes to standard error.
      DrainStandardOutput();
      ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    prepared_ = true;
    return true;
  }
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
    // A FIFO with no reader yet: the writer waits for one, as a shell's
    // "> fifo" does.
    fd_ = Fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!fd_.ok() && errno == ENXIO && S_ISFIFO(st.st_mode))
      fd_ = Fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd_.ok()) {
      error = "cannot open " + path + ": " + std::strerror(errno);
      return false;
    }
    prepared_ = true;
    return true;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    error = path + " is a directory";
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    error = path + " is no file, pipe or character device";
    return false;
  }
  file_ = FollowLinks(path);
  const std::string directory = DirectoryOf(file_);
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
    error = "no directory " + directory + " to write " + file_ + " in";
    return false;
  }
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    error = "cannot create a file in " + directory + ": " + std::strerror(errno);
    return false;
  }
  prepared_ = true;
  return true;
}

void HostRunAccount::Add(std::any entry) {
  if (!prepared_ || !writer_.entry || !spillError_.empty()) return;
  buffered_ += writer_.entry(entry, entries_++, facts_);
  if (buffered_.size() >= kSpillPiece) Spill();
}

bool HostRunAccount::Spill() {
  if (!spillError_.empty()) return false;
  if (buffered_.empty()) return true;
  if (!spill_.ok()) {
    spill_ =
        CreateNamelessFile(file_.empty() ? TemporaryDirectory() : DirectoryOf(file_), spillError_);
  }
  if (spill_.ok() && !WriteAllTo(spill_.get(), buffered_.data(), buffered_.size())) {
    spillError_ = "cannot write " + (file_.empty() ? target_ : file_) + ": " + std::strerror(errno);
  }
  if (spillError_.empty()) spilled_ += buffered_.size();
  buffered_.clear();
  return spillError_.empty();
}

bool HostRunAccount::CopySpill(const std::function<bool(const char*, size_t)>& put) const {
  std::string piece(kSpillPiece, '\0');
  for (uint64_t at = 0; at < spilled_;) {
    const int64_t n = ReadOnceAt(spill_.get(), piece.data(), piece.size(), at);
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    if (!put(piece.data(), static_cast<size_t>(n))) return false;
    at += static_cast<uint64_t>(n);
  }
  return true;
}

void HostRunAccount::Give(std::any record) {
  if (prepared_ && writer_.json) Write(writer_.json(record, programVersion_, facts_));
}

void HostRunAccount::GiveRefusal(const std::string& reason, int exitCode) {
  if (!prepared_) return;
  facts_.refusal = reason;
  facts_.hostPath = nullptr;
  facts_.longName = nullptr;
  Notice("refusal", program_ + ": " + reason);
  if (writer_.refused) Give(writer_.refused(exitCode));
}

void HostRunAccount::Write(const AccountText& text) {
  const bool entries = text.entriesAt != std::string::npos;
  if (entries && !Spill()) {
    Fail(spillError_);
    return;
  }
  // The account's text with the spilled entries at their place.
  const size_t at = entries ? text.entriesAt : text.text.size();
  auto put = [&](const std::function<bool(const char*, size_t)>& out) {
    return out(text.text.data(), at) && (!entries || CopySpill(out)) &&
           out(text.text.data() + at, text.text.size() - at);
  };
  if (fd_.ok()) {
    DrainStandardOutput();
    bool ok = false;
    {
      // A reader that went away gives EPIPE, not the end of the process.
      struct sigaction ignore {
      }, before{};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGPIPE, &ignore, &before);
      ok = put([this](const char* data, size_t size) { return WriteAllTo(fd_.get(), data, size); });
      const int failure = errno;
      ::sigaction(SIGPIPE, &before, nullptr);
      errno = failure;
    }
    if (!ok) Fail("cannot write " + target_ + ": " + std::strerror(errno));
    return;
  }
  std::string error;
  const auto write = [&put](int fd) {
    return put([fd](const char* data, size_t size) { return WriteAllTo(fd, data, size); });
  };
  if (!ReplaceFileWhole(file_, write, -1, error)) Fail(error);
}

void HostRunAccount::Fail(const std::string& error) {
  failed_ = true;
  // An account of an earlier run must not pass for this one's.
  struct stat st {};
  const bool removed = !file_.empty() && ::lstat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                       ::unlink(file_.c_str()) == 0;
  if (notice_) {
    notice_("--json: " + error + (removed ? "; the earlier " + file_ + " is removed" : ""));
  }
}

}  // namespace pc
