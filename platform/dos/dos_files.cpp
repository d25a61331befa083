// The DOS file layer over the drive table: path expansion, directory
// searches with DOS wildcard matching, and handles.
//
// Choices where DOS itself varies between versions:
// - Both '\' and '/' separate path components; the expanded form uses '\'.
//   Empty components ("A:\\X", a trailing '\') are skipped.
// - A component longer than 8.3 is cut as DOS cuts it: the name to 8
//   characters, the extension to 3. A component that is no DOS name (no
//   name before the dot, several dots, a blank or a character DOS forbids)
//   makes the path invalid: error 2 when it is the last component, error 3
//   when it is a directory. "..", at the root, is error 3.
// - Wildcards are kept by the expansion; only a search accepts them, and only
//   in the last component (elsewhere error 3; Open, Create and Remove give 2).
// - FindFirst gives 2 when the directory holds no match, 3 when the
//   directory does not exist; FindNext gives 18 after the last match. A
//   search for one name gives the drive's answer for that name, so an entry
//   the drive has but cannot show (access denied, a read fault) is never
//   "not found".
// - A read on a handle opened for writing only, or a write on one opened for
//   reading only, gives 5 (access denied), as DOS does; an unknown handle 6.
#include "platform/dos/dos_files.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>

#include "platform/dos/dos_names.h"

namespace pc {

namespace {

constexpr int kFirstHandle = 5;  // 0 to 4 are the standard devices
constexpr int kMaxHandles = 255;

bool AttributesMatch(uint8_t entryAttr, uint8_t mask) {
  if (mask == kAttrVolume) return (entryAttr & kAttrVolume) != 0;
  if ((entryAttr & kAttrVolume) && !(mask & kAttrVolume)) return false;
  const uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  return (entryAttr & special & ~mask) == 0;
}

struct OpenFile {
  std::unique_ptr<DriveFile> file;
  OpenMode mode = OpenMode::Read;
  uint32_t position = 0;
  int drive = 0;  // letter index of the drive the file lives on
};

}  // namespace

struct DosFiles::Impl {
  std::array<std::unique_ptr<DosDrive>, 26> drives;
  std::array<bool, 26> noticed{};
  std::function<void(char)> notice;
  std::map<int, OpenFile> handles;

  ~Impl() { handles.clear(); }  // files go before the drives they live on

  // The drive for a letter index, or null after telling about it once.
  DosDrive* Touch(int index) {
    if (index < 0 || index >= 26) return nullptr;
    if (drives[index]) return drives[index].get();
    if (!noticed[index]) {
      noticed[index] = true;
      if (notice) notice(static_cast<char>('A' + index));
    }
    return nullptr;
  }

  OpenFile* Handle(int handle) {
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : &it->second;
  }

  int Exists(DosFiles& files, const std::string& path, bool listed, bool& isFile);

  int NewHandle(int drive, std::unique_ptr<DriveFile> file, OpenMode mode, int& handle) {
    for (int h = kFirstHandle; h < kMaxHandles; ++h) {
      if (handles.count(h)) continue;
      handles[h] = OpenFile{std::move(file), mode, 0, drive};
      handle = h;
      return kIoOk;
    }
    return kErrTooManyOpen;
  }
};

DosFiles::DosFiles() : impl_(std::make_unique<Impl>()) {}
DosFiles::~DosFiles() = default;

void DosFiles::Map(char letter, std::unique_ptr<DosDrive> drive) {
  const int index = DosUpper(letter) - 'A';
  if (index < 0 || index >= 26) return;
  // Files open on a drive that is replaced go with it: their handles close.
  for (auto it = impl_->handles.begin(); it != impl_->handles.end();)
    it = it->second.drive == index ? impl_->handles.erase(it) : std::next(it);
  impl_->drives[index] = std::move(drive);
}

DosDrive* DosFiles::Drive(char letter) {
  const int index = DosUpper(letter) - 'A';
  if (index < 0 || index >= 26) return nullptr;
  return impl_->drives[index].get();
}

void DosFiles::SetUnmappedNotice(std::function<void(char letter)> notice) {
  impl_->notice = std::move(notice);
}

int DosFiles::ExpandPath(const std::string& path, std::string& full) {
  std::string_view rest = path;
  int index = 0;  // A: is the current drive
  if (rest.size() >= 2 && rest[1] == ':') {
    const char letter = DosUpper(rest[0]);
    if (letter < 'A' || letter > 'Z') return kErrInvalidDrive;
    index = letter - 'A';
    rest.remove_prefix(2);
  }
  if (!impl_->Touch(index)) return kErrInvalidDrive;

  // Every directory's current directory is its root, so a relative path and
  // an absolute one resolve alike. One pass over the components, each
  // appended as it is cut to 8.3 (".." takes the last one off again).
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  std::string out = std::string(1, static_cast<char>('A' + index)) + ":";
  std::string part;
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = start;
    while (end < rest.size() && !separator(rest[end])) ++end;
    size_t next = end;
    while (next < rest.size() && separator(rest[next])) ++next;
    if (end == start) {
      start = next;
      continue;
    }
    const bool last = next == rest.size();
    part.assign(rest.substr(start, end - start));
    for (char& c : part) c = DosUpper(c);
    start = next;
    if (part == ".") continue;
    if (part == "..") {
      if (out.size() == 2) return kErrPathNotFound;
      out.resize(out.rfind('\\'));
      continue;
    }
    if (!ParsesAsDosName(part, true)) return last ? kErrFileNotFound : kErrPathNotFound;
    out += '\\';
    out += CutTo83(part);
  }
  if (out.size() == 2) out += '\\';
  full = std::move(out);
  return kIoOk;
}

namespace {

// Splits an expanded path into drive index, directory and last component.
void SplitFull(const std::string& full, int& index, std::string& directory, std::string& name) {
  index = full[0] - 'A';
  const size_t slash = full.rfind('\\');
  directory = slash <= 2 ? "\\" : full.substr(2, slash - 2);
  name = full.substr(slash + 1);
}

}  // namespace

int DosFiles::FindFirst(const std::string& pattern, uint8_t attrMask, SearchRecord& search) {
  search = SearchRecord{};
  std::string full;
  const int expanded = ExpandPath(pattern, full);
  if (expanded != kIoOk) return expanded;
  int index;
  std::string directory, name;
  SplitFull(full, index, directory, name);
  if (name.empty() || HasWildcard(directory)) return kErrPathNotFound;
  const bool root = directory == "\\";
  if (!HasWildcard(name) && !(attrMask & kAttrVolume)) {
    // One name: ask the drive for it instead of going through the whole
    // directory (a verification run asks this for every listed file).
    DirEntry entry;
    const int found = impl_->drives[index]->Stat(full.substr(2), entry);
    if (found == kIoOk) {
      if (!AttributesMatch(entry.attr, attrMask) || (entry.attr & kAttrVolume))
        return kErrFileNotFound;
      search.matches.push_back(entry);
      search.found = entry;
      search.next = 1;
      return kIoOk;
    }
    // Anything else (an entry that is there but cannot be shown, a
    // directory that cannot be read) is the search's answer: a listing
    // would leave the entry out and call it not found.
    return found;
  }
  std::vector<DirEntry> entries;
  const int listed = impl_->drives[index]->List(directory, entries);
  if (listed == kErrFileNotFound) return kErrPathNotFound;
  if (listed != kIoOk) return listed;
  const std::string padded = PaddedName(name);
  for (const DirEntry& entry : entries) {
    if ((entry.attr & kAttrVolume) && !root) continue;
    if (!AttributesMatch(entry.attr, attrMask)) continue;
    if (!PaddedNameMatches(padded, PaddedName(entry.name))) continue;
    search.matches.push_back(entry);
  }
  if (search.matches.empty()) return kErrFileNotFound;
  search.found = search.matches[0];
  search.next = 1;
  return kIoOk;
}

int DosFiles::FindNext(SearchRecord& search) {
  if (search.next >= search.matches.size()) return kErrNoMoreFiles;
  search.found = search.matches[search.next++];
  return kIoOk;
}

namespace {

// Expands a path naming one file (no wildcards) into drive and drive path.
int FilePath(DosFiles& files, const std::string& path, int& index, std::string& drivePath) {
  std::string full;
  const int expanded = files.ExpandPath(path, full);
  if (expanded != kIoOk) return expanded;
  std::string directory, name;
  SplitFull(full, index, directory, name);
  if (HasWildcard(directory)) return kErrPathNotFound;
  if (name.empty()) return kErrFileNotFound;  // the root itself
  if (HasWildcard(name)) return kErrFileNotFound;
  drivePath = full.substr(2);
  return kIoOk;
}

// A new file takes its name's letters as the program wrote them (the
// default "files.krl" stays lower case on a host directory); finding an
// existing one ignores case as always.
void KeepGivenCase(const std::string& path, std::string& drivePath) {
  const std::string given = CutTo83(LastComponent(path));
  const size_t nameAt = drivePath.find_last_of('\\') + 1;
  if (DosUpper(given) == drivePath.substr(nameAt)) drivePath = drivePath.substr(0, nameAt) + given;
}

}  // namespace

int DosFiles::Exists(const std::string& path, bool& isFile) {
  return impl_->Exists(*this, path, false, isFile);
}

int DosFiles::ExistsAsListed(const std::string& path, bool& isFile) {
  return impl_->Exists(*this, path, true, isFile);
}

int DosFiles::Impl::Exists(DosFiles& files, const std::string& path, bool listed, bool& isFile) {
  isFile = false;
  std::string full;
  if (files.ExpandPath(path, full) == kIoOk) {
    int index;
    std::string directory, name;
    SplitFull(full, index, directory, name);
    if (!name.empty() && !HasWildcard(directory) && !HasWildcard(name)) {
      bool isDirectory = false;
      DosDrive& drive = *drives[index];
      const int found = listed ? drive.ExistsAsListed(full.substr(2), isDirectory)
                               : drive.Exists(full.substr(2), isDirectory);
      if (found == kIoOk) {
        isFile = !isDirectory;
        return kIoOk;
      }
      return found;
    }
  }
  SearchRecord search;
  const int found = files.FindFirst(path, kAttrAnyButLabel, search);
  if (found == kIoOk) isFile = !(search.found.attr & kAttrDirectory);
  return found;
}

void DosFiles::HoldDirectories(bool held) {
  for (auto& drive : impl_->drives)
    if (drive) drive->HoldDirectories(held);
}

int DosFiles::Open(const std::string& path, OpenMode mode, int& handle) {
  int index;
  std::string drivePath;
  int result = FilePath(*this, path, index, drivePath);
  if (result != kIoOk) return result;
  std::unique_ptr<DriveFile> file;
  result = impl_->drives[index]->Open(drivePath, mode, file);
  if (result != kIoOk) return result;
  if (!file) return kErrFileNotFound;
  return impl_->NewHandle(index, std::move(file), mode, handle);
}

bool DosFiles::TakesReadHints(const std::string& path) {
  // Only a drive that is there: the notice of an unmapped one belongs to
  // the run's own first use of it.
  const int letter = path.size() >= 2 && path[1] == ':' ? DosUpper(path[0]) - 'A' : 0;
  return letter >= 0 && letter < 26 && impl_->drives[letter] &&
         impl_->drives[letter]->TakesReadHints();
}

void DosFiles::WillRead(const std::string& path) {
  if (!TakesReadHints(path)) return;
  int index;
  std::string drivePath;
  if (FilePath(*this, path, index, drivePath) == kIoOk) impl_->drives[index]->WillRead(drivePath);
}

int DosFiles::Create(const std::string& path, int& handle) {
  int index;
  std::string drivePath;
  int result = FilePath(*this, path, index, drivePath);
  if (result != kIoOk) return result;
  KeepGivenCase(path, drivePath);
  std::unique_ptr<DriveFile> file;
  result = impl_->drives[index]->Create(drivePath, file);
  if (result != kIoOk) return result;
  if (!file) return kErrAccessDenied;
  return impl_->NewHandle(index, std::move(file), OpenMode::Write, handle);
}

int DosFiles::Read(int handle, uint8_t* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  OpenFile* f = impl_->Handle(handle);
  if (!f) return kErrInvalidHandle;
  if (f->mode == OpenMode::Write) return kErrAccessDenied;
  const int result = f->file->Read(buffer, count, done);
  f->position += done;
  return result;
}

int DosFiles::Write(int handle, const uint8_t* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  OpenFile* f = impl_->Handle(handle);
  if (!f) return kErrInvalidHandle;
  if (f->mode == OpenMode::Read) return kErrAccessDenied;
  const int result = f->file->Write(buffer, count, done);
  f->position += done;
  return result;
}

int DosFiles::Seek(int handle, uint32_t position) {
  OpenFile* f = impl_->Handle(handle);
  if (!f) return kErrInvalidHandle;
  const int result = f->file->Seek(position);
  if (result == kIoOk) f->position = position;
  return result;
}

int DosFiles::Position(int handle, uint32_t& position) {
  OpenFile* f = impl_->Handle(handle);
  if (!f) return kErrInvalidHandle;
  position = f->position;
  return kIoOk;
}

int DosFiles::Size(int handle, uint32_t& size) {
  OpenFile* f = impl_->Handle(handle);
  if (!f) return kErrInvalidHandle;
  return f->file->Size(size);
}

int DosFiles::Commit(int handle) {
  OpenFile* f = impl_->Handle(handle);
  if (!f) return kErrInvalidHandle;
  return f->file->Commit();
}

int DosFiles::Close(int handle) {
  auto it = impl_->handles.find(handle);
  if (it == impl_->handles.end()) return kErrInvalidHandle;
  impl_->handles.erase(it);
  return kIoOk;
}

void DosFiles::CloseAll() { impl_->handles.clear(); }

int DosFiles::Remove(const std::string& path) {
  int index;
  std::string drivePath;
  const int result = FilePath(*this, path, index, drivePath);
  if (result != kIoOk) return result;
  return impl_->drives[index]->Remove(drivePath);
}

int DosFiles::Rename(const std::string& from, const std::string& to) {
  int index, toIndex;
  std::string fromPath, toPath;
  int result = FilePath(*this, from, index, fromPath);
  if (result != kIoOk) return result;
  result = FilePath(*this, to, toIndex, toPath);
  if (result != kIoOk) return result;
  if (toIndex != index) return kErrNotSameDevice;
  KeepGivenCase(to, toPath);
  return impl_->drives[index]->Rename(fromPath, toPath);
}

int DosFiles::AbsoluteRead(int driveIndex, uint32_t firstSector, uint16_t count, uint8_t* buffer,
                           bool largeForm) {
  DosDrive* drive = impl_->Touch(driveIndex);
  if (!drive) return kErrInvalidDrive;
  return drive->AbsoluteRead(firstSector, count, buffer, largeForm);
}

int DosFiles::GetDeviceParameters(int driveNumber, DeviceParameters& parameters) {
  // Drive number 0 is the current drive, A:.
  DosDrive* drive = impl_->Touch(driveNumber == 0 ? 0 : driveNumber - 1);
  if (!drive) return kErrInvalidDrive;
  return drive->GetDeviceParameters(parameters);
}

}  // namespace pc
