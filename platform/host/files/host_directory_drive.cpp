// A host directory served as a DOS drive: the name tables of its
// directories, the resolution of DOS paths through descriptors relative to
// each directory (so that deep trees and long host paths never need one long
// path string), listing, and the changes DOS may make. How host names show
// as DOS names is host_name_map's; an open file is host_file's.

#include "platform/host/files/host_directory_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/dos/dos_names.h"
#include "platform/host/files/fd.h"
#include "platform/host/files/host_file.h"
#include "platform/host/files/host_name_map.h"
#include "platform/host/files/host_protected_files.h"

namespace pc {

namespace {

constexpr int kErrInvalidFunction = 1;
// An open that found the way to the file changed (a directory on it made a
// link): the path is resolved again from the start.
constexpr int kResolveAgain = -1;

// What an entry of a host directory is, as far as DOS is concerned.
enum class Kind { Directory, File, Hidden };

// Classifies a directory entry: directories (never through a link),
// regular files (also through a link), everything else hidden. st gets the
// status used for the DOS entry. Returns 0 or an errno value.
int Classify(int dirFd, const std::string& name, Kind& kind, struct stat& st) {
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    kind = Kind::Directory;
  } else if (S_ISREG(st.st_mode)) {
    kind = Kind::File;
  } else if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (fstatat(dirFd, name.c_str(), &target, 0) == 0 && S_ISREG(target.st_mode)) {
      kind = Kind::File;
      st = target;
    } else {
      kind = Kind::Hidden;  // a link to a directory, a dangling link or a loop
    }
  } else {
    kind = Kind::Hidden;  // FIFO, socket, device
  }
  return 0;
}

// Classify for an entry a DOS name has reached: an I/O result. An entry
// DOS is not shown (a FIFO, a link to a directory, a dangling link) is
// there all the same: "access denied", never "not found", so that a file
// replaced by one is never taken for a file that has gone.
int ClassifyShown(int dirFd, const std::string& name, bool writing, Kind& kind, struct stat& st) {
  const int error = Classify(dirFd, name, kind, st);
  if (error != 0) return DosResultOf(error, writing);
  return kind == Kind::Hidden ? kErrAccessDenied : kIoOk;
}

// A directory that could be opened but not read through decides nothing
// about its entries: its failure is never "not found".
int DirectoryReadResult(int error) {
  const int result = DosResultOf(error, false);
  return result == kErrFileNotFound || result == kErrPathNotFound ? kCritReadFault : result;
}

// A directory on the way of a path that could not be opened: "path not
// found" when it has gone or is a file, "access denied" when it is there
// but no directory DOS may enter (a link to one is never followed).
int DirectoryOpenResult(int parentFd, const std::string& name, int error) {
  if (error == ENOENT) return kErrPathNotFound;
  Kind kind;
  struct stat st {};
  const int classified = Classify(parentFd, name, kind, st);
  if (classified == ENOENT || (classified == 0 && kind == Kind::File)) return kErrPathNotFound;
  if (classified != 0) return DosResultOf(classified, false);
  return error == EACCES || kind == Kind::Hidden ? kErrAccessDenied : DosResultOf(error, false);
}

DirEntry MakeEntry(const std::string& dosName, Kind kind, const struct stat& st, bool readOnly) {
  DirEntry entry;
  entry.name = dosName;
  if (kind == Kind::Directory) {
    entry.attr = kAttrDirectory;
  } else {
    entry.attr = kAttrArchive | (readOnly ? kAttrReadOnly : 0);
    entry.size = DosFileSize(st.st_size);
  }
  entry.time = DosTimeStamp(st.st_mtime);
  return entry;
}

}  // namespace

struct HostDirectoryDrive::Impl {
  std::string hostRoot;
  Fd root;
  int rootError = 0;
  std::shared_ptr<ProtectedFiles> protectedFiles;

  // True when a change to the file with this status is refused.
  bool Protected(const struct stat& st) const {
    return protectedFiles != nullptr && protectedFiles->Refuses(st);
  }

  // The DOS names of one host directory, remembered while the directory
  // stays unchanged.
  struct NameTable {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    uint64_t serial = 0;                 // new for every table read, so a table read again differs
    uint64_t lookedAtInHold = 0;         // the hold in which the table was last used
    uint64_t checkedInHold = 0;          // the hold in which the directory was last looked at
    uint64_t checkedInVisit = 0;         // the visit in which the directory was last looked at
    uint64_t checkedInResolution = 0;    // and the resolution
    std::vector<std::string> hostNames;  // sorted (byte order)
    std::vector<uint8_t> types;          // d_type of each entry as the directory read gave it
    DirectoryNames names;                // their DOS names, the unique ones and the clashes
  };
  std::unordered_map<std::string, NameTable> tables;  // by DOS directory path
  uint64_t tablesRead = 0;
  // While a hold is on (holding), a table already looked at in it is used
  // without looking at the directory again. Every hold has a new number.
  bool holding = false;
  uint64_t hold = 0;

  // A visit is a run of resolutions whose last directory is the same one (a
  // file list names one directory's files one after another): the
  // directories on the way are looked at (one fstat each) when a visit
  // begins, and within it only when a name is missing from a table (so a
  // file made since is found) or an entry the table names has gone (so a
  // file renamed or removed since is looked for again). Every visit has a
  // new number; trusted tells whether the resolution under way used a table
  // without looking at its directory.
  uint64_t visit = 1;
  uint64_t resolution = 0;
  size_t depth = 0;  // the directories of the path resolved last (levels[0, depth))
  std::string visitDirectory;
  bool trusted = false;
  bool asListed = false;  // a missing name is answered from a table looked at in the visit

  // Begins a resolution whose last directory is key.
  void Visit(const std::string& key) {
    trusted = false;
    ++resolution;
    if (key == visitDirectory) return;
    visitDirectory = key;
    ++visit;
  }

  // The next resolution looks at every directory on its way.
  void LookNow() {
    ++visit;
    if (holding) ++hold;
  }

  // The host path of an entry of the last resolution's directory, relative
  // to the root; empty when it is too long for one path.
  std::string RelativePath(const std::string& hostName) const {
    std::string out;
    for (size_t i = 0; i < depth && i < levels.size(); ++i) out += levels[i].hostName + '/';
    out += hostName;
    return depth <= levels.size() && out.size() < PATH_MAX ? out : std::string();
  }

  // True when a resolution that found no entry (or an entry that had gone)
  // went by a table it did not look at: every table is then looked at again
  // by the resolutions that follow, and the question is asked again.
  bool AnswerAgain(int result) {
    if ((result != kErrFileNotFound && result != kErrPathNotFound) || !trusted) return false;
    LookNow();
    return true;
  }

  // The directories of the path resolved last, kept open for the paths that
  // follow in the same directories (a file list names one directory's files
  // one after another): levels[i] is the directory of the first i + 1
  // components, opened under the name table of its parent with that
  // table's serial. Each use checks every level's table again (within a
  // hold, once), so a directory renamed, removed or replaced on the way is
  // resolved anew.
  struct Level {
    std::string dosName;
    std::string hostName;
    uint64_t parentSerial = 0;
    Fd fd;
  };
  std::vector<Level> levels;
  bool openBeneath = true;  // false when the host has no openat2

  // Told once each: the ambiguous DOS names a DOS program reached, by host
  // directory path and DOS name.
  std::function<void(const std::string&)> notice;
  std::set<std::pair<std::string, std::string>> toldClashes;

  // The host path of the directory of the first count levels.
  std::string HostDirectory(size_t count) const {
    std::string out = hostRoot;
    for (size_t i = 0; i < count && i < levels.size(); ++i) {
      if (out.empty() || out.back() != '/') out += '/';
      out += levels[i].hostName;
    }
    return out;
  }

  // Says once which host names of a directory clash under a DOS name.
  void TellClash(const NameTable& table, const std::string& dosName, size_t depth) {
    auto clash = table.names.clashes.find(dosName);
    if (clash == table.names.clashes.end() || !notice) return;
    const std::string directory = HostDirectory(depth);
    if (!toldClashes.emplace(directory, dosName).second) return;
    notice(ClashText(table.hostNames, clash->second, directory, dosName));
  }

  // The entry of a table a DOS name names: kIoOk with its index, "file not
  // found" when none has it, "access denied" (told once) when several have.
  int Find(const NameTable& table, const std::string& dosName, size_t depth, size_t& index) {
    switch (FindDosName(table.names, dosName, index)) {
      case NameMatch::kOne:
        return kIoOk;
      case NameMatch::kNone:
        return kErrFileNotFound;
      case NameMatch::kSeveral:
        break;
    }
    TellClash(table, dosName, depth);
    return kErrAccessDenied;
  }

  // Find in the table of the directory open at dirFd (whose DOS path is
  // key), which table points to: a name missing from a table that was not
  // looked at in this hold is looked for again in the directory as it is
  // now.
  // The directory at the path from the root is looked at (one stat that
  // also finds a directory on the way renamed or replaced): when it is
  // another one now, the path is resolved again from the start
  // (kResolveAgain).
  int FindNow(int dirFd, const std::string& key, const NameTable*& table,
              const std::string& dosName, size_t depth, size_t& index) {
    int result = Find(*table, dosName, depth, index);
    const bool looked =
        (holding ? table->checkedInHold == hold : table->checkedInResolution == resolution) ||
        (asListed && table->checkedInVisit == visit);
    if (result != kErrFileNotFound || looked) return result;
    std::string path;
    for (size_t i = 0; i < depth && i < levels.size(); ++i)
      path += (i > 0 ? "/" : "") + levels[i].hostName;
    if (depth <= levels.size() && path.size() < PATH_MAX) {
      struct stat st {};
      const int got = depth == 0 ? fstat(root.get(), &st)
                                 : fstatat(root.get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      if (got != 0 || st.st_dev != table->dev || st.st_ino != table->ino) {
        LookNow();
        return kResolveAgain;
      }
      trusted = false;  // the path leads to this directory now
      if (Same(table->mtime, st.st_mtim) && Same(table->ctime, st.st_ctim)) {
        NameTable& known = tables[key];
        known.checkedInHold = known.lookedAtInHold = holding ? hold : 0;
        known.checkedInVisit = visit;
        known.checkedInResolution = resolution;
        return result;
      }
    }
    result = Names(dirFd, key, table, true);
    if (result != kIoOk) return result;
    return Find(*table, dosName, depth, index);
  }

  static bool Same(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }

  // At most this many directories keep their name tables; a walk of a big
  // tree so holds the tables of its current path and a few more, whatever
  // the number of directories and files.
  static constexpr size_t kMaxNameTables = 32;

  // Forgets every table but those of key's ancestors (root first), which
  // the paths below key go through again.
  void KeepOnlyAncestors(const std::string& key) {
    for (auto it = tables.begin(); it != tables.end();)
      it = DirectoryAbove(it->first, key) ? std::next(it) : tables.erase(it);
  }

  // The name table of the directory open at dirFd, whose DOS path is key:
  // the one remembered when it was looked at in this hold or this visit
  // (unless check), else the directory is looked at and read again when it
  // has changed.
  int Names(int dirFd, const std::string& key, const NameTable*& table, bool check = false) {
    auto found = tables.find(key);
    if (found != tables.end() && !check &&
        ((holding && found->second.lookedAtInHold == hold) ||
         found->second.checkedInVisit == visit)) {
      NameTable& known = found->second;
      if (known.checkedInHold != hold || !holding) trusted = true;
      known.lookedAtInHold = holding ? hold : 0;
      table = &known;
      return kIoOk;
    }
    struct stat st {};
    if (fstat(dirFd, &st) != 0) return DosResultOf(errno, false);
    if (found != tables.end() && found->second.dev == st.st_dev && found->second.ino == st.st_ino &&
        Same(found->second.mtime, st.st_mtim) && Same(found->second.ctime, st.st_ctim)) {
      NameTable& known = found->second;
      known.lookedAtInHold = known.checkedInHold = holding ? hold : 0;
      known.checkedInVisit = visit;
      known.checkedInResolution = resolution;
      table = &known;
      return kIoOk;
    }
    Fd reader(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!reader.ok()) return errno == ENOENT ? kErrPathNotFound : DirectoryReadResult(errno);
    DIR* dir = fdopendir(reader.get());
    if (dir == nullptr) return DirectoryReadResult(errno);
    reader.release();
    std::vector<std::pair<std::string, uint8_t>> items;
    errno = 0;
    while (struct dirent* item = readdir(dir)) {
      std::string name = item->d_name;
      if (name != "." && name != "..") items.emplace_back(std::move(name), item->d_type);
    }
    int readError = errno;
    closedir(dir);
    if (readError != 0) return DirectoryReadResult(readError);
    std::sort(items.begin(), items.end());
    if (tables.size() >= kMaxNameTables) KeepOnlyAncestors(key);
    NameTable& fresh = tables[key];
    fresh = NameTable{};
    fresh.dev = st.st_dev;
    fresh.ino = st.st_ino;
    fresh.mtime = st.st_mtim;
    fresh.ctime = st.st_ctim;
    fresh.serial = ++tablesRead;
    fresh.lookedAtInHold = fresh.checkedInHold = holding ? hold : 0;
    fresh.checkedInVisit = visit;
    fresh.checkedInResolution = resolution;
    fresh.hostNames.reserve(items.size());
    fresh.types.reserve(items.size());
    for (auto& item : items) {
      fresh.hostNames.push_back(std::move(item.first));
      fresh.types.push_back(item.second);
    }
    fresh.names = MapDirectoryNames(fresh.hostNames);
    table = &fresh;
    return kIoOk;
  }

  // The directory a DOS path names, following parts[0..count): dirFd is
  // the drive's own descriptor, good until the next call.
  int OpenDirectory(const std::vector<std::string>& parts, size_t count, int& dirFd) {
    if (!root.ok()) return rootError;
    int current = root.get();
    for (size_t i = 0; i < count; ++i) {
      const NameTable* table = nullptr;
      int result = Names(current, DirectoryKey(parts, i), table);
      if (result == kIoOk && i < levels.size() &&
          (levels[i].dosName != parts[i] || levels[i].parentSerial != table->serial)) {
        levels.resize(i);  // another directory from here on, or this one changed
      }
      if (result != kIoOk) {
        levels.resize(std::min(levels.size(), i));
        return result;
      }
      if (i == levels.size()) {
        size_t index = 0;
        result = FindNow(current, DirectoryKey(parts, i), table, parts[i], i, index);
        if (result != kIoOk) return result == kErrFileNotFound ? kErrPathNotFound : result;
        const std::string& hostName = table->hostNames[index];
        Fd next(openat(current, hostName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) return DirectoryOpenResult(current, hostName, errno);
        levels.push_back(Level{parts[i], hostName, table->serial, std::move(next)});
      }
      current = levels[i].fd.get();
    }
    dirFd = current;
    return kIoOk;
  }

  // Resolves a path to its parent directory and the host name of its last
  // component (empty hostName when the component does not exist) with the
  // type the directory read gave for it. dirFd is the drive's own
  // descriptor, good until the next resolution.
  int Locate(const std::string& path, int& dirFd, std::string& hostName, std::string& dosName,
             uint8_t& type) {
    const int result = LocateOnce(path, dirFd, hostName, dosName, type);
    if (result != kResolveAgain) return result;
    // Every directory on the way is looked at this time: no second change.
    const int again = LocateOnce(path, dirFd, hostName, dosName, type);
    return again == kResolveAgain ? kErrAccessDenied : again;
  }

  int LocateOnce(const std::string& path, int& dirFd, std::string& hostName, std::string& dosName,
                 uint8_t& type) {
    std::vector<std::string> parts = PathComponents(path);
    if (parts.empty()) return kErrPathNotFound;
    const std::string key = DirectoryKey(parts, parts.size() - 1);
    Visit(key);
    depth = parts.size() - 1;
    int result = OpenDirectory(parts, parts.size() - 1, dirFd);
    if (result != kIoOk) return result;
    const NameTable* table = nullptr;
    result = Names(dirFd, key, table);
    if (result != kIoOk) return result;
    dosName = parts.back();  // as given: a new file is created under it
    hostName.clear();
    type = DT_UNKNOWN;
    size_t index = 0;
    result = FindNow(dirFd, key, table, DosUpper(dosName), parts.size() - 1, index);
    if (result == kIoOk) {
      hostName = table->hostNames[index];
      type = table->types[index];
    }
    return result == kErrFileNotFound ? kIoOk : result;
  }

  // Locate for a path that must name an entry: error 2 when it names none.
  int LocateEntry(const std::string& path, int& dirFd, std::string& hostName, std::string& dosName,
                  uint8_t& type) {
    int result = Locate(path, dirFd, hostName, dosName, type);
    if (result == kIoOk && hostName.empty()) return kErrFileNotFound;
    return result;
  }

  // An entry a DOS program may remove or rename: a regular file (a link
  // to one counts: the link is the file's name for DOS) that is none of
  // the machine's own files.
  int LocateChangeableFile(const std::string& path, int& dirFd, std::string& hostName) {
    LookNow();
    std::string dosName;
    uint8_t type = DT_UNKNOWN;
    int result = LocateEntry(path, dirFd, hostName, dosName, type);
    if (result != kIoOk) return result;
    Kind kind;
    struct stat st {};
    result = ClassifyShown(dirFd, hostName, true, kind, st);
    if (result != kIoOk) return result;
    return kind == Kind::File && !Protected(st) ? kIoOk : kErrAccessDenied;
  }

  void Forget(const std::string& path) {
    std::vector<std::string> parts = PathComponents(path);
    if (!parts.empty()) tables.erase(DirectoryKey(parts, parts.size() - 1));
  }

  static bool ReadOnlyFor(int dirFd, const std::string& hostName) {
    return faccessat(dirFd, hostName.c_str(), W_OK, AT_EACCESS) != 0 &&
           (errno == EACCES || errno == EROFS);
  }

  // Opens an existing regular file. Writing never goes through a symbolic
  // link, so a link cannot send a write outside the tree.
  // type is what the directory read said of the entry: a plain file to be
  // read is opened without asking the host about it first (the open never
  // blocks, and the file is checked once open), anything else is looked at
  // before it is opened. O_NONBLOCK keeps the open of a FIFO from waiting
  // for a writer; on a regular file it changes nothing, so a file opened
  // for reading keeps it, and only one opened for writing has it cleared.
  //
  // A plain file to be read is opened by its path from the root, resolved
  // by the host at the open without following any link (so the file opened
  // is the one at that path now, even when a directory on the way was
  // renamed or replaced since its table was looked at); a link met on the
  // way gives kResolveAgain.
  int OpenFile(int dirFd, const std::string& hostName, uint8_t type, OpenMode mode, bool truncate,
               std::unique_ptr<DriveFile>& file, bool fromRoot = false) {
    int flags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (mode == OpenMode::Read) {
      flags |= O_RDONLY;
    } else {
      flags |= (mode == OpenMode::Write ? O_WRONLY : O_RDWR) | O_NOFOLLOW;
    }
    struct stat st {};
    // The machine's own files are never opened for a change; the status of
    // the opened file is looked at again before anything is truncated.
    const bool changes = mode != OpenMode::Read || truncate;
    if (changes || type != DT_REG) {
      Kind kind;
      int error = Classify(dirFd, hostName, kind, st);
      if (error != 0) return DosResultOf(error, false);
      if (kind != Kind::File) return kErrAccessDenied;
      if (changes && Protected(st)) return kErrAccessDenied;
    }
    Fd fd;
    const std::string relative =
        fromRoot && !changes && type == DT_REG ? RelativePath(hostName) : std::string();
    if (!relative.empty() && openBeneath) {
      struct open_how how {};
      how.flags = static_cast<uint64_t>(flags);
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
      fd = Fd(
          static_cast<int>(syscall(SYS_openat2, root.get(), relative.c_str(), &how, sizeof how)));
      if (!fd.ok() && (errno == ENOSYS || errno == EINVAL || errno == E2BIG)) openBeneath = false;
      if (!fd.ok() && (errno == ELOOP || errno == EXDEV)) return kResolveAgain;
      if (!fd.ok() && openBeneath) return DosResultOf(errno, false);
    }
    if (!fd.ok()) fd = Fd(openat(dirFd, hostName.c_str(), flags));
    if (!fd.ok()) return DosResultOf(errno, mode != OpenMode::Read);
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kErrAccessDenied;
    if (changes && Protected(st)) return kErrAccessDenied;
    if (mode != OpenMode::Read) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (truncate && ftruncate(fd.get(), 0) != 0) return DosResultOf(errno, true);
    Fd dirCopy;
    if (mode != OpenMode::Read)
      dirCopy = Fd(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    file = MakeHostFile(std::move(fd), std::move(dirCopy), mode != OpenMode::Write,
                        mode != OpenMode::Read, static_cast<uint64_t>(st.st_size));
    return kIoOk;
  }
};

HostDirectoryDrive::HostDirectoryDrive(std::string hostRoot,
                                       std::shared_ptr<ProtectedFiles> protectedFiles,
                                       std::function<void(const std::string&)> clashNotice)
    : impl_(std::make_unique<Impl>()) {
  impl_->hostRoot = std::move(hostRoot);
  impl_->protectedFiles = std::move(protectedFiles);
  impl_->notice = std::move(clashNotice);
  impl_->root = Fd(open(impl_->hostRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!impl_->root.ok()) impl_->rootError = errno == EACCES ? kErrAccessDenied : kErrPathNotFound;
}

HostDirectoryDrive::~HostDirectoryDrive() = default;

int HostDirectoryDrive::List(const std::string& directory, std::vector<DirEntry>& entries) {
  entries.clear();
  std::vector<std::string> parts = PathComponents(directory);
  const std::string key = DirectoryKey(parts, parts.size());
  impl_->Visit(key);
  int dirFd = -1;
  int result = impl_->OpenDirectory(parts, parts.size(), dirFd);
  if (result == kResolveAgain) result = impl_->OpenDirectory(parts, parts.size(), dirFd);
  if (result == kResolveAgain) result = kErrAccessDenied;
  if (result != kIoOk) return result;
  // A listing shows the directory as it is now (within a hold, as it was
  // when the hold first looked at it).
  const Impl::NameTable* table = nullptr;
  result = impl_->Names(dirFd, key, table, !impl_->holding);
  if (result != kIoOk) return result;
  if (!parts.empty()) {
    struct stat self {
    }, parent{};
    fstat(dirFd, &self);
    if (fstatat(dirFd, "..", &parent, 0) != 0) parent = self;
    entries.push_back(MakeEntry(".", Kind::Directory, self, false));
    entries.push_back(MakeEntry("..", Kind::Directory, parent, false));
  }
  for (size_t i = 0; i < table->hostNames.size(); ++i) {
    const std::string& hostName = table->hostNames[i];
    const std::string& dosName = table->names.dosNames[i];
    // A name several entries would show under shows for none of them.
    if (table->names.clashes.count(dosName) != 0) {
      impl_->TellClash(*table, dosName, parts.size());
      continue;
    }
    Kind kind;
    struct stat st {};
    int error = Classify(dirFd, hostName, kind, st);
    if (error == ENOENT) continue;  // removed since the directory was read
    if (error != 0) {
      entries.clear();
      return DosResultOf(error, false);
    }
    if (kind == Kind::Hidden) continue;
    bool readOnly = kind == Kind::File && Impl::ReadOnlyFor(dirFd, hostName);
    entries.push_back(MakeEntry(dosName, kind, st, readOnly));
  }
  return kIoOk;
}

// Outside a hold, a question about one path looks at every directory on
// its way (a file list's reads trust a directory for the visit instead).
int HostDirectoryDrive::Stat(const std::string& path, DirEntry& entry) {
  if (!impl_->holding) impl_->LookNow();
  const int result = StatOnce(path, entry);
  if (!impl_->AnswerAgain(result)) return result;
  return StatOnce(path, entry);
}

int HostDirectoryDrive::StatOnce(const std::string& path, DirEntry& entry) {
  int dirFd = -1;
  std::string hostName, dosName;
  uint8_t type = DT_UNKNOWN;
  int result = impl_->LocateEntry(path, dirFd, hostName, dosName, type);
  if (result != kIoOk) return result;
  Kind kind;
  struct stat st {};
  result = ClassifyShown(dirFd, hostName, false, kind, st);
  if (result != kIoOk) return result;
  entry = MakeEntry(DosUpper(dosName), kind, st,
                    kind == Kind::File && Impl::ReadOnlyFor(dirFd, hostName));
  return kIoOk;
}

int HostDirectoryDrive::Exists(const std::string& path, bool& directory) {
  if (!impl_->holding) impl_->LookNow();
  const int result = ExistsOnce(path, directory);
  if (!impl_->AnswerAgain(result)) return result;
  return ExistsOnce(path, directory);
}

int HostDirectoryDrive::ExistsOnce(const std::string& path, bool& directory) {
  int dirFd = -1;
  std::string hostName, dosName;
  uint8_t type = DT_UNKNOWN;
  int result = impl_->LocateEntry(path, dirFd, hostName, dosName, type);
  if (result != kIoOk) return result;
  // A plain file or directory is known from the directory read (looked at
  // again in every hold, or else for every question); anything else, a
  // link say, is looked at.
  if ((type == DT_REG || type == DT_DIR) && (impl_->holding || !impl_->trusted)) {
    directory = type == DT_DIR;
    return kIoOk;
  }
  Kind kind;
  struct stat st {};
  result = ClassifyShown(dirFd, hostName, false, kind, st);
  if (result != kIoOk) return result;
  directory = kind == Kind::Directory;
  return kIoOk;
}

int HostDirectoryDrive::ExistsAsListed(const std::string& path, bool& directory) {
  if (!impl_->holding) impl_->LookNow();
  // A name in the directory the last resolution went to: its table answers
  // (a plain file or directory as the directory read gave it).
  const size_t cut = path.rfind('\\');
  if (impl_->holding && cut != std::string::npos &&
      std::string_view(path).substr(0, std::max<size_t>(cut, 1)) == impl_->visitDirectory) {
    auto known = impl_->tables.find(impl_->visitDirectory);
    if (known != impl_->tables.end() && known->second.checkedInVisit == impl_->visit) {
      const size_t depth = static_cast<size_t>(std::count(path.begin(), path.begin() + cut, '\\'));
      size_t index = 0;
      const int found = impl_->Find(known->second, DosUpper(path.substr(cut + 1)), depth, index);
      const uint8_t type = found == kIoOk ? known->second.types[index] : uint8_t{DT_UNKNOWN};
      if (found != kIoOk || type == DT_REG || type == DT_DIR) {
        directory = type == DT_DIR;
        return found;
      }
    }
  }
  impl_->asListed = true;
  const int result = ExistsOnce(path, directory);
  impl_->asListed = false;
  return result;
}

void HostDirectoryDrive::HoldDirectories(bool held) {
  impl_->holding = held;
  if (held) ++impl_->hold;
}

int HostDirectoryDrive::Open(const std::string& path, OpenMode mode,
                             std::unique_ptr<DriveFile>& file) {
  file.reset();
  int dirFd = -1;
  std::string hostName, dosName;
  uint8_t type = DT_UNKNOWN;
  // A change is made only after every directory on the way was looked at.
  if (mode != OpenMode::Read) impl_->LookNow();
  int result = impl_->LocateEntry(path, dirFd, hostName, dosName, type);
  if (result == kIoOk) result = impl_->OpenFile(dirFd, hostName, type, mode, false, file, true);
  if (result == kResolveAgain) {
    impl_->LookNow();
  } else if (!impl_->AnswerAgain(result)) {
    return result;
  }
  result = impl_->LocateEntry(path, dirFd, hostName, dosName, type);
  if (result != kIoOk) return result;
  return impl_->OpenFile(dirFd, hostName, type, mode, false, file);
}

int HostDirectoryDrive::Create(const std::string& path, std::unique_ptr<DriveFile>& file) {
  file.reset();
  impl_->LookNow();
  int dirFd = -1;
  std::string hostName, dosName;
  uint8_t type = DT_UNKNOWN;
  int result = impl_->Locate(path, dirFd, hostName, dosName, type);
  if (result != kIoOk) return result;
  if (!hostName.empty()) return impl_->OpenFile(dirFd, hostName, type, OpenMode::Write, true, file);
  // The new host file takes the name's letter case as the program gave it.
  dosName = NewHostName(dosName, LastComponent(path));
  if (dosName.empty()) return kErrPathNotFound;
  // A file the run writes at its end (its account) is not made here first.
  if (impl_->protectedFiles != nullptr && impl_->protectedFiles->RefusesNew(dirFd, dosName))
    return kErrAccessDenied;
  // A new name: never opens what already exists under it (say a FIFO the
  // listing does not show).
  Fd fd(openat(dirFd, dosName.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.ok()) return DosResultOf(errno, true);
  impl_->Forget(path);
  Fd dirCopy(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  file = MakeHostFile(std::move(fd), std::move(dirCopy), false, true, 0);
  return kIoOk;
}

int HostDirectoryDrive::Remove(const std::string& path) {
  int dirFd = -1;
  std::string hostName;
  int result = impl_->LocateChangeableFile(path, dirFd, hostName);
  if (result != kIoOk) return result;
  if (unlinkat(dirFd, hostName.c_str(), 0) != 0) return DosResultOf(errno, true);
  impl_->Forget(path);
  return kIoOk;
}

int HostDirectoryDrive::Rename(const std::string& from, const std::string& to) {
  int dirFd = -1;
  std::string hostName;
  int result = impl_->LocateChangeableFile(from, dirFd, hostName);
  if (result != kIoOk) return result;
  // The next resolution reuses the drive's descriptors.
  Fd fromDir(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!fromDir.ok()) return DosResultOf(errno, true);
  int toDirFd = -1;
  std::string toHost, toDos;
  uint8_t type = DT_UNKNOWN;
  result = impl_->Locate(to, toDirFd, toHost, toDos, type);
  if (result != kIoOk) return result;
  if (!toHost.empty()) return kErrAccessDenied;
  toDos = NewHostName(toDos, LastComponent(to));
  if (toDos.empty()) return kErrPathNotFound;
  if (impl_->protectedFiles != nullptr && impl_->protectedFiles->RefusesNew(toDirFd, toDos))
    return kErrAccessDenied;
  // Never over what the listing does not show either (a FIFO, say).
  if (renameat2(fromDir.get(), hostName.c_str(), toDirFd, toDos.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return DosResultOf(errno, true);
    // A file system without that flag: a new link, then the old name goes.
    if (linkat(fromDir.get(), hostName.c_str(), toDirFd, toDos.c_str(), 0) != 0)
      return DosResultOf(errno, true);
    if (unlinkat(fromDir.get(), hostName.c_str(), 0) != 0) return DosResultOf(errno, true);
  }
  impl_->Forget(from);
  impl_->Forget(to);
  return kIoOk;
}

// A directory has no sectors and no device parameters: DOS answers such a
// request on a redirected drive with "invalid function".
int HostDirectoryDrive::AbsoluteRead(uint32_t, uint16_t, uint8_t*, bool) {
  return kErrInvalidFunction;
}

int HostDirectoryDrive::GetDeviceParameters(DeviceParameters&) { return kErrInvalidFunction; }

std::string HostDirectoryDrive::HostPath(const std::string& path) {
  std::vector<std::string> parts = PathComponents(path);
  std::string out = impl_->hostRoot;
  if (!impl_->root.ok()) return {};
  Fd current(fcntl(impl_->root.get(), F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; i < parts.size(); ++i) {
    const Impl::NameTable* table = nullptr;
    if (impl_->Names(current.get(), DirectoryKey(parts, i), table) != kIoOk) return {};
    auto found = table->names.unique.find(parts[i]);
    if (found == table->names.unique.end()) return {};
    const std::string& hostName = table->hostNames[found->second];
    if (out.empty() || out.back() != '/') out += '/';
    out += hostName;
    if (i + 1 < parts.size()) {
      Fd next(
          openat(current.get(), hostName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.ok()) return {};
      current = std::move(next);
    }
  }
  return out;
}

}  // namespace pc
