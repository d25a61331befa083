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

// Writes all of text to a descriptor that may be non-blocking (a pipe the
// shell shares), waiting for room as a blocking write would.
bool WriteAllTo(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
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

}  // namespace

bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error) {
  return ReplaceFileWhole(FollowLinks(path), text, -1, error);
}

HostRunAccount::HostRunAccount(std::string target, std::string program, std::string programVersion)
    : target_(std::move(target)),
      program_(std::move(program)),
      programVersion_(std::move(programVersion)) {}

HostRunAccount::~HostRunAccount() {
  if (fd_ >= 0) ::close(fd_);
}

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
    fd_ = ::fcntl(named, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) {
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
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0 && errno == ENXIO && S_ISFIFO(st.st_mode))
      fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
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

void HostRunAccount::Write(const std::string& text) {
  if (fd_ >= 0) {
    DrainStandardOutput();
    bool ok = false;
    {
      // A reader that went away gives EPIPE, not the end of the process.
      struct sigaction ignore {
      }, before{};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGPIPE, &ignore, &before);
      ok = WriteAllTo(fd_, text);
      const int failure = errno;
      ::sigaction(SIGPIPE, &before, nullptr);
      errno = failure;
    }
    if (ok) return;
    failed_ = true;
    if (notice_) notice_("--json: cannot write " + target_ + ": " + std::strerror(errno));
    return;
  }
  std::string error;
  if (ReplaceFileWhole(file_, text, -1, error)) return;
  failed_ = true;
  // An account of an earlier run must not pass for this one's.
  struct stat st {};
  const bool removed =
      ::lstat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(file_.c_str()) == 0;
  if (notice_) {
    notice_("--json: " + error + (removed ? "; the earlier " + file_ + " is removed" : ""));
  }
}

}  // namespace pc
