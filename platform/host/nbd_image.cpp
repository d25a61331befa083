#include "platform/host/nbd_image.h"

#include <fcntl.h>
#include <libnbd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

namespace pc {

namespace {

// Largest request sent at once: the protocol's usual limit.
constexpr uint64_t kMaxRequestBytes = 32 << 20;
// Sequential reads are read ahead in runs of this size: each request is a
// round trip to the server.
constexpr uint64_t kReadAheadBytes = 4 << 20;

// The qemu-nbd children, for a fatal signal's handler: their socket and
// process id, written before a child is counted and cleared before it is
// closed the ordinary way.
constexpr int kMaxServers = 132;
struct ServerSlot {
  volatile int socket = -1;
  volatile pid_t pid = 0;
};
ServerSlot g_servers[kMaxServers];

int RegisterServer(int socket, pid_t pid) {
  for (int i = 0; i < kMaxServers; ++i) {
    if (g_servers[i].pid == 0) {
      g_servers[i].socket = socket;
      g_servers[i].pid = pid;
      return i;
    }
  }
  return -1;
}

// The children this thread has now, from the kernel's list.
std::set<pid_t> Children() {
  std::set<pid_t> pids;
  const long tid = ::syscall(SYS_gettid);
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/children");
  long pid = 0;
  while (in >> pid) pids.insert(static_cast<pid_t>(pid));
  return pids;
}

// The full path of a program on PATH, or empty.
std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

std::string LastNbdError() {
  const char* text = nbd_get_error();
  return text != nullptr ? text : "unknown error";
}

class NbdImage : public ImageBacking {
 public:
  NbdImage(nbd_handle* handle, bool readOnly, pid_t server)
      : handle_(handle), readOnly_(readOnly || nbd_is_read_only(handle) == 1) {
    int64_t size = nbd_get_size(handle);
    size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    canFlush_ = nbd_can_flush(handle) == 1;
    int64_t maximum = nbd_get_block_size(handle, LIBNBD_SIZE_MAXIMUM);
    maxRequest_ = maximum > 0 ? std::min<uint64_t>(static_cast<uint64_t>(maximum), kMaxRequestBytes)
                              : kMaxRequestBytes;
    if (server > 0) slot_ = RegisterServer(nbd_aio_get_fd(handle), server);
  }
  ~NbdImage() override {
    if (slot_ >= 0) {
      g_servers[slot_].socket = -1;
      g_servers[slot_].pid = 0;
    }
    // Closes the connection; a qemu-nbd child then ends, and is waited for.
    nbd_close(handle_);
  }
  uint64_t Size() const override { return size_; }
  bool ReadOnly() const override { return readOnly_; }
  uint64_t ReadAheadBytes() const override { return std::min(kReadAheadBytes, maxRequest_); }

  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    if (offset >= size_) return 0;
    count = std::min(count, size_ - offset);
    uint64_t done = 0;
    while (done < count) {
      const uint64_t piece = std::min(count - done, maxRequest_);
      if (nbd_pread(handle_, out + done, piece, offset + done, 0) != 0) return -1;
      done += piece;
    }
    return static_cast<int64_t>(done);
  }

  ImageResult WriteDurably(uint64_t offset, const uint8_t* data, uint64_t count) override {
    uint64_t done = 0;
    while (done < count) {
      const uint64_t piece = std::min(count - done, maxRequest_);
      if (nbd_pwrite(handle_, data + done, piece, offset + done, 0) != 0) return Refused();
      done += piece;
    }
    if (canFlush_ && nbd_flush(handle_, 0) != 0) return Refused();
    return ImageResult::kOk;
  }

 private:
  static ImageResult Refused() {
    const int error = nbd_get_errno();
    return (error == EROFS || error == EPERM || error == EACCES) ? ImageResult::kWriteProtected
                                                                 : ImageResult::kWriteFault;
  }

  nbd_handle* handle_;
  bool readOnly_;
  uint64_t size_ = 0;
  bool canFlush_ = false;
  uint64_t maxRequest_ = kMaxRequestBytes;
  int slot_ = -1;
};

nbd_handle* NewHandle(std::string& error) {
  nbd_handle* handle = nbd_create();
  if (handle == nullptr) {
    error = LastNbdError();
    return nullptr;
  }
  // Requests need not be aligned to the server's preferred block: the
  // cache reads from page boundaries, a FAT volume from any byte.
  nbd_set_strict_mode(handle, LIBNBD_STRICT_MASK & ~LIBNBD_STRICT_ALIGN);
  return handle;
}

// A value of --image-opts: commas doubled.
std::string OptionValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == ',') out += ',';
  }
  return out;
}

// qemu-nbd's own words for why it failed, without its name in front.
std::string QemuReason(const std::string& text, const std::string& path) {
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  for (const std::string& prefix :
       {std::string("qemu-nbd: "), "Failed to blk_new_open '" + path + "': "}) {
    if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
  }
  for (char& c : reason)
    if (c == '\n') c = ' ';
  return reason.empty() ? "qemu-nbd ended at start" : reason;
}

struct Attempt {
  nbd_handle* handle = nullptr;
  pid_t pid = 0;
  std::string reason;  // why it failed
};

// Starts one qemu-nbd child with these arguments (after the program name)
// and connects to it. Its standard error is kept in memory: a start that
// fails gives qemu's reason; later messages would only land in the middle
// of the program's screen.
Attempt StartQemuNbd(const std::string& qemuNbd, const std::string& setsid,
                     const std::vector<std::string>& arguments, const std::string& path) {
  Attempt a;
  std::string error;
  a.handle = NewHandle(error);
  if (a.handle == nullptr) {
    a.reason = error;
    return a;
  }
  std::vector<std::string> words;
  // In a session of its own: the terminal's Ctrl-C and hang-up are the
  // program's to handle, never the image server's.
  if (!setsid.empty()) words.push_back(setsid);
  words.push_back(qemuNbd);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  std::fflush(stderr);
  const int messages = ::memfd_create("qemu-nbd-messages", MFD_CLOEXEC);
  const int savedError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  const bool redirected = messages >= 0 && savedError >= 0 && ::dup2(messages, STDERR_FILENO) >= 0;
  const std::set<pid_t> before = Children();
  const int connected = nbd_connect_systemd_socket_activation(a.handle, argv.data());
  const std::string nbdError = connected != 0 ? LastNbdError() : "";
  for (pid_t pid : Children())
    if (!before.count(pid)) a.pid = pid;
  if (redirected) ::dup2(savedError, STDERR_FILENO);
  if (savedError >= 0) ::close(savedError);
  if (connected != 0) {
    std::string text;
    if (messages >= 0) {
      nbd_close(a.handle);  // waits for the child, so all it said is there
      a.handle = nullptr;
      char buffer[1024];
      ssize_t n = ::pread(messages, buffer, sizeof buffer - 1, 0);
      if (n > 0) text.assign(buffer, static_cast<size_t>(n));
    }
    a.reason = text.empty() ? nbdError : QemuReason(text, path);
    if (a.handle != nullptr) nbd_close(a.handle);
    a.handle = nullptr;
  }
  if (messages >= 0) ::close(messages);
  return a;
}

}  // namespace

bool IsNbdUri(const std::string& text) {
  for (const char* scheme :
       {"nbd://", "nbds://", "nbd+unix://", "nbds+unix://", "nbd+vsock://", "nbds+vsock://"}) {
    if (text.rfind(scheme, 0) == 0) return true;
  }
  return false;
}

std::unique_ptr<ImageBacking> OpenNbdUri(const std::string& uri, bool readOnly,
                                         std::string& error) {
  nbd_handle* handle = NewHandle(error);
  if (handle == nullptr) {
    error = "cannot open " + uri + ": " + error;
    return nullptr;
  }
  if (nbd_connect_uri(handle, uri.c_str()) != 0) {
    error = "cannot open " + uri + ": " + LastNbdError();
    nbd_close(handle);
    return nullptr;
  }
  return std::make_unique<NbdImage>(handle, readOnly, 0);
}

std::unique_ptr<ImageBacking> OpenQemuImage(const std::string& path, const std::string& driver,
                                            bool readOnly, std::string& readOnlyReason,
                                            std::string& error) {
  const std::string qemuNbd = FindProgram("qemu-nbd");
  if (qemuNbd.empty()) {
    error = "qemu-nbd is not installed (it comes with QEMU's tools, Debian's qemu-utils)";
    return nullptr;
  }
  const std::string setsid = FindProgram("setsid");
  const bool writable = !readOnly && ::access(path.c_str(), W_OK) == 0;
  // Read-write, then read-only, then read-only beside the program that has
  // it open for writing (qemu's lock says so): the disk then answers as a
  // write-protected one does.
  std::vector<std::vector<std::string>> ways;
  if (writable) ways.push_back({"-f", driver, "--", path});
  ways.push_back({"-r", "-f", driver, "--", path});
  ways.push_back(
      {"-r", "--image-opts",
       "driver=" + driver + ",force-share=on,file.driver=file,file.filename=" + OptionValue(path)});
  std::string firstReason;
  for (size_t i = 0; i < ways.size(); ++i) {
    Attempt a = StartQemuNbd(qemuNbd, setsid, ways[i], path);
    if (a.handle != nullptr) {
      if (writable && i > 0) readOnlyReason = firstReason;
      return std::make_unique<NbdImage>(a.handle, i > 0, a.pid);
    }
    if (firstReason.empty()) firstReason = a.reason;
  }
  error = firstReason;
  return nullptr;
}

void EndImageServersOnSignal() {
  for (ServerSlot& s : g_servers) {
    const pid_t pid = s.pid;
    if (pid <= 0) continue;
    if (s.socket >= 0) ::close(s.socket);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    s.pid = 0;
  }
}

}  // namespace pc
