/*
 * Renders what a run did as JSON for one of two programs and delivers it to the target of --json.
 * Prepare settles early where the account will go: to a descriptor held in fd_, or to a regular
 * file named by file_ that is replaced at the end. Give does nothing until Prepare has set
 * prepared_; then it renders the account together with facts_ and passes the text to Write. A
 * failed write sets failed_ and is reported through notice_ if one is set.
 */
#include "platform/host/host_run_account.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/host/host_devices.h"
#include "platform/host/pc_characters.h"
#include "platform/host/self_digest.h"
#include "platform/host/whole_file.h"

namespace pc {

namespace {

// Keys keep the order they are set in, so that the file reads top down.
using json = nlohmann::ordered_json;

// Keeps the key in the account with null for an absent value, so that a reader can tell "not
// known" from zero or false.
template <typename T>
json OrNull(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// An empty string stands for "nothing to say" in the accounts and becomes null.
json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// SHA-256 of the sector in lower-case hex, or null.
json DigestOrNull(const std::optional<std::array<uint8_t, 512>>& sector) {
  if (!sector) return nullptr;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : Sha256Of(sector->data(), sector->size())) {
    // High half first: the byte A7h becomes "a7", and the 32 bytes of the digest give 64
    // characters.
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

json SectorJson(const ZendrelSectorAccount& s) {
  // Made an array at once: a default json would be written as null, whereas a sector without
  // claims should give [].
  json claims = json::array();
  for (const ZendrelClaimAccount& c : s.claims) {
    claims.push_back({{"claimer", c.claimerPsn},
                      {"entry", c.entry},
                      {"firstSector", c.firstSector},
                      {"sectorCount", c.sectorCount}});
  }
  return {{"psn", s.psn},
          {"chs", {{"cylinder", s.cylinder}, {"head", s.head}, {"sector", s.sector}}},
          {"kind", s.kind},
          {"type", s.type},
          {"maxLsn", OrNull(s.maxLsn)},
          {"geometryFault", s.geometryFault},
          {"valid", s.valid},
          {"claims", claims},
          {"owner", OrNull(s.ownerPsn)},
          {"bestClaim", OrNull(s.bestClaimPsn)}};
}

// DOS text (any bytes) as the PC shows it.
json Dos(const std::string& text) { return PcTextAsUtf8(text); }

json DosOrNull(const std::string& text) { return text.empty() ? json(nullptr) : Dos(text); }

// Starts as an array for the same reason, so no texts give [] and not null.
json DosList(const std::vector<std::string>& texts) {
  json out = json::array();
  for (const std::string& t : texts) out.push_back(Dos(t));
  return out;
}

// The keys the host adds at the end of both accounts.
void AddHostFacts(json& out, const HostAccountFacts& facts) {
  json notices = json::array();
  for (const HostNoticeLine& n : facts.notices)
    notices.push_back({{"kind", n.kind}, {"text", n.text}});
  out["notices"] = notices;
  out["refusal"] = TextOrNull(facts.refusal);
}

// Writes all of text to a descriptor that may be non-blocking (a pipe the
// shell shares), waiting for room as a blocking write would.
bool WriteAllTo(int fd, const std::string& text) {
  // Counts the bytes already accepted, as write may take fewer than asked: if 4 of 10 go, the next
  // call starts at offset 4 and asks for 6.
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      // Waits without a time limit. After a signal, or when the other end has gone, the loop
      // returns to write, which then gives the actual outcome.
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    // A result of 0 also ends the loop, which would otherwise spin without progress.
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
    // Something must follow the prefix, so "/dev/fd/" alone is no descriptor.
    if (path.size() <= p.size() || path.compare(0, p.size(), p) != 0) continue;
    const std::string number = path.substr(p.size());
    // Nine digits are at most 999999999, which fits an int, so atoi cannot overflow. "/dev/fd/1a"
    // is refused here too.
    if (number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(number.c_str());
  }
  return -1;
}

}  // namespace

// A stage the run did not reach is written as null under its usual key, so the top-level keys are
// the same for every run.
std::string ZendrelAccountJson(const ZendrelAccount& a, const std::string& version,
                               const HostAccountFacts& facts) {
  json out;
  out["program"] = "zendrel";
  out["schemaVersion"] = kAccountSchemaVersion;
  out["version"] = version;
  out["operation"] = TextOrNull(a.operation);
  if (a.diskOpened) {
    json disk = {
        {"device", a.device},
        {"geometry",
         {{"cylinders", a.cylinders}, {"heads", a.heads}, {"sectorsPerTrack", a.sectorsPerTrack}}},
        {"sectors", a.sectors},
        {"image", nullptr},
        {"imageBytes", nullptr},
        {"geometrySource", nullptr}};
    // The host's facts are looked up by device number. Without an entry the three nulls set above
    // remain; assigning to an existing key also keeps its place in the order.
    if (auto it = facts.disks.find(a.device); it != facts.disks.end()) {
      disk["image"] = it->second.path;
      disk["imageBytes"] = it->second.bytes;
      disk["geometrySource"] = TextOrNull(it->second.geometrySource);
    }
    out["disk"] = disk;
  } else {
    out["disk"] = nullptr;
  }
  // A scan that found nothing gives an object with an empty sectors list; null means that there
  // was no scan.
  if (a.scanned) {
    json sectors = json::array();
    for (const ZendrelSectorAccount& s : a.foundSectors) sectors.push_back(SectorJson(s));
    out["scan"] = {
        {"full", a.fullScan}, {"sectors", sectors}, {"initialBoot", OrNull(a.initialBootPsn)}};
  } else {
    out["scan"] = nullptr;
  }
  out["virus"] = DosOrNull(a.virus);
  if (!a.decision.empty()) {
    out["decision"] = {{"action", a.decision},
                       {"sourcePsn", OrNull(a.sourcePsn)},
                       {"reason", DosOrNull(a.reason)}};
  } else {
    out["decision"] = nullptr;
  }
  if (a.backupAttempted) {
    out["backup"] = {{"file", DosOrNull(a.backupFile)},
                     {"complete", a.backupComplete},
                     {"bytes", OrNull(a.backupBytes)}};
  } else {
    out["backup"] = nullptr;
  }
  out["sectorsWritten"] = a.sectorsWritten;
  out["cmosWritten"] = a.cmosWritten;
  out["sector0"] = {{"before", DigestOrNull(a.sector0Before)},
                    {"after", DigestOrNull(a.sector0After)}};
  out["abort"] = DosOrNull(a.abort);
  out["exitCode"] = a.exitCode;
  out["messages"] = DosList(a.messages);
  AddHostFacts(out, facts);
  // Host bytes that are no UTF-8 (a file name may hold any) are replaced,
  // never a reason to lose the account.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string KrovisAccountJson(const KrovisAccount& a, const std::string& version,
                              const HostAccountFacts& facts) {
  json out;
  out["program"] = "krovis";
  out["schemaVersion"] = kAccountSchemaVersion;
  out["version"] = version;
  out["mode"] = TextOrNull(a.mode);
  out["method"] = TextOrNull(a.method);
  out["step"] = a.step;
  out["endsOnly"] = a.endsOnly;
  out["switches"] = {{"drives", a.drives},
                     {"listFile", Dos(a.listFile)},
                     {"fingerprintFile", Dos(a.fingerprintFile)},
                     {"exclusions", DosList(a.exclusions)},
                     {"noPart", a.noPart},
                     {"noBoot", a.noBoot},
                     {"system", a.systemEntry},
                     {"quiet", a.quiet},
                     {"reportNew", a.reportNew}};
  json entries = json::array();
  // Preset to 0 so that these results appear even when no entry has them. The map sorts by name,
  // so they are written alphabetically, whatever the order here.
  std::map<std::string, int> totals = {{"listed", 0},    {"recorded", 0}, {"unreadable", 0},
                                       {"ok", 0},        {"changed", 0},  {"deleted", 0},
                                       {"companion", 0}, {"new", 0}};
  int notUnderstood = 0;
  for (const KrovisEntryAccount& e : a.entries) {
    json entry = {{"name", Dos(e.name)},
                  {"hostPath", nullptr},
                  {"result", e.result},
                  {"stored", e.stored ? Dos(*e.stored) : json(nullptr)},
                  {"computed", e.computed ? Dos(*e.computed) : json(nullptr)},
                  {"understood", e.understood}};
    // Either function may be empty, as after GiveRefusal, and calling an empty std::function
    // throws. An unknown host path stays as null, while the longName, message and entry keys are
    // left out when they have nothing to hold.
    if (facts.hostPath) entry["hostPath"] = TextOrNull(facts.hostPath(e.name));
    if (facts.longName) {
      const std::string longName = facts.longName(e.name);
      if (!longName.empty()) entry["longName"] = longName;
    }
    if (!e.message.empty()) entry["message"] = Dos(e.message);
    if (!e.recordedEntry.empty()) entry["entry"] = Dos(e.recordedEntry);
    entries.push_back(entry);
    // A result that is not among the preset names is added to the map with a count of 1.
    ++totals[e.result];
    if (!e.understood) ++notUnderstood;
  }
  out["entries"] = entries;
  json t = json::object();
  t["entries"] = a.entries.size();
  for (const auto& [result, count] : totals) t[result] = count;
  t["notUnderstood"] = notUnderstood;
  t["executables"] = a.executableCount;
  t["others"] = a.otherCount;
  out["totals"] = t;
  out["outcome"] = TextOrNull(a.outcome);
  // A refusal by the host takes precedence over whatever reason the program recorded for stopping.
  out["stop"] = facts.refusal.empty() ? TextOrNull(a.stop) : json("refused");
  out["exitCode"] = a.exitCode;
  AddHostFacts(out, facts);
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error) {
  return ReplaceFileWhole(FollowLinks(path), text, -1, error);
}

HostRunAccount::HostRunAccount(std::string target, std::string program, std::string programVersion)
    : target_(std::move(target)),
      program_(std::move(program)),
      programVersion_(std::move(programVersion)) {}

HostRunAccount::~HostRunAccount() {
  // fd_ is a copy or a descriptor opened in Prepare, so closing it leaves the one that the target
  // named open.
  if (fd_ >= 0) ::close(fd_);
}

// Meant to run before the program's work, so that an unusable target shows at the start. An empty
// target succeeds but leaves prepared_ false, which makes the later Give calls do nothing; a
// repeated call after success returns at once.
bool HostRunAccount::Prepare(std::string& error) {
  if (target_.empty() || prepared_) return true;
  const std::string& path = target_;
  // Standard output, or a descriptor the process was given: written in
  // place through a copy of it, at the offset the shell left it.
  int named = path == "-" ? STDOUT_FILENO : -1;
  std::string current = path;
  // Follows links one at a time and tests the name at each step: resolving the whole path would go
  // through /proc/self/fd/N to whatever is behind it and lose the number. A link to /dev/fd/5 thus
  // gives 5. The limit of 40 ends a circle of links.
  for (int depth = 0; named < 0 && depth < 40; ++depth) {
    named = DescriptorNamed(current);
    if (named >= 0 || !FollowOneLink(current)) break;
  }
  if (named >= 0) {
    // F_GETFL fails for a descriptor that is not open, and the access mode shows one that is open
    // only for reading.
    const int flags = ::fcntl(named, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
      error = path + ": descriptor " + std::to_string(named) + " is not open for writing";
      return false;
    }
    // The copy gets a number of 3 or above, clear of the standard descriptors, so the dup2 below
    // cannot overwrite it. It shares the file offset with the original and is closed in programs
    // started by exec.
    fd_ = ::fcntl(named, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    // Only "-" moves the program's own output; /dev/stdout leaves it where it is. The copy in fd_
    // must exist by now, as dup2 replaces descriptor 1.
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
    // A non-blocking open of a FIFO without a reader fails with ENXIO, and this second open then
    // blocks until one comes. When the first open succeeds, fd_ stays non-blocking, which is why
    // WriteAllTo has to handle EAGAIN.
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
  // What is left here, such as a socket or a block device, can neither be replaced as a file nor
  // is it written in place.
  if (exists && !S_ISREG(st.st_mode)) {
    error = path + " is no file, pipe or character device";
    return false;
  }
  // Resolved once here; Write later uses file_, while messages about descriptors use target_.
  file_ = FollowLinks(path);
  const std::string directory = DirectoryOf(file_);
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
    error = "no directory " + directory + " to write " + file_ + " in";
    return false;
  }
  // The account is put in place as a new file, so the rights on the directory count and not those
  // of an existing file. Nothing is created yet.
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    error = "cannot create a file in " + directory + ": " + std::strerror(errno);
    return false;
  }
  prepared_ = true;
  return true;
}

void HostRunAccount::Give(const ZendrelAccount& account) {
  if (prepared_) Write(ZendrelAccountJson(account, programVersion_, facts_));
}

void HostRunAccount::Give(const KrovisAccount& account) {
  if (prepared_) Write(KrovisAccountJson(account, programVersion_, facts_));
}

// Gives an account for a run that the host refused: the program's fields keep their defaults apart
// from the exit code. facts_ has to be complete before Give, which renders from it; with both
// functions cleared, no call goes through them. Any program name other than "krovis" gets the
// Zendrel form.
void HostRunAccount::GiveRefusal(const std::string& reason, int exitCode) {
  if (!prepared_) return;
  facts_.refusal = reason;
  facts_.hostPath = nullptr;
  facts_.longName = nullptr;
  Notice("refusal", program_ + ": " + reason);
  if (program_ == "krovis") {
    KrovisAccount account;
    account.exitCode = exitCode;
    Give(account);
  } else {
    ZendrelAccount account;
    account.exitCode = exitCode;
    Give(account);
  }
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
      // Kept across the sigaction call that restores the handler, since that may change errno and
      // the message below needs the error of the write.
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
  // lstat does not follow a link, so only a regular file under that very name is removed. The
  // message speaks of a removal only when unlink has succeeded.
  const bool removed =
      ::lstat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(file_.c_str()) == 0;
  if (notice_) {
    notice_("--json: " + error + (removed ? "; the earlier " + file_ + " is removed" : ""));
  }
}

}  // namespace pc
