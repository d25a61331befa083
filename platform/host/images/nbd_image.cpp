#include "platform/host/images/nbd_image.h"

#include <fcntl.h>
#include <libnbd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/host/files/fd.h"

extern char** environ;

namespace pc {

namespace {

// Largest request sent at once: the protocol's usual limit.
constexpr uint64_t kMaxRequestBytes = 32 << 20;
// Sequential reads are read ahead in runs of this size: each request is a
// round trip to the server.
constexpr uint64_t kReadAheadBytes = 4 << 20;
// A read is sent in pieces of this size, up to kInFlight of them at once,
// so that the server works on several while the answers of others travel.
constexpr uint64_t kPieceBytes = 1 << 20;
constexpr uint64_t kInFlight = 8;
// What qemu-nbd is started with in GLIBC_TUNABLES: buffers up to the
// largest request come from the heap, which keeps up to 256 MiB free.
constexpr const char* kServerTunables =
    "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:"
    "glibc.malloc.trim_threshold=268435456";
// The stretch one question on allocation covers: the protocol's 32-bit
// length, rounded down to a whole 64 KiB.
constexpr uint64_t kStatusBytes = (uint64_t{1} << 32) - (1 << 16);

// How long a server may take to connect, to shake hands and to answer each
// request.
int g_timeoutMs = kDefaultNbdTimeoutMs;

// The qemu-nbd children, for a fatal signal's handler: their socket and
// process id, written as soon as a child is started and cleared once it has
// been waited for.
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

void ReleaseServer(int slot) {
  if (slot < 0) return;
  g_servers[slot].socket = -1;
  g_servers[slot].pid = 0;
}

int64_t NowMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(long ms) {
  struct timespec pause {
    0, ms * 1000000
  };
  ::nanosleep(&pause, nullptr);
}

// Waits for the child for up to ms milliseconds; kills it (SIGKILL) if it
// has not ended by then. Async-signal-safe.
void EndChild(pid_t pid, int64_t ms) {
  for (int64_t waited = 0;; ++waited) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (waited >= ms) break;
    SleepMs(1);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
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
  return text != nullptr && *text != '\0' ? text : "unknown error";
}

enum class Wait : uint8_t { kDone, kFailed, kTimedOut };

// Runs the handle's exchanges with the server until state() says done (1)
// or failed (-1), or the time limit passes.
template <typename State>
Wait Await(nbd_handle* handle, int64_t deadline, State state) {
  for (;;) {
    const int now = state();
    if (now > 0) return Wait::kDone;
    if (now < 0) return Wait::kFailed;
    const int64_t left = deadline - NowMs();
    if (left <= 0) return Wait::kTimedOut;
    if (nbd_poll(handle, static_cast<int>(std::min<int64_t>(left, INT_MAX))) < 0 &&
        nbd_get_errno() != EINTR) {
      return state() > 0 ? Wait::kDone : Wait::kFailed;
    }
  }
}

// Connecting and the handshake, begun by an nbd_aio_connect call.
Wait AwaitConnection(nbd_handle* handle) {
  return Await(handle, NowMs() + g_timeoutMs, [handle] {
    if (nbd_aio_is_connecting(handle) == 1) return 0;
    return nbd_aio_is_ready(handle) == 1 ? 1 : -1;
  });
}

class NbdImage : public ImageBacking {
 public:
  // server: the qemu-nbd child behind the handle (its slot in the list of
  // servers), or 0; serverName: what messages call the server.
  NbdImage(nbd_handle* handle, bool readOnly, pid_t server, int slot, std::string serverName)
      : handle_(handle),
        readOnly_(readOnly || nbd_is_read_only(handle) == 1),
        server_(server),
        slot_(slot),
        serverName_(std::move(serverName)) {
    int64_t size = nbd_get_size(handle);
    size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    canFlush_ = nbd_can_flush(handle) == 1;
    tellsAllocation_ = nbd_can_meta_context(handle, LIBNBD_CONTEXT_BASE_ALLOCATION) == 1;
    int64_t maximum = nbd_get_block_size(handle, LIBNBD_SIZE_MAXIMUM);
    maxRequest_ = maximum > 0 ? std::min<uint64_t>(static_cast<uint64_t>(maximum), kMaxRequestBytes)
                              : kMaxRequestBytes;
    pieceBytes_ = std::min(kPieceBytes, maxRequest_);
    if (slot_ >= 0) g_servers[slot_].socket = nbd_aio_get_fd(handle);
  }
  ~NbdImage() override {
    // Closing the connection ends a qemu-nbd child (it serves one client);
    // one that does not end within the time limit, or that stopped
    // answering, is killed. Requests still in flight are dropped with the
    // handle: nothing reads their answers into the buffers after this.
    nbd_close(handle_);
    if (server_ > 0) {
      if (silent_) ::kill(server_, SIGKILL);
      EndChild(server_, g_timeoutMs);
    }
    ReleaseServer(slot_);
  }
  uint64_t Size() const override { return size_; }
  bool ReadOnly() const override { return readOnly_; }
  uint64_t ReadAheadBytes() const override { return std::min(kReadAheadBytes, maxRequest_); }
  std::string LastError() const override { return lastError_; }
  bool TimedOut() const override { return silent_; }
  void SetNotice(std::function<void(const std::string&)> notice) override {
    notice_ = std::move(notice);
  }

  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    if (silent_) return -1;
    if (offset >= size_) return 0;
    count = std::min(count, size_ - offset);
    if (ReadPieces(offset, out, count) != Answer::kAnswered) return -1;
    return static_cast<int64_t>(count);
  }

  // The pieces of the read are sent at once; their answers are read while
  // the caller waits for this read or another.
  int64_t StartRead(uint64_t offset, uint8_t* out, uint64_t count) override {
    if (silent_ || offset >= size_ || count == 0) return -1;
    count = std::min(count, size_ - offset);
    Pending read{nextTicket_, count, {}};
    if (!SendPieces(offset, out, count, read.sent)) {
      Refusal();
      AwaitAll(read.sent);
      return -1;
    }
    pending_.push_back(std::move(read));
    return nextTicket_++;
  }
  int64_t FinishRead(int64_t ticket) override {
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (pending_[i].ticket != ticket) continue;
      Pending read = std::move(pending_[i]);
      pending_.erase(pending_.begin() + static_cast<long>(i));
      if (AwaitAll(read.sent) != Answer::kAnswered) return -1;
      return static_cast<int64_t>(read.count);
    }
    return -1;
  }

  // The server's account of which blocks hold data (base:allocation):
  // asked for a large stretch at once, and kept until a write.
  bool Hole(uint64_t offset, uint64_t& end) override {
    end = size_;
    if (!tellsAllocation_ || silent_ || offset >= size_) return false;
    if (offset < extentsStart_ || offset >= extentsEnd_) AskExtents(offset);
    uint64_t at = extentsStart_;
    size_t i = 0;
    while (i < extents_.size() && at + extents_[i].length <= offset) at += extents_[i++].length;
    if (i == extents_.size()) return false;  // the server told nothing of it: data
    const bool hole = extents_[i].hole;
    while (i < extents_.size() && extents_[i].hole == hole) at += extents_[i++].length;
    end = std::min(at, size_);
    return hole;
  }

  ImageResult WriteDurably(uint64_t offset, const uint8_t* data, uint64_t count) override {
    extents_.clear();  // a write may fill a hole
    extentsStart_ = extentsEnd_ = 0;
    uint64_t done = 0;
    while (done < count) {
      const uint64_t piece = std::min(count - done, maxRequest_);
      const Answer a = Request(silent_ ? -1
                                       : nbd_aio_pwrite(handle_, data + done, piece, offset + done,
                                                        nbd_completion_callback{}, 0));
      if (a == Answer::kSilent) return ImageResult::kTimeout;
      if (a == Answer::kRefused) {
        return (lastErrno_ == EROFS || lastErrno_ == EPERM || lastErrno_ == EACCES)
                   ? ImageResult::kWriteProtected
                   : ImageResult::kWriteFault;
      }
      done += piece;
    }
    if (canFlush_) {
      // The server has the bytes; whether they are on its disk is its
      // flush's answer.
      const Answer a = Request(nbd_aio_flush(handle_, nbd_completion_callback{}, 0));
      if (a == Answer::kSilent) return ImageResult::kTimeout;
      if (a == Answer::kRefused) return ImageResult::kNotDurable;
    }
    return ImageResult::kOk;
  }

 private:
  enum class Answer : uint8_t { kAnswered, kRefused, kSilent };

  // Waits for the answer to the request just sent (its cookie, or -1 when
  // it could not be sent).
  Answer Request(int64_t cookie) {
    if (silent_) return Answer::kSilent;
    if (cookie < 0) return Refusal();
    const Wait w = Await(handle_, NowMs() + g_timeoutMs,
                         [this, cookie] { return nbd_aio_command_completed(handle_, cookie); });
    if (w == Wait::kDone) return Answer::kAnswered;
    if (w == Wait::kFailed) return Refusal();
    // A server that leaves one request unanswered is taken for gone: every
    // later transfer fails at once rather than waiting out the limit again.
    silent_ = true;
    lastError_ = serverName_ + " gave no answer within " + NbdTimeoutText();
    if (server_ > 0) ::kill(server_, SIGKILL);
    if (notice_) notice_(lastError_ + "; every transfer of this disk now fails as timed out");
    return Answer::kSilent;
  }
  Answer Refusal() {
    lastError_ = LastNbdError();
    lastErrno_ = nbd_get_errno();
    return Answer::kRefused;
  }

  // Sends reads of [offset, offset + count) in pieces, as many as the
  // server takes at once, into out; their cookies are appended to sent.
  // False when one could not be sent (Refusal then says why).
  bool SendPieces(uint64_t offset, uint8_t* out, uint64_t count, std::vector<int64_t>& sent) {
    for (uint64_t done = 0; done < count;) {
      const uint64_t piece = std::min(count - done, pieceBytes_);
      const int64_t cookie =
          nbd_aio_pread(handle_, out + done, piece, offset + done, nbd_completion_callback{}, 0);
      if (cookie < 0) return false;
      sent.push_back(cookie);
      done += piece;
    }
    return true;
  }
  // Waits for every request of sent, in order; the first failure is the
  // answer, but all are waited for (their buffers are written until then).
  Answer AwaitAll(std::vector<int64_t>& sent) {
    Answer answer = Answer::kAnswered;
    for (int64_t cookie : sent) {
      const Answer a = Request(cookie);
      if (a == Answer::kSilent) {
        answer = a;
        break;
      }
      if (answer == Answer::kAnswered) answer = a;
    }
    sent.clear();
    return answer;
  }
  // A read of count bytes with several requests in flight.
  Answer ReadPieces(uint64_t offset, uint8_t* out, uint64_t count) {
    std::vector<int64_t> sent;
    for (uint64_t done = 0; done < count;) {
      const uint64_t part = std::min(count - done, kInFlight * pieceBytes_);
      if (!SendPieces(offset + done, out + done, part, sent)) {
        const Answer refused = Refusal();
        return AwaitAll(sent) == Answer::kSilent ? Answer::kSilent : refused;
      }
      const Answer a = AwaitAll(sent);
      if (a != Answer::kAnswered) return a;
      done += part;
    }
    return Answer::kAnswered;
  }

  // Asks the server for the allocation from offset on, as far as one
  // request may reach.
  void AskExtents(uint64_t offset) {
    extents_.clear();
    extentsStart_ = extentsEnd_ = offset;
    const uint64_t count = std::min<uint64_t>(size_ - offset, kStatusBytes);
    nbd_extent_callback told{};
    told.callback = [](void* self, const char* context, uint64_t, uint32_t* entries, size_t n,
                       int*) {
      if (std::strcmp(context, LIBNBD_CONTEXT_BASE_ALLOCATION) != 0) return 0;
      auto* image = static_cast<NbdImage*>(self);
      for (size_t i = 0; i + 1 < n; i += 2) {
        if (entries[i] == 0) continue;
        image->extents_.push_back(
            {entries[i], (entries[i + 1] & (LIBNBD_STATE_HOLE | LIBNBD_STATE_ZERO)) != 0});
      }
      return 0;
    };
    told.user_data = this;
    const Answer a =
        Request(nbd_aio_block_status(handle_, count, offset, told, nbd_completion_callback{}, 0));
    if (a != Answer::kAnswered) extents_.clear();  // then all of it reads as data
    for (const Extent& e : extents_) extentsEnd_ += e.length;
  }

  nbd_handle* handle_;
  bool readOnly_;
  pid_t server_;
  int slot_;
  std::string serverName_;
  uint64_t size_ = 0;
  bool canFlush_ = false;
  bool tellsAllocation_ = false;
  uint64_t maxRequest_ = kMaxRequestBytes;
  uint64_t pieceBytes_ = kPieceBytes;
  bool silent_ = false;
  std::string lastError_;
  int lastErrno_ = 0;
  std::function<void(const std::string&)> notice_;
  // The reads started and not yet finished: a ticket each, with the
  // requests of its pieces.
  struct Pending {
    int64_t ticket;
    uint64_t count;
    std::vector<int64_t> sent;
  };
  std::vector<Pending> pending_;
  int64_t nextTicket_ = 0;
  // The server's last answer on allocation: stretches from extentsStart_
  // on, to extentsEnd_.
  struct Extent {
    uint64_t length;
    bool hole;  // reads as zeros: a hole, or blocks the server knows are zero
  };
  std::vector<Extent> extents_;
  uint64_t extentsStart_ = 0, extentsEnd_ = 0;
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
  // Which blocks hold data, where the server tells: holes are not read.
  nbd_add_meta_context(handle, LIBNBD_CONTEXT_BASE_ALLOCATION);
  // A read's buffer is not zeroed before the answer fills it: the bytes of
  // a read that failed are never used (the image layer reads again or
  // tells the failure), and zeroing would write every byte read once more.
  nbd_set_pread_initialize(handle, false);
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

// A listening socket under an abstract name (nothing in the file system, so
// a run ended by SIGKILL leaves nothing behind) with room for one pending
// connection, and that connection, made before any server runs: no other
// program can be first to reach the server, which serves its first client
// only and then ends. False with the reason when either fails.
bool ServerSocketPair(Fd& listener, Fd& client, std::string& error) {
  unsigned char random[16] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const int64_t now = NowMs();
    std::memcpy(random, &now, sizeof now);
    const pid_t pid = ::getpid();
    std::memcpy(random + sizeof now, &pid, sizeof pid);
  }
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "pc-nbd-");
  for (unsigned char byte : random)
    length += std::snprintf(address.sun_path + 1 + length, 3, "%02x", byte);
  const auto size = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + length);
  const auto* any = reinterpret_cast<const struct sockaddr*>(&address);
  listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  client = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // A connection that does not go through at once found the one place
  // taken: by another program, which must not be served this image.
  if (!listener.ok() || !client.ok() || ::bind(listener.get(), any, size) != 0 ||
      ::listen(listener.get(), 0) != 0 || ::connect(client.get(), any, size) != 0) {
    error = std::string("cannot make the socket for qemu-nbd: ") + std::strerror(errno);
    listener.Reset();
    client.Reset();
    return false;
  }
  return true;
}

// What a started server child gets: every descriptor but these closed.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  char* pidDigits;  // room for the child's process id in LISTEN_PID=
  pid_t parent;
  int listener, nullDevice, messages;
};

// The child's side of the fork: only async-signal-safe calls. The server
// dies with this process whatever ends it (SIGKILL included), runs in a
// session and process group of its own (the terminal's Ctrl-C and hang-up
// are the program's to handle), and finds the listening socket as
// descriptor 3 of a socket activation.
[[noreturn]] void ExecServer(const ChildSetup& c) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != c.parent) ::_exit(127);  // the parent ended before the line above
  ::setsid();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) ::sigaction(s, &standard, nullptr);
  ::dup2(c.nullDevice, STDIN_FILENO);
  ::dup2(c.nullDevice, STDOUT_FILENO);
  ::dup2(c.messages >= 0 ? c.messages : c.nullDevice, STDERR_FILENO);
  if (c.listener == 3) {
    ::fcntl(3, F_SETFD, 0);
  } else {
    ::dup2(c.listener, 3);
  }
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  char digits[16];
  int n = 0;
  for (unsigned long pid = static_cast<unsigned long>(::getpid()); pid > 0 || n == 0; pid /= 10)
    digits[n++] = static_cast<char>('0' + pid % 10);
  for (int i = 0; i < n; ++i) c.pidDigits[i] = digits[n - 1 - i];
  c.pidDigits[n] = '\0';
  ::execve(c.program, c.argv, c.envp);
  ::_exit(127);
}

struct Attempt {
  nbd_handle* handle = nullptr;
  pid_t pid = 0;
  int slot = -1;
  std::string reason;     // why it failed
  bool timedOut = false;  // the server gave no answer in time
};

// Starts one qemu-nbd child with these arguments (after the program name)
// and connects to it. Its standard error is kept in memory: a start that
// fails gives qemu's reason; later messages would only land in the middle
// of the program's screen.
Attempt StartQemuNbd(const std::string& qemuNbd, const std::vector<std::string>& arguments,
                     const std::string& path) {
  Attempt a;
  std::string error;
  a.handle = NewHandle(error);
  if (a.handle == nullptr) {
    a.reason = error;
    return a;
  }
  Fd listener, client;
  if (!ServerSocketPair(listener, client, error)) {
    nbd_close(a.handle);
    a.handle = nullptr;
    a.reason = error;
    return a;
  }
  std::vector<std::string> words{qemuNbd, "--shared=1"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string fds = "LISTEN_FDS=1";
  std::string pidEntry = "LISTEN_PID=" + std::string(16, '\0');
  // glibc's malloc would map and unmap a fresh buffer for every large
  // request, and give memory back after each: the thresholds keep them in
  // the heap. The user's own tunables come after, so they still count.
  std::string tunables = kServerTunables;
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) == 0) {
      if ((*e)[15] != '\0') tunables += std::string(":") + (*e + 15);
    } else if (std::strncmp(*e, "LISTEN_", 7) != 0) {
      envp.push_back(*e);
    }
  }
  envp.push_back(tunables.data());
  envp.push_back(fds.data());
  envp.push_back(pidEntry.data());
  envp.push_back(nullptr);

  const Fd messages(::memfd_create("qemu-nbd-messages", MFD_CLOEXEC));
  Fd nullDevice(::open("/dev/null", O_RDWR | O_CLOEXEC));
  const ChildSetup setup{qemuNbd.c_str(), argv.data(),    envp.data(),      pidEntry.data() + 11,
                         ::getpid(),      listener.get(), nullDevice.get(), messages.get()};
  std::fflush(stderr);
  const pid_t pid = nullDevice.ok() ? ::fork() : -1;
  if (pid == 0) ExecServer(setup);
  const int forkError = errno;
  // The server holds the listening socket alone: when it ends, the
  // connection ends too.
  listener.Reset();
  nullDevice.Reset();
  if (pid < 0) {
    nbd_close(a.handle);
    a.handle = nullptr;
    a.reason = std::string("cannot start qemu-nbd: ") + std::strerror(forkError);
    return a;
  }
  a.pid = pid;
  a.slot = RegisterServer(client.get(), pid);

  // The connection is the handle's from here on.
  Wait w = Wait::kFailed;
  if (nbd_aio_connect_socket(a.handle, client.release()) == 0) w = AwaitConnection(a.handle);
  if (w != Wait::kDone) {
    const std::string nbdError = w == Wait::kTimedOut
                                     ? "qemu-nbd gave no answer within " + NbdTimeoutText()
                                     : LastNbdError();
    nbd_close(a.handle);
    a.handle = nullptr;
    if (w == Wait::kTimedOut) ::kill(pid, SIGKILL);
    EndChild(pid, g_timeoutMs);  // then all it said is there
    ReleaseServer(a.slot);
    a.slot = -1;
    a.pid = 0;
    std::string text;
    if (messages.ok() && w != Wait::kTimedOut) {
      char buffer[1024];
      const int64_t n = ReadOnceAt(messages.get(), buffer, sizeof buffer - 1, 0);
      if (n > 0) text.assign(buffer, static_cast<size_t>(n));
    }
    a.reason = text.empty() ? nbdError : QemuReason(text, path);
    a.timedOut = w == Wait::kTimedOut;
  }
  return a;
}

// A VMDK whose grains are compressed (streamOptimized, as made for
// shipping) takes new grains only in order: qemu refuses to rewrite a grain
// in place, so sector 0 could never be written.
bool CompressedVmdk(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return false;
  uint8_t header[80] = {};
  const bool whole =
      ReadFullyAt(fd.get(), header, sizeof header, 0) == static_cast<int64_t>(sizeof header);
  if (!whole || std::memcmp(header, "KDMV", 4) != 0) return false;
  const uint32_t flags =
      header[8] | header[9] << 8 | header[10] << 16 | static_cast<uint32_t>(header[11]) << 24;
  const unsigned compression = header[77] | header[78] << 8;
  return compression != 0 || (flags & (1u << 16)) != 0;
}

}  // namespace

void SetNbdTimeout(int milliseconds) { g_timeoutMs = milliseconds > 0 ? milliseconds : 1; }

std::string NbdTimeoutText() {
  char text[32];
  if (g_timeoutMs % 1000 == 0) {
    std::snprintf(text, sizeof text, "%d s", g_timeoutMs / 1000);
  } else {
    std::snprintf(text, sizeof text, "%d.%03d", g_timeoutMs / 1000, g_timeoutMs % 1000);
    size_t end = std::strlen(text);
    while (text[end - 1] == '0') text[--end] = '\0';
    std::snprintf(text + end, sizeof text - end, " s");
  }
  return text;
}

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
  Wait w = Wait::kFailed;
  if (nbd_aio_connect_uri(handle, uri.c_str()) == 0) w = AwaitConnection(handle);
  if (w != Wait::kDone) {
    error = "cannot open " + uri + ": " +
            (w == Wait::kTimedOut ? "the server gave no answer within " + NbdTimeoutText()
                                  : LastNbdError());
    nbd_close(handle);
    return nullptr;
  }
  return std::make_unique<NbdImage>(handle, readOnly, 0, -1, uri);
}

std::unique_ptr<ImageBacking> OpenQemuImage(const std::string& path, const std::string& driver,
                                            bool readOnly, std::string& readOnlyReason,
                                            std::string& error) {
  const std::string qemuNbd = FindProgram("qemu-nbd");
  if (qemuNbd.empty()) {
    error = "qemu-nbd is not installed (it comes with QEMU's tools, Debian's qemu-utils)";
    return nullptr;
  }
  bool writable = !readOnly && ::access(path.c_str(), W_OK) == 0;
  std::string firstReason;
  if (writable && driver == "vmdk" && CompressedVmdk(path)) {
    writable = false;
    readOnlyReason = "qemu cannot rewrite a streamOptimized VMDK in place";
  }
  // Read-write, then read-only, then read-only beside the program that has
  // it open for writing (qemu's lock says so): the disk then answers as a
  // write-protected one does.
  std::vector<std::vector<std::string>> ways;
  if (writable) ways.push_back({"-f", driver, "--", path});
  ways.push_back({"-r", "-f", driver, "--", path});
  ways.push_back(
      {"-r", "--image-opts",
       "driver=" + driver + ",force-share=on,file.driver=file,file.filename=" + OptionValue(path)});
  for (size_t i = 0; i < ways.size(); ++i) {
    Attempt a = StartQemuNbd(qemuNbd, ways[i], path);
    if (a.handle != nullptr) {
      if (writable && i > 0) readOnlyReason = firstReason;
      return std::make_unique<NbdImage>(a.handle, ways[i][0] == "-r", a.pid, a.slot,
                                        "qemu-nbd serving " + path);
    }
    if (firstReason.empty()) firstReason = a.reason;
    // A server that does not answer is no matter of how it was asked.
    if (a.timedOut) {
      firstReason = a.reason;
      break;
    }
  }
  error = firstReason;
  return nullptr;
}

void EndImageServersOnSignal() {
  for (ServerSlot& s : g_servers) {
    const pid_t pid = s.pid;
    if (pid <= 0) continue;
    if (s.socket >= 0) ::close(s.socket);
    // Without its client the server ends by itself; a short wait, then
    // SIGKILL for one that does not.
    ::kill(pid, SIGTERM);
    EndChild(pid, 2000);
    s.pid = 0;
  }
}

}  // namespace pc
