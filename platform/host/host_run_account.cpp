/*
 * Writes the account of a run as JSON. Give turns the account into text with the function for its
 * program, and Write puts that text in place through WriteFileWhole, which builds a temporary file
 * and renames it over the target. Facts that do not apply are mostly written as null, so a reader
 * finds the same keys in each run. If the new file cannot be written, the old one is deleted.
 * AccountFileUsable tests the target without creating anything.
 */
#include "platform/host/host_run_account.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/host/self_digest.h"

namespace pc {

namespace {

// Keys keep the order they are set in, so that the file reads top down.
using json = nlohmann::ordered_json;

// Keeps "none" apart from zero: an optional holding 0 is written as 0, an empty one as null.
template <typename T>
json OrNull(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// SHA-256 of the sector in lower-case hex, or null.
json DigestOrNull(const std::optional<std::array<uint8_t, 512>>& sector) {
  if (!sector) return nullptr;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : Sha256Of(sector->data(), sector->size())) {
    // High half first: the byte 0xAF becomes "af", and 32 bytes give 64 characters.
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

json SectorJson(const ZendrelSectorAccount& s) {
  // Made an array explicitly, so a sector without claims gets [] and not null.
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

// "out.json" gives ".", "/out.json" gives "/" and "/a/out.json" gives "/a". The root case is
// separate because cutting at position 0 would leave an empty path.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The terminating signals, held off while the file is replaced.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&held, s);
    ::sigprocmask(SIG_BLOCK, &held, &before_);
  }
  // Restores the saved mask instead of unblocking the five signals, so one that was blocked before
  // stays blocked. A signal that arrived meanwhile is delivered here.
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// write may take only part of the text, so the loop goes on from where it stopped. A signal before
// any byte was written only repeats the call.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string ZendrelAccountJson(const ZendrelAccount& a, const std::string& version,
                               const std::map<int, HostDiskFacts>& disks) {
  json out;
  out["program"] = "zendrel";
  out["version"] = version;
  out["operation"] = TextOrNull(a.operation);
  if (a.diskOpened) {
    // The last three keys start as null and are filled only if the host has facts for this device
    // number; setting them here also fixes their place in the output.
    json disk = {
        {"device", a.device},
        {"geometry",
         {{"cylinders", a.cylinders}, {"heads", a.heads}, {"sectorsPerTrack", a.sectorsPerTrack}}},
        {"sectors", a.sectors},
        {"image", nullptr},
        {"imageBytes", nullptr},
        {"geometrySource", nullptr}};
    if (auto it = disks.find(a.device); it != disks.end()) {
      disk["image"] = it->second.path;
      disk["imageBytes"] = it->second.bytes;
      disk["geometrySource"] = TextOrNull(it->second.geometrySource);
    }
    out["disk"] = disk;
  } else {
    out["disk"] = nullptr;
  }
  // null means that no scan took place; a scan that found nothing gives an object with an empty
  // list.
  if (a.scanned) {
    json sectors = json::array();
    for (const ZendrelSectorAccount& s : a.foundSectors) sectors.push_back(SectorJson(s));
    out["scan"] = {
        {"full", a.fullScan}, {"sectors", sectors}, {"initialBoot", OrNull(a.initialBootPsn)}};
  } else {
    out["scan"] = nullptr;
  }
  out["virus"] = TextOrNull(a.virus);
  if (!a.decision.empty()) {
    out["decision"] = {{"action", a.decision},
                       {"sourcePsn", OrNull(a.sourcePsn)},
                       {"reason", TextOrNull(a.reason)}};
  } else {
    out["decision"] = nullptr;
  }
  if (a.backupAttempted) {
    out["backup"] = {{"file", TextOrNull(a.backupFile)},
                     {"complete", a.backupComplete},
                     {"bytes", OrNull(a.backupBytes)}};
  } else {
    out["backup"] = nullptr;
  }
  out["sectorsWritten"] = a.sectorsWritten;
  out["cmosWritten"] = a.cmosWritten;
  out["sector0"] = {{"before", DigestOrNull(a.sector0Before)},
                    {"after", DigestOrNull(a.sector0After)}};
  out["abort"] = TextOrNull(a.abort);
  out["exitCode"] = a.exitCode;
  out["messages"] = a.messages;
  // Bytes that are no UTF-8 (a DOS text may hold any) are replaced, never
  // a reason to lose the account.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string KrovisAccountJson(const KrovisAccount& a, const std::string& version) {
  json out;
  out["program"] = "krovis";
  out["version"] = version;
  out["mode"] = TextOrNull(a.mode);
  out["method"] = TextOrNull(a.method);
  out["step"] = a.step;
  out["endsOnly"] = a.endsOnly;
  out["switches"] = {{"drives", a.drives},
                     {"listFile", a.listFile},
                     {"fingerprintFile", a.fingerprintFile},
                     {"exclusions", a.exclusions},
                     {"noPart", a.noPart},
                     {"noBoot", a.noBoot},
                     {"system", a.systemEntry},
                     {"quiet", a.quiet},
                     {"reportNew", a.reportNew}};
  json entries = json::array();
  // Seeded with zeros so that a result no entry had still appears in the totals. Being a std::map,
  // it writes these keys in alphabetical order, not in the order given here.
  std::map<std::string, int> totals = {{"listed", 0},    {"recorded", 0}, {"unreadable", 0},
                                       {"ok", 0},        {"changed", 0},  {"deleted", 0},
                                       {"companion", 0}, {"new", 0}};
  int notUnderstood = 0;
  for (const KrovisEntryAccount& e : a.entries) {
    json entry = {{"name", e.name},
                  {"result", e.result},
                  {"stored", OrNull(e.stored)},
                  {"computed", OrNull(e.computed)},
                  {"understood", e.understood}};
    // Unlike the other fields, these two are left out when empty instead of being null.
    if (!e.message.empty()) entry["message"] = e.message;
    if (!e.recordedEntry.empty()) entry["entry"] = e.recordedEntry;
    entries.push_back(entry);
    // A result outside the seeded list gets a counter of its own, starting from zero.
    ++totals[e.result];
    // Counted in addition to the result, so the totals do not add up to the number of entries.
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
  out["stop"] = TextOrNull(a.stop);
  out["exitCode"] = a.exitCode;
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool AccountFileUsable(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = path + " is a directory";
    return false;
  }
  // The directory's permissions matter and not those of an existing file, because WriteFileWhole
  // creates a new file there and renames it.
  const std::string directory = DirectoryOf(path);
  struct stat dir {};
  if (::stat(directory.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) {
    error = "no directory " + directory + " to write " + path + " in";
    return false;
  }
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    error = "cannot create a file in " + directory + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error) {
  // Held until the function returns. Otherwise a Ctrl-C between mkstemp and rename could end the
  // program and leave the temporary file behind.
  SignalsHeld held;
  const std::string directory = DirectoryOf(path);
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // In the target's own directory, since rename cannot cross file systems: "/a/out.json" is built
  // as "/a/.out.json.XXXXXX". mkstemp replaces the X's in this string, which rename and unlink
  // then use.
  std::string temporary = directory + "/." + base + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    error = "cannot create a file in " + directory + ": " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; the account gets a new file's usual
  // permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 the mode becomes 0644. The fsync has to come before the rename; otherwise a
  // crash could leave the final name on incomplete contents.
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  const int failure = errno;
  if (::close(fd) != 0) ok = false;
  // The rename replaces the target in one step, so a reader sees either the old file or the whole
  // new one.
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    error = "cannot write " + path + ": " + std::strerror(failure != 0 ? failure : errno);
    ::unlink(temporary.c_str());
    return false;
  }
  // Syncing the directory makes the rename itself last through a crash. A failure here is ignored,
  // as the file is already in place.
  const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

HostRunAccount::HostRunAccount(std::string path, std::string programVersion)
    : path_(std::move(path)), programVersion_(std::move(programVersion)) {}

// An empty path means that no account was asked for, and the text is not even built.
void HostRunAccount::Give(const ZendrelAccount& account) {
  if (!path_.empty()) Write(ZendrelAccountJson(account, programVersion_, disks_));
}

void HostRunAccount::Give(const KrovisAccount& account) {
  if (!path_.empty()) Write(KrovisAccountJson(account, programVersion_));
}

void HostRunAccount::Write(const std::string& text) {
  std::string error;
  if (WriteFileWhole(path_, text, error)) return;
  // An account of an earlier run must not pass for this one's.
  const bool removed = ::unlink(path_.c_str()) == 0;
  // The removal is mentioned only if unlink succeeded, which it does not when there was no earlier
  // file.
  if (notice_) {
    notice_("--json: " + error + (removed ? "; the earlier " + path_ + " is removed" : ""));
  }
}

}  // namespace pc
