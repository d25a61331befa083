#include "platform/image_drives.h"

#include <functional>

#include "platform/disk_partitions.h"
#include "platform/fat_volume.h"

namespace pc {

namespace {

// A drive whose volume is opened on first use. A volume that cannot be
// opened answers every request as unknown media.
class LazyVolume : public DosDrive {
 public:
  explicit LazyVolume(std::function<std::unique_ptr<DosDrive>()> open) : open_(std::move(open)) {}

  int List(const std::string& d, std::vector<DirEntry>& e) override {
    return Get() ? drive_->List(d, e) : kCritUnknownMedia;
  }
  int Stat(const std::string& p, DirEntry& e) override {
    return Get() ? drive_->Stat(p, e) : kCritUnknownMedia;
  }
  int Open(const std::string& p, OpenMode m, std::unique_ptr<DriveFile>& f) override {
    return Get() ? drive_->Open(p, m, f) : kCritUnknownMedia;
  }
  int Create(const std::string&, std::unique_ptr<DriveFile>&) override {
    return kCritWriteProtected;
  }
  int Remove(const std::string&) override { return kCritWriteProtected; }
  int AbsoluteRead(uint32_t first, uint16_t count, uint8_t* buffer, bool large) override {
    return Get() ? drive_->AbsoluteRead(first, count, buffer, large) : 0x0408;
  }
  int GetDeviceParameters(DeviceParameters& p) override {
    return Get() ? drive_->GetDeviceParameters(p) : kCritUnknownMedia;
  }

 private:
  bool Get() {
    if (!tried_) {
      tried_ = true;
      drive_ = open_();
    }
    return drive_ != nullptr;
  }
  std::function<std::unique_ptr<DosDrive>()> open_;
  std::unique_ptr<DosDrive> drive_;
  bool tried_ = false;
};

char NextFreeLetter(DosFiles& files, char& next) {
  while (next <= 'Z' && files.Drive(next) != nullptr) ++next;
  return next <= 'Z' ? next++ : 0;
}

}  // namespace

std::unique_ptr<DosDrive> MakeImageDrive(const std::string& path, std::string& error) {
  return OpenImageDrive(path, error);
}

void MapDiskPartitions(DosFiles& files, const std::vector<std::string>& diskPaths) {
  struct Disk {
    std::shared_ptr<ByteSource> source;
    std::vector<PartitionVolume> primaries, logicals;
  };
  std::vector<Disk> disks;
  for (const std::string& path : diskPaths) {
    Disk d;
    std::string error;
    d.source = OpenImageSource(path, error);
    if (d.source) FindDosPartitions(*d.source, d.primaries, d.logicals);
    disks.push_back(std::move(d));
  }
  auto lazy = [](std::shared_ptr<ByteSource> source, PartitionVolume v) {
    return std::make_unique<LazyVolume>([source, v]() -> std::unique_ptr<DosDrive> {
      if (v.offset >= source->Size()) return nullptr;
      uint64_t length = std::min(v.length, source->Size() - v.offset);
      std::string error;
      return FatVolume::Open(source, v.offset, length, true, error);
    });
  };
  char next = 'C';
  for (Disk& d : disks) {
    if (d.primaries.empty()) continue;
    char letter = NextFreeLetter(files, next);
    if (!letter) return;
    files.Map(letter, lazy(d.source, d.primaries.front()));
  }
  for (Disk& d : disks)
    for (const PartitionVolume& v : d.logicals) {
      char letter = NextFreeLetter(files, next);
      if (!letter) return;
      files.Map(letter, lazy(d.source, v));
    }
}

}  // namespace pc
