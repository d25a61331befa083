/*
 * Replaces a host file by filling a temporary file in the same directory, syncing it and renaming
 * it over the target. Callers resolve symbolic links first, because the rename would replace a
 * link itself and not the file it names. Both replace functions end in the one that takes a writer
 * function. The terminating signals are blocked while a temporary name exists, so that none of
 * them ends the process and leaves it behind.
 */
#include "platform/host/files/whole_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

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
    // A pending SIGPIPE is taken back only if the caller had it unblocked; otherwise it stays
    // pending, as it may be older than this object.
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
        sigismember(&before_, SIGPIPE) == 0) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      // A zero timeout makes the wait return at once.
      const struct timespec now {};
      ::sigtimedwait(&pipe, nullptr, &now);
    }
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t held_, before_;
};

// The permission bits of a new file: 0666 less the umask.
mode_t UsualMode() {
  // The umask can only be read by setting it, so it is put back straight away. A umask of 022
  // gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool FollowOneLink(std::string& path) {
  char target[PATH_MAX];
  // readlink adds no terminator, so one byte is kept free for it.
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) return false;
  target[n] = '\0';
  if (target[0] == '/') {
    path = target;
  } else {
    const size_t slash = path.rfind('/');
    // A link "/a/b" to "c" becomes "/a/c"; a bare name becomes just the target.
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
  }
  return true;
}

std::string FollowLinks(const std::string& path) {
  std::string current = path;
  // The limit ends a loop of links.
  for (int depth = 0; depth < 40; ++depth) {
    if (!FollowOneLink(current)) return current;
  }
  return path;
}

bool ReplaceFileWhole(const std::string& path, const std::string& data, int mode,
                      std::string& error) {
  return ReplaceFileWhole(
      path, [&data](int fd) { return WriteFully(fd, data.data(), data.size()); }, mode, error);
}

bool ReplaceFileWhole(const std::string& path, const std::function<bool(int fd)>& write, int mode,
                      std::string& error) {
  SignalsHeld held;
  const std::string directory = DirectoryOf(path);
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // "/d/x" gives "/d/.x.XXXXXX", and mkstemp writes the real name over the X's. Staying in one
  // directory keeps the rename within one file system.
  std::string temporary = directory + "/." + base + ".XXXXXX";
  Fd file(::mkstemp(temporary.data()));
  if (!file.ok()) {
    error = "cannot create a file in " + directory + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; a new file gets the usual permissions.
  if (mode < 0) mode = static_cast<int>(UsualMode());
  // Cleared so that a writer failing without an errno is reported as EIO below.
  errno = 0;
  bool ok = ::fchmod(file.get(), static_cast<mode_t>(mode)) == 0 && write(file.get()) &&
            ::fsync(file.get()) == 0;
  int failure = errno;
  // A close error counts only when nothing failed before it, so the first failure is the one
  // reported.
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
  // Syncing the directory makes the rename itself durable; its result is ignored because the file
  // is already replaced.
  const Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.ok()) ::fsync(dir.get());
  return true;
}

Fd CreateNamelessFile(const std::string& directory, std::string& error) {
  Fd file(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (!file.ok() && (errno == EOPNOTSUPP || errno == EISDIR)) {
    // A file system without files that have no name: a new name, taken
    // away at once, with the terminating signals held off meanwhile.
    SignalsHeld held;
    std::string name = (directory == "/" ? "" : directory) + "/.nameless.XXXXXX";
    file = Fd(::mkstemp(name.data()));
    if (file.ok() && (::unlink(name.c_str()) != 0 || ::fchmod(file.get(), UsualMode()) != 0)) {
      // Kept because the cleanup can change errno, which the message below reads.
      const int failure = errno;
      ::unlink(name.c_str());
      file.Reset();
      errno = failure;
    }
  }
  if (!file.ok()) error = "cannot create a file in " + directory + ": " + std::strerror(errno);
  return file;
}

}  // namespace pc
