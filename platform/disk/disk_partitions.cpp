/*
 * Turns the partition table of a disk image into DOS drives. FindDosPartitions reads sector 0 and
 * follows the extended chains, leaving byte ranges that OpenDiskVolumes wraps in drives which stay
 * unopened until a request needs the volume. OpenImageDrive instead opens one volume at once,
 * trying the whole image as a volume before it looks for partitions. Both routes open a partition
 * through VolumeAt, which trims the range to the image before FatVolume sees it.
 */
#include "platform/disk/disk_partitions.h"

#include <set>

#include "platform/disk/disk_format.h"

namespace pc {

namespace {

constexpr uint64_t kSector = kSectorBytes;
// Extended chains longer than this are treated as damaged.
constexpr int kMaxLogicalDrives = 64;

bool ReadSector(DiskImage& disk, uint64_t lba, uint8_t* out) {
  return disk.ReadAt(lba * kSector, out, kSector);
}

// A boot sector that describes a FAT volume itself (a diskette, or a disk
// formatted without a partition table).
bool LooksLikeVolume(const uint8_t* s) {
  if (!(s[0] == 0xEB || s[0] == 0xE9)) return false;
  const BiosParameterBlock bpb = ReadBiosParameterBlock(s);
  const uint16_t bps = bpb.bytesPerSector;
  const uint8_t spc = bpb.sectorsPerCluster;
  // spc & (spc - 1) is zero for a power of two: 8 & 7 gives 0, while 6 & 5 gives 4. Zero would
  // pass that test as well, hence its own check.
  return (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) && spc != 0 &&
         (spc & (spc - 1)) == 0 && bpb.fatCount != 0;
}

// Appends to logicals without clearing it, so that several chains can be collected one after
// another.
void FollowExtended(DiskImage& disk, uint64_t extendedStart,
                    std::vector<PartitionVolume>& logicals) {
  std::set<uint64_t> seen;
  uint64_t ebr = extendedStart;
  const uint64_t diskSectors = disk.Size() / kSector;
  for (int n = 0; n < kMaxLogicalDrives; ++n) {
    // A link past the end of the disk, or back to a table already visited, ends the walk; the
    // drives found so far stay in the list.
    if (ebr >= diskSectors || !seen.insert(ebr).second) return;
    uint8_t s[kSector];
    if (!ReadSector(disk, ebr, s) || !HasBootSignature(s)) return;
    // Zero stands for no link yet, so the first extended entry with a nonzero start wins and later
    // ones are ignored.
    uint64_t next = 0;
    for (int i = 0; i < kPartitionEntries; ++i) {
      const PartitionEntry e = ReadPartitionEntry(s, i);
      const uint8_t type = e.systemId;
      const uint64_t start = e.firstSector, count = e.sectorCount;
      if (IsDosPartitionType(type) && count > 0) {
        // A logical drive's start counts from the table that lists it, but a link counts from the
        // start of the whole extended partition. With extendedStart 1000, an entry at 63 lies at
        // sector 1063 and a link of 500 leads to 1500; in that table 63 means 1563, yet a link of
        // 900 leads to 1900, not 2400.
        logicals.push_back({(ebr + start) * kSector, count * kSector, type});
      } else if (IsExtendedPartitionType(type) && next == 0 && start > 0) {
        next = extendedStart + start;
      }
    }
    if (next == 0) return;
    ebr = next;
  }
}

// A DOS partition's drive, its volume opened when a run first touches it. A
// partition whose volume cannot be opened still takes its drive letter, as
// under DOS; every request on it then fails as unknown media.
class LazyVolume : public DosDrive {
 public:
  LazyVolume(std::shared_ptr<DiskImage> disk, PartitionVolume volume)
      : disk_(std::move(disk)), volume_(volume) {}

  int List(const std::string& d, std::vector<DirEntry>& e) override {
    return Get() ? drive_->List(d, e) : kCritUnknownMedia;
  }
  int Stat(const std::string& p, DirEntry& e) override {
    return Get() ? drive_->Stat(p, e) : kCritUnknownMedia;
  }
  int Open(const std::string& p, OpenMode m, std::unique_ptr<DriveFile>& f) override {
    return Get() ? drive_->Open(p, m, f) : kCritUnknownMedia;
  }
  // Refused without opening the volume, so even a partition that cannot be opened answers write
  // protected here.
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
  bool Get();
  std::shared_ptr<DiskImage> disk_;
  PartitionVolume volume_;
  std::unique_ptr<DosDrive> drive_;
  bool tried_ = false;
};

std::unique_ptr<DosDrive> VolumeAt(std::shared_ptr<DiskImage> disk, const PartitionVolume& v,
                                   bool fixedDisk, std::string& error) {
  uint64_t length = v.length;
  if (v.offset >= disk->Size()) {
    error = "the partition lies beyond the end of the image";
    return nullptr;
  }
  // The offset check above keeps this subtraction from wrapping. Offset 32256 with length 1000000
  // in an image of 500000 bytes is cut to 467744.
  if (length > disk->Size() - v.offset) length = disk->Size() - v.offset;
  return FatVolume::Open(std::move(disk), v.offset, length, fixedDisk, error);
}

bool LazyVolume::Get() {
  if (!tried_) {
    // Set before the attempt, so a failed open is not repeated on every later request.
    tried_ = true;
    std::string error;
    drive_ = VolumeAt(disk_, volume_, true, error);
  }
  return drive_ != nullptr;
}

}  // namespace

bool FindDosPartitions(DiskImage& disk, std::vector<PartitionVolume>& primaries,
                       std::vector<PartitionVolume>& logicals) {
  primaries.clear();
  logicals.clear();
  uint8_t s[kSector];
  if (!ReadSector(disk, 0, s) || !HasBootSignature(s)) return false;
  std::vector<uint64_t> extended;
  for (int i = 0; i < kPartitionEntries; ++i) {
    const PartitionEntry e = ReadPartitionEntry(s, i);
    const uint8_t type = e.systemId;
    const uint64_t start = e.firstSector, count = e.sectorCount;
    // Sector 0 holds the table itself, so no partition can start there.
    if (start == 0 || count == 0) continue;
    if (IsDosPartitionType(type)) primaries.push_back({start * kSector, count * kSector, type});
    if (IsExtendedPartitionType(type)) extended.push_back(start);
  }
  for (uint64_t start : extended) FollowExtended(disk, start, logicals);
  return true;
}

std::unique_ptr<DosDrive> OpenImageDrive(std::shared_ptr<DiskImage> disk, std::string& error) {
  const std::string& path = disk->Name();
  uint8_t s[kSector];
  if (!ReadSector(*disk, 0, s)) {
    error = path + " is too short to hold a boot sector";
    return nullptr;
  }
  if (LooksLikeVolume(s)) {
    // A diskette or a partitionless volume: the image is the volume.
    bool fixed = disk->Size() > 2880 * 1024;
    // An image of up to 2949120 bytes counts as a diskette, a larger one as a fixed disk. The
    // pointer is copied, not moved, because a failed open falls through to the partition table.
    auto volume = FatVolume::Open(disk, 0, disk->Size(), fixed, error);
    if (volume) return volume;
  }
  std::vector<PartitionVolume> primaries, logicals;
  if (!FindDosPartitions(*disk, primaries, logicals)) {
    error = path + " holds neither a FAT volume nor a partition table";
    return nullptr;
  }
  // A primary partition wins even when the extended entry stands before it in the table.
  const PartitionVolume* first = !primaries.empty()  ? &primaries.front()
                                 : !logicals.empty() ? &logicals.front()
                                                     : nullptr;
  if (!first) {
    error = path + " has no DOS partition (types 01h, 04h, 06h)";
    return nullptr;
  }
  auto volume = VolumeAt(disk, *first, true, error);
  if (!volume) error = path + ": " + error;
  return volume;
}

DiskVolumes OpenDiskVolumes(std::shared_ptr<DiskImage> disk) {
  DiskVolumes out;
  std::vector<PartitionVolume> primaries, logicals;
  if (!disk || !FindDosPartitions(*disk, primaries, logicals)) return out;
  if (!primaries.empty()) out.primary = std::make_unique<LazyVolume>(disk, primaries.front());
  for (const PartitionVolume& v : logicals)
    out.logicals.push_back(std::make_unique<LazyVolume>(disk, v));
  // Starts at 1 because the first primary already has its own place in the result.
  for (size_t i = 1; i < primaries.size(); ++i)
    out.otherPrimaries.push_back(std::make_unique<LazyVolume>(disk, primaries[i]));
  return out;
}

}  // namespace pc
