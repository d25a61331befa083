// A tree of nodes kept in insertion order. Absolute reads and device
// parameters of a drive without a volume fail with 1 (invalid function); a
// classic-form read of a volume that refuses it fails with 0207h, and a read
// past the volume's end with 0408h, the codes the absolute read returns.
#include "platform/testing/memory_drive.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos_names.h"

namespace pc {

namespace {

// Gives the key under which failures_ holds a path: the split parts, each with a backslash before
// it, so spellings that split alike share one entry. Parts A and B give \A\B; no parts give the
// root, a single backslash.
std::string Canonical(const std::string& path) {
  std::string out;
  for (const std::string& part : SplitDosPath(path)) out += "\\" + part;
  return out.empty() ? "\\" : out;
}

constexpr int kAbsInvalidFunction = 0x0001;

}  // namespace

// A file or a directory, told apart by attr alone. A fresh node is a directory, so the root and
// the parents made on the way to a path need no further setup.
struct MemoryDrive::Node {
  std::string name;
  uint8_t attr = kAttrDirectory;
  uint32_t time = 0;
  std::vector<uint8_t> data;
  std::vector<std::shared_ptr<Node>> children;

  bool IsDirectory() const { return (attr & kAttrDirectory) != 0; }
  // Compares names exactly, so a name is found only in the form SplitDosPath gave when the node
  // was made.
  std::shared_ptr<Node> Child(const std::string& n) const {
    for (const auto& c : children)
      if (c->name == n) return c;
    return nullptr;
  }
};

namespace {

using Node = MemoryDrive::Node;

// Finds the directory that holds the path's last component. result is 3
// when a directory on the way is missing.
Node* ParentOf(Node* root, const std::vector<std::string>& parts, int& result) {
  Node* dir = root;
  // Stops one short of the last part, which the caller looks up itself; written as i + 1 so that
  // an empty list does not wrap below zero.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::shared_ptr<Node> next = dir->Child(parts[i]);
    if (!next || !next->IsDirectory()) {
      result = kErrPathNotFound;
      return nullptr;
    }
    // The raw pointer outlives next because the parent's children still own the node.
    dir = next.get();
  }
  result = kIoOk;
  return dir;
}

// An open file shares its node with the tree and points at the drive's failures and read-only
// flag. A change to either therefore reaches files already open, and the drive must outlive the
// calls that look at them.
class MemoryDriveFile : public DriveFile {
 public:
  MemoryDriveFile(std::shared_ptr<Node> node, std::string path, OpenMode mode,
                  const std::map<std::string, int>* failures, const bool* readOnly)
      : node_(std::move(node)),
        path_(std::move(path)),
        mode_(mode),
        failures_(failures),
        readOnly_(readOnly) {}

  int Read(uint8_t* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    if (int f = Failure()) return f;
    if (mode_ == OpenMode::Write) return kErrAccessDenied;
    const size_t size = node_->data.size();
    // A Seek may have gone past the end; reading there succeeds with done at 0, and the
    // subtraction below cannot wrap.
    if (position_ >= size) return kIoOk;
    done = static_cast<uint32_t>(std::min<size_t>(count, size - position_));
    std::memcpy(buffer, node_->data.data() + position_, done);
    position_ += done;
    return kIoOk;
  }

  int Write(const uint8_t* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    if (int f = Failure()) return f;
    if (mode_ == OpenMode::Read) return kErrAccessDenied;
    if (*readOnly_) return kCritWriteProtected;
    // Without this return, an empty write after a seek past the end would lengthen the file
    // through the resize below.
    if (count == 0) return kIoOk;
    std::vector<uint8_t>& data = node_->data;
    // Fills a gap left by a seek with zeros: 3 bytes written at position 10 of a 4-byte file make
    // it 13 long, with bytes 4 to 9 zero.
    if (data.size() < position_ + count) data.resize(position_ + count, 0);
    std::memcpy(data.data() + position_, buffer, count);
    position_ += count;
    done = count;
    return kIoOk;
  }

  // Takes any position, also one past the end; the file grows only when something is written
  // there.
  int Seek(uint32_t position) override {
    if (int f = Failure()) return f;
    position_ = position;
    return kIoOk;
  }

  int Size(uint32_t& size) override {
    size = static_cast<uint32_t>(node_->data.size());
    return kIoOk;
  }

  // Write has already put the bytes into the node, so all that is left to report is a failure set
  // for the path.
  int Commit() override { return Failure(); }

 private:
  // Looked up anew on each call under the path the file was opened with, which a later Rename does
  // not change. Callers test the result as a truth value, so kIoOk has to stay 0.
  int Failure() const {
    auto it = failures_->find(path_);
    return it == failures_->end() ? kIoOk : it->second;
  }

  std::shared_ptr<Node> node_;  // kept alive even when removed from the tree
  std::string path_;
  OpenMode mode_;
  size_t position_ = 0;
  const std::map<std::string, int>* failures_;
  const bool* readOnly_;
};

}  // namespace

MemoryDrive::MemoryDrive() : root_(std::make_unique<Node>()) {}
MemoryDrive::~MemoryDrive() = default;

// Makes every missing directory on the way, with default attributes; attr goes to the last one
// only. For a directory that already exists this replaces the attributes and keeps its children.
void MemoryDrive::AddDirectory(const std::string& path, uint8_t attr) {
  Node* dir = root_.get();
  for (const std::string& part : SplitDosPath(path)) {
    std::shared_ptr<Node> next = dir->Child(part);
    if (!next) {
      next = std::make_shared<Node>();
      next->name = part;
      dir->children.push_back(next);
    }
    dir = next.get();
  }
  // The directory bit is added whatever attr says, since the walks in List and ParentOf go by it.
  // The root keeps its own attributes.
  if (dir != root_.get()) dir->attr = attr | kAttrDirectory;
}

// Sets up the tree directly: neither the read-only flag nor a failure set for the path stops it.
// An existing node is reused, so files open on it see the new data.
void MemoryDrive::AddFile(const std::string& path, const std::vector<uint8_t>& data, uint8_t attr,
                          uint32_t time) {
  std::vector<std::string> parts = SplitDosPath(path);
  if (parts.empty()) return;
  Node* dir = root_.get();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::shared_ptr<Node> next = dir->Child(parts[i]);
    if (!next) {
      next = std::make_shared<Node>();
      next->name = parts[i];
      dir->children.push_back(next);
    }
    dir = next.get();
  }
  std::shared_ptr<Node> file = dir->Child(parts.back());
  if (!file) {
    file = std::make_shared<Node>();
    file->name = parts.back();
    dir->children.push_back(file);
  }
  file->attr = attr;
  file->time = time;
  file->data = data;
  // The name may have been a directory until now; what lay below it goes.
  file->children.clear();
}

void MemoryDrive::AddFile(const std::string& path, const std::string& text, uint8_t attr,
                          uint32_t time) {
  AddFile(path, std::vector<uint8_t>(text.begin(), text.end()), attr, time);
}

// The root always exists. Failures set with FailPath are not looked at, so the tree can be checked
// while its paths fail.
bool MemoryDrive::Exists(const std::string& path) const {
  std::vector<std::string> parts = SplitDosPath(path);
  if (parts.empty()) return true;
  int result;
  Node* dir = ParentOf(root_.get(), parts, result);
  return dir && dir->Child(parts.back());
}

// Empty for a missing path, a directory and an empty file alike; Exists tells a missing path from
// the others.
std::vector<uint8_t> MemoryDrive::Contents(const std::string& path) const {
  std::vector<std::string> parts = SplitDosPath(path);
  if (parts.empty()) return {};
  int result;
  Node* dir = ParentOf(root_.get(), parts, result);
  std::shared_ptr<Node> node = dir ? dir->Child(parts.back()) : nullptr;
  if (!node || node->IsDirectory()) return {};
  return node->data;
}

std::string MemoryDrive::Text(const std::string& path) const {
  std::vector<uint8_t> data = Contents(path);
  return std::string(data.begin(), data.end());
}

// Success erases the entry, so the map holds real errors only and callers return what they find
// unchecked. The path need not exist, and paths below it are not affected.
void MemoryDrive::FailPath(const std::string& path, int result) {
  if (result == kIoOk) {
    failures_.erase(Canonical(path));
  } else {
    failures_[Canonical(path)] = result;
  }
}

void MemoryDrive::SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

int MemoryDrive::List(const std::string& directory, std::vector<DirEntry>& entries) {
  entries.clear();
  // Comes before the walk, so a set failure is reported even for a directory that is not in the
  // tree.
  auto failure = failures_.find(Canonical(directory));
  if (failure != failures_.end()) return failure->second;
  Node* dir = root_.get();
  for (const std::string& part : SplitDosPath(directory)) {
    std::shared_ptr<Node> next = dir->Child(part);
    if (!next || !next->IsDirectory()) return kErrPathNotFound;
    dir = next.get();
  }
  // The root has no dot entries; in other directories both carry the time of the directory itself.
  if (dir != root_.get()) {
    entries.push_back({".", kAttrDirectory, 0, dir->time});
    entries.push_back({"..", kAttrDirectory, 0, dir->time});
  }
  for (const auto& child : dir->children)
    entries.push_back({child->name, child->attr,
                       child->IsDirectory() ? 0u : static_cast<uint32_t>(child->data.size()),
                       child->time});
  return kIoOk;
}

int MemoryDrive::Stat(const std::string& path, DirEntry& entry) {
  auto failure = failures_.find(Canonical(path));
  if (failure != failures_.end()) return failure->second;
  std::vector<std::string> parts = SplitDosPath(path);
  // The root has no entry in any directory that could describe it.
  if (parts.empty()) return kErrPathNotFound;
  int result;
  Node* dir = ParentOf(root_.get(), parts, result);
  // For \A\B, a missing A ends here with path not found; with A there and B missing, the answer is
  // file not found.
  if (!dir) return result;
  std::shared_ptr<Node> node = dir->Child(parts.back());
  if (!node) return kErrFileNotFound;
  entry = {node->name, node->attr,
           node->IsDirectory() ? 0u : static_cast<uint32_t>(node->data.size()), node->time};
  return kIoOk;
}

int MemoryDrive::Open(const std::string& path, OpenMode mode, std::unique_ptr<DriveFile>& file) {
  const std::string canonical = Canonical(path);
  auto failure = failures_.find(canonical);
  if (failure != failures_.end()) return failure->second;
  std::vector<std::string> parts = SplitDosPath(path);
  if (parts.empty()) return kErrAccessDenied;
  int result;
  Node* dir = ParentOf(root_.get(), parts, result);
  if (!dir) return result;
  std::shared_ptr<Node> node = dir->Child(parts.back());
  if (!node) return kErrFileNotFound;
  if (node->attr & (kAttrDirectory | kAttrVolume)) return kErrAccessDenied;
  // Only the file's own attribute counts here. On a read-only drive opening for writing succeeds,
  // and Write then reports the protection.
  if ((node->attr & kAttrReadOnly) && mode != OpenMode::Read) return kErrAccessDenied;
  file = std::make_unique<MemoryDriveFile>(node, canonical, mode, &failures_, &readOnly_);
  return kIoOk;
}

int MemoryDrive::Create(const std::string& path, std::unique_ptr<DriveFile>& file) {
  const std::string canonical = Canonical(path);
  auto failure = failures_.find(canonical);
  if (failure != failures_.end()) return failure->second;
  std::vector<std::string> parts = SplitDosPath(path);
  if (parts.empty()) return kErrAccessDenied;
  int result;
  Node* dir = ParentOf(root_.get(), parts, result);
  if (!dir) return result;
  // Stands after the path lookup, so a missing directory is reported rather than the write
  // protection.
  if (readOnly_) return kCritWriteProtected;
  std::shared_ptr<Node> node = dir->Child(parts.back());
  if (node) {
    if (node->attr & (kAttrDirectory | kAttrVolume | kAttrReadOnly)) return kErrAccessDenied;
    // Empties the node in place instead of replacing it, so files already open on it see it
    // truncated. Its time stays as it was.
    node->data.clear();
  } else {
    node = std::make_shared<Node>();
    node->name = parts.back();
    dir->children.push_back(node);
  }
  node->attr = kAttrArchive;
  file =
      std::make_unique<MemoryDriveFile>(node, canonical, OpenMode::Write, &failures_, &readOnly_);
  return kIoOk;
}

int MemoryDrive::Remove(const std::string& path) {
  auto failure = failures_.find(Canonical(path));
  if (failure != failures_.end()) return failure->second;
  std::vector<std::string> parts = SplitDosPath(path);
  if (parts.empty()) return kErrAccessDenied;
  int result;
  Node* dir = ParentOf(root_.get(), parts, result);
  if (!dir) return result;
  auto it = std::find_if(dir->children.begin(), dir->children.end(),
                         [&](const std::shared_ptr<Node>& c) { return c->name == parts.back(); });
  if (it == dir->children.end()) return kErrFileNotFound;
  // The attributes are checked before the drive's flag: a read-only file on a read-only drive
  // gives access denied.
  if ((*it)->attr & (kAttrDirectory | kAttrVolume | kAttrReadOnly)) return kErrAccessDenied;
  if (readOnly_) return kCritWriteProtected;
  // Drops the tree's share of the node only; a file still open on it can go on reading and
  // writing.
  dir->children.erase(it);
  return kIoOk;
}

int MemoryDrive::Rename(const std::string& from, const std::string& to) {
  // A failure set for either path stops the rename, the source's first when both have one.
  for (const std::string* path : {&from, &to}) {
    auto failure = failures_.find(Canonical(*path));
    if (failure != failures_.end()) return failure->second;
  }
  std::vector<std::string> fromParts = SplitDosPath(from), toParts = SplitDosPath(to);
  if (fromParts.empty() || toParts.empty()) return kErrAccessDenied;
  int result;
  Node* fromDir = ParentOf(root_.get(), fromParts, result);
  if (!fromDir) return result;
  Node* toDir = ParentOf(root_.get(), toParts, result);
  if (!toDir) return result;
  auto it =
      std::find_if(fromDir->children.begin(), fromDir->children.end(),
                   [&](const std::shared_ptr<Node>& c) { return c->name == fromParts.back(); });
  if (it == fromDir->children.end()) return kErrFileNotFound;
  // The read-only attribute is not in this mask, unlike in Remove, so such a file can be renamed.
  if ((*it)->attr & (kAttrDirectory | kAttrVolume)) return kErrAccessDenied;
  // An existing target is never replaced; this also refuses renaming a file to the name it already
  // has.
  if (toDir->Child(toParts.back())) return kErrAccessDenied;
  if (readOnly_) return kCritWriteProtected;
  // Takes a share before the erase, which invalidates the iterator and could otherwise free the
  // node. The node goes to the end of the target's children, so List shows it last even within the
  // same directory.
  std::shared_ptr<Node> node = *it;
  fromDir->children.erase(it);
  node->name = toParts.back();
  toDir->children.push_back(node);
  return kIoOk;
}

int MemoryDrive::AbsoluteRead(uint32_t firstSector, uint16_t count, uint8_t* buffer,
                              bool largeForm) {
  if (!hasVolume) return kAbsInvalidFunction;
  if (!largeForm && !classicFormAllowed) return kAbsBadRequest;
  // Worked out in 64 bits, as a high sector number times 512 does not fit in 32. With 2880 sectors
  // (1474560 bytes), one sector from 2879 ends exactly at the limit and passes; two end at 1475072
  // and fail, with nothing copied.
  const uint64_t end = (static_cast<uint64_t>(firstSector) + count) * 512;
  if (end > volumeSectors.size()) return kAbsSectorNotFound;
  std::memcpy(buffer, volumeSectors.data() + static_cast<size_t>(firstSector) * 512,
              static_cast<size_t>(count) * 512);
  return kIoOk;
}

int MemoryDrive::GetDeviceParameters(DeviceParameters& out) {
  // A flag apart from hasVolume, so a test can give a drive either one without the other; out is
  // left alone on failure.
  if (!hasParameters) return kAbsInvalidFunction;
  out = parameters;
  return kIoOk;
}

}  // namespace pc
