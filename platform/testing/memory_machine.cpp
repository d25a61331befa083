// The in-memory PC used by the tests.
//
// BIOS disk: a transfer must lie wholly inside the geometry and the image:
// cylinder and head below their counts, the first sector from 1 and the
// last (sector + count - 1) on the same track, and every byte inside the
// image; otherwise status 04h and nothing is read or written. A count of 0
// gives 01h, a drive that is not attached 80h (time-out), as on the host. Scripted failures are
// checked before the write protection, so a read-only image can still show a scripted status.
// GetParameters fails for a missing drive and for every drive passed to
// FailParameters; the highest cylinder reported is at most 1023.
//
// Drive: a tree of nodes kept in insertion order. Absolute reads and device
// parameters of a drive without a volume fail with 1 (invalid function); a
// classic-form read of a volume that refuses it fails with 0207h, and a read
// past the volume's end with 0408h, the codes the absolute read returns.
#include "platform/testing/memory_machine.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos_names.h"

namespace pc {

namespace {

uint32_t Psn(const MemoryDiskImage& image, uint16_t cylinder, uint8_t head, uint8_t sector) {
  return (static_cast<uint32_t>(cylinder) * image.heads + head) * image.sectorsPerTrack + sector -
         1;
}

// Status of a transfer's address checks: 0 when every sector is inside.
uint8_t CheckTransfer(const MemoryDiskImage* image, uint16_t cylinder, uint8_t head, uint8_t sector,
                      uint8_t count) {
  if (!image) return kBiosTimeout;
  if (count == 0) return kBiosBadCommand;
  if (cylinder >= image->cylinders || head >= image->heads || sector < 1 ||
      sector + count - 1 > image->sectorsPerTrack)
    return kBiosSectorNotFound;
  const uint64_t end = (static_cast<uint64_t>(Psn(*image, cylinder, head, sector)) + count) * 512;
  if (end > image->bytes.size()) return kBiosSectorNotFound;
  return kBiosOk;
}

std::string Canonical(const std::string& path) {
  std::string out;
  for (const std::string& part : SplitDosPath(path)) out += "\\" + part;
  return out.empty() ? "\\" : out;
}

constexpr int kAbsInvalidFunction = 0x0001;
constexpr int kAbsBadRequest = 0x0207;
constexpr int kAbsSectorNotFound = 0x0408;

}  // namespace

// ---------------------------------------------------------------- BIOS disk

void MemoryBiosDisk::Attach(uint8_t drive, MemoryDiskImage image) {
  images_[drive] = std::move(image);
}

MemoryDiskImage* MemoryBiosDisk::Image(uint8_t drive) {
  auto it = images_.find(drive);
  return it == images_.end() ? nullptr : &it->second;
}

void MemoryBiosDisk::FailReads(uint8_t drive, uint32_t psn, int times, uint8_t status) {
  readFails_.push_back({drive, psn, times, status});
}

void MemoryBiosDisk::FailWrites(uint8_t drive, uint32_t psn, int times, uint8_t status) {
  writeFails_.push_back({drive, psn, times, status});
}

namespace {

// Takes one attempt from every scripted failure the transfer touches; the
// status of the first one touched, or 0.
template <typename Fails>
uint8_t ScriptedStatus(Fails& fails, uint8_t drive, uint32_t first, uint8_t count) {
  uint8_t status = kBiosOk;
  for (auto& fail : fails) {
    if (fail.drive != drive || fail.times <= 0) continue;
    if (fail.psn < first || fail.psn >= first + count) continue;
    --fail.times;
    if (status == kBiosOk) status = fail.status;
  }
  return status;
}

}  // namespace

bool MemoryBiosDisk::Reset(uint8_t drive) {
  const bool known = images_.count(drive) != 0;
  calls.push_back({'Z', drive, 0, 0, 0, 0, known ? kBiosOk : kBiosTimeout});
  return known;
}

uint8_t MemoryBiosDisk::Read(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                             uint8_t count, uint8_t* buffer) {
  MemoryDiskImage* image = Image(drive);
  uint8_t status = CheckTransfer(image, cylinder, head, sector, count);
  if (status == kBiosOk) {
    const uint32_t psn = Psn(*image, cylinder, head, sector);
    status = ScriptedStatus(readFails_, drive, psn, count);
    if (status == kBiosOk)
      std::memcpy(buffer, image->bytes.data() + static_cast<size_t>(psn) * 512,
                  static_cast<size_t>(count) * 512);
  }
  calls.push_back({'R', drive, cylinder, head, sector, count, status});
  return status;
}

uint8_t MemoryBiosDisk::Write(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                              uint8_t count, const uint8_t* buffer) {
  MemoryDiskImage* image = Image(drive);
  uint8_t status = CheckTransfer(image, cylinder, head, sector, count);
  if (status == kBiosOk) {
    const uint32_t psn = Psn(*image, cylinder, head, sector);
    status = ScriptedStatus(writeFails_, drive, psn, count);
    if (status == kBiosOk && image->readOnly) status = kBiosWriteProtected;
    if (status == kBiosOk)
      std::memcpy(image->bytes.data() + static_cast<size_t>(psn) * 512, buffer,
                  static_cast<size_t>(count) * 512);
  }
  calls.push_back({'W', drive, cylinder, head, sector, count, status});
  return status;
}

bool MemoryBiosDisk::GetParameters(uint8_t drive, int32_t& maxCylinder, int32_t& maxHead,
                                   int32_t& sectorsPerTrack) {
  const MemoryDiskImage* image = Image(drive);
  const bool refused =
      std::find(failParameters_.begin(), failParameters_.end(), drive) != failParameters_.end();
  const bool ok = image && !refused;
  calls.push_back({'P', drive, 0, 0, 0, 0, ok ? kBiosOk : kBiosBadCommand});
  if (!ok) return false;
  maxCylinder = std::min(image->cylinders - 1, 1023);
  maxHead = image->heads - 1;
  sectorsPerTrack = image->sectorsPerTrack;
  return true;
}

// ----------------------------------------------------------- CMOS, memory

uint8_t MemoryCmos::Read(uint8_t location) {
  if (!present) return 0xFF;
  return bytes[location & 0x7F];
}

void MemoryCmos::Write(uint8_t location, uint8_t value) {
  if (present) bytes[location & 0x7F] = value;
}

MemoryLowMemory::MemoryLowMemory() : bytes(1 << 20, 0) {
  bytes[0x413] = 640 & 0xFF;
  bytes[0x414] = 640 >> 8;
}

uint8_t MemoryLowMemory::Byte(uint32_t linear) { return linear < bytes.size() ? bytes[linear] : 0; }

// ------------------------------------------------------------------ drive

struct MemoryDrive::Node {
  std::string name;
  uint8_t attr = kAttrDirectory;
  uint32_t time = 0;
  std::vector<uint8_t> data;
  std::vector<std::shared_ptr<Node>> children;

  bool IsDirectory() const { return (attr & kAttrDirectory) != 0; }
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
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::shared_ptr<Node> next = dir->Child(parts[i]);
    if (!next || !next->IsDirectory()) {
      result = kErrPathNotFound;
      return nullptr;
    }
    dir = next.get();
  }
  result = kIoOk;
  return dir;
}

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
    if (count == 0) return kIoOk;
    std::vector<uint8_t>& data = node_->data;
    if (data.size() < position_ + count) data.resize(position_ + count, 0);
    std::memcpy(data.data() + position_, buffer, count);
    position_ += count;
    done = count;
    return kIoOk;
  }

  int Seek(uint32_t position) override {
    if (int f = Failure()) return f;
    position_ = position;
    return kIoOk;
  }

  int Size(uint32_t& size) override {
    size = static_cast<uint32_t>(node_->data.size());
    return kIoOk;
  }

  int Commit() override { return Failure(); }

 private:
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
  if (dir != root_.get()) dir->attr = attr | kAttrDirectory;
}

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
  file->children.clear();
}

void MemoryDrive::AddFile(const std::string& path, const std::string& text, uint8_t attr,
                          uint32_t time) {
  AddFile(path, std::vector<uint8_t>(text.begin(), text.end()), attr, time);
}

bool MemoryDrive::Exists(const std::string& path) const {
  std::vector<std::string> parts = SplitDosPath(path);
  if (parts.empty()) return true;
  int result;
  Node* dir = ParentOf(root_.get(), parts, result);
  return dir && dir->Child(parts.back());
}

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

void MemoryDrive::FailPath(const std::string& path, int result) {
  failures_[Canonical(path)] = result;
}

void MemoryDrive::SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

int MemoryDrive::List(const std::string& directory, std::vector<DirEntry>& entries) {
  entries.clear();
  auto failure = failures_.find(Canonical(directory));
  if (failure != failures_.end()) return failure->second;
  Node* dir = root_.get();
  for (const std::string& part : SplitDosPath(directory)) {
    std::shared_ptr<Node> next = dir->Child(part);
    if (!next || !next->IsDirectory()) return kErrPathNotFound;
    dir = next.get();
  }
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
  if (parts.empty()) return kErrPathNotFound;
  int result;
  Node* dir = ParentOf(root_.get(), parts, result);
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
  if (readOnly_) return kCritWriteProtected;
  std::shared_ptr<Node> node = dir->Child(parts.back());
  if (node) {
    if (node->attr & (kAttrDirectory | kAttrVolume | kAttrReadOnly)) return kErrAccessDenied;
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
  if ((*it)->attr & (kAttrDirectory | kAttrVolume | kAttrReadOnly)) return kErrAccessDenied;
  if (readOnly_) return kCritWriteProtected;
  dir->children.erase(it);
  return kIoOk;
}

int MemoryDrive::AbsoluteRead(uint32_t firstSector, uint16_t count, uint8_t* buffer,
                              bool largeForm) {
  if (!hasVolume) return kAbsInvalidFunction;
  if (!largeForm && !classicFormAllowed) return kAbsBadRequest;
  const uint64_t end = (static_cast<uint64_t>(firstSector) + count) * 512;
  if (end > volumeSectors.size()) return kAbsSectorNotFound;
  std::memcpy(buffer, volumeSectors.data() + static_cast<size_t>(firstSector) * 512,
              static_cast<size_t>(count) * 512);
  return kIoOk;
}

int MemoryDrive::GetDeviceParameters(DeviceParameters& out) {
  if (!hasParameters) return kAbsInvalidFunction;
  out = parameters;
  return kIoOk;
}

// --------------------------------------------------------- small devices

uint8_t MemoryKeyboard::ReadKey() {
  if (keys.empty()) {
    ++readsAtEnd;
    return kKeyEsc;
  }
  const uint8_t key = keys.front();
  keys.pop_front();
  return key;
}

void MemoryKeyboard::DiscardWaiting() {
  ++discards;
  if (discardReal) keys.clear();
}

bool MemoryChildProgram::Exists(const std::string& path) {
  auto same = [&path](const std::string& f) { return SameDosName(f, path); };
  return std::any_of(files.begin(), files.end(), same);
}

int MemoryChildProgram::Run(const std::string& path, const std::string& parameters) {
  runs.push_back({path, parameters});
  return exitStatus;
}

// ---------------------------------------------------------------- machine

MemoryMachine::MemoryMachine() {
  auto a = std::make_unique<MemoryDrive>();
  driveA = a.get();
  files.Map('A', std::move(a));
}

MemoryDrive* MemoryMachine::AddDrive(char letter) {
  auto drive = std::make_unique<MemoryDrive>();
  MemoryDrive* raw = drive.get();
  files.Map(letter, std::move(drive));
  if (DosUpper(letter) == 'A') driveA = raw;
  return raw;
}

std::string MemoryMachine::ScreenText() const {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string line = screen.RowText(row);
    line.erase(line.find_last_not_of(' ') + 1);
    if (row > 1) text += '\n';
    text += line;
  }
  return text;
}

Machine MemoryMachine::machine() {
  return Machine{disk,           cmos,    memory,  dos,   files,   keyboard, screen,
                 standardOutput, printer, speaker, child, restart, notice};
}

}  // namespace pc
