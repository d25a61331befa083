#include "platform/host/files/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/files/fd.h"

namespace pc {

namespace {

// The terminating signals, held off while a file is replaced. A SIGPIPE
// that a write raised meanwhile is taken back rather than delivered: the
// write's error says it.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigemptyset(&held_);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&held_, s);
    ::sigprocmask(SIG_BLOCK, &held_, &before_);
  }
  ~SignalsHeld() {
    sigset_t pending;
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
        sigismember(&before_, SIGPIPE) == 0) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const struct timespec now {};
      ::sigtimedwait(&pipe, nullptr, &now);
    }
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t held_, before_;
};

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool FollowOneLink(std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) return false;
  target[n] = '\0';
  if (target[0] == '/') {
    path = target;
  } else {
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
  }
  return true;
}

std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    if (!FollowOneLink(current)) return current;
  }
  return path;
}

bool ReplaceFileWhole(const std::string& path, const std::string& data, int mode,
                      std::string& error) {
  SignalsHeld held;
  const std::string directory = DirectoryOf(path);
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = directory + "/." + base + ".XXXXXX";
  Fd file(::mkstemp(temporary.data()));
  if (!file.ok()) {
    error = "cannot create a file in " + directory + ": " + std::strerror(errno);
    return false;
  }
  if (mode < 0) {
    // mkstemp makes the file private; a new file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = static_cast<int>(0666 & ~mask);
  }
  errno = 0;
  bool ok = ::fchmod(file.get(), static_cast<mode_t>(mode)) == 0 &&
            WriteFully(file.get(), data.data(), data.size()) && ::fsync(file.get()) == 0;
  int failure = errno;
  if (file.Close() != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    error = "cannot write " + path + ": " + std::strerror(failure != 0 ? failure : EIO);
    ::unlink(temporary.c_str());
    return false;
  }
  const Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
  return true;
}

}  // namespace pc
