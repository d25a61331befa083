/*
 * Turns disk images into DOS drives along two paths. OpenImageDrive opens one volume at once and
 * returns it, or null with the reason in error. MapDiskPartitions takes PartitionDrive objects
 * from OpenDiskVolumes and moves them into the DosFiles while letters last, leaving their volumes
 * to be opened later.
 */
#include "platform/volume/image_drives.h"

#include "platform/format/disk_geometry.h"
#include "platform/format/fat.h"
#include "platform/volume/disk_partitions.h"
#include "platform/volume/fat_volume.h"
#include "platform/volume/partition_drive.h"

namespace pc {

namespace {

// Steps next past the letter it returns, so one counter serves a whole mapping: with next at D and
// D: taken, it returns E and leaves F. Past Z it returns 0.
char NextFreeLetter(DosFiles& files, char& next) {
  while (next <= 'Z' && files.Drive(next) != nullptr) ++next;
  return next <= 'Z' ? next++ : 0;
}

}  // namespace

FatOptions VolumeOptions(const ImageDriveOptions& options, char letter) {
  FatOptions out;
  out.fat32 = options.laterDos;
  // An empty notice stays unwrapped, since calling it from the lambda would throw
  // std::bad_function_call.
  if (options.notice)
    out.notice = [notice = options.notice, letter](const std::string& reason) {
      notice(letter, reason);
    };
  return out;
}

std::unique_ptr<DosDrive> OpenImageDrive(std::shared_ptr<DiskImage> disk, std::string& error,
                                         const ImageDriveOptions& options, char letter) {
  const FatOptions volumeOptions = VolumeOptions(options, letter);
  const std::string& path = disk->Name();
  uint8_t s[kSectorBytes];
  if (!disk->ReadAt(0, s, kSectorBytes)) {
    error = path + " is too short to hold a boot sector";
    return nullptr;
  }
  std::string volumeError;
  if (CheckFatBootSector(s) == FatBootSectorCheck::Ok) {
    // A diskette or a partitionless volume: the image is the volume.
    bool fixed = disk->Size() > 2880 * 1024;
    // Up to 2949120 bytes fixed is false, so a 1474560-byte image opens as a diskette.
    auto volume = FatVolume::Open(disk, 0, disk->Size(), fixed, volumeError, volumeOptions);
    if (volume) return volume;
    // A FAT32 boot sector (no root area, no 16-bit FAT size) that was
    // refused says why, rather than what its boot code reads as a table.
    const BiosParameterBlock bpb = ReadBiosParameterBlock(s);
    // In the other cases volumeError is dropped and the image is searched for partitions.
    if (options.laterDos && bpb.rootEntries == 0 && bpb.sectorsPerFat == 0) {
      error = path + ": " + volumeError;
      return nullptr;
    }
  }
  std::vector<PartitionVolume> primaries, logicals;
  if (!FindDosPartitions(*disk, primaries, logicals, options.laterDos)) {
    error = path + " holds neither a FAT volume nor a partition table";
    return nullptr;
  }
  const PartitionVolume* first = !primaries.empty()  ? &primaries.front()
                                 : !logicals.empty() ? &logicals.front()
                                                     : nullptr;
  if (!first) {
    error = path + (options.laterDos ? " has no DOS partition (types 01h, 04h, 06h, 0Bh, 0Ch, 0Eh)"
                                     : " has no DOS partition (types 01h, 04h, 06h)");
    return nullptr;
  }
  auto volume = OpenPartitionVolume(disk, *first, true, error, volumeOptions);
  if (!volume) error = path + ": " + error;
  return volume;
}

DiskVolumes OpenDiskVolumes(std::shared_ptr<DiskImage> disk, bool laterDos) {
  DiskVolumes out;
  std::vector<PartitionVolume> primaries, logicals;
  if (!disk || !FindDosPartitions(*disk, primaries, logicals, laterDos)) return out;
  FatOptions options;
  options.fat32 = laterDos;
  // No notice is set here, because the letter it reports is unknown until MapDiskPartitions picks
  // one.
  auto drive = [&](const PartitionVolume& v) {
    return std::make_unique<PartitionDrive>(disk, v, options);
  };
  if (!primaries.empty()) out.primary = drive(primaries.front());
  for (const PartitionVolume& v : logicals) out.logicals.push_back(drive(v));
  // Starts at 1 because the front one is already in primary.
  for (size_t i = 1; i < primaries.size(); ++i) out.otherPrimaries.push_back(drive(primaries[i]));
  return out;
}

std::vector<size_t> MapDiskPartitions(DosFiles& files,
                                      const std::vector<std::shared_ptr<DiskImage>>& images,
                                      const ImageDriveOptions& options) {
  std::vector<DiskVolumes> disks;
  std::vector<size_t> withoutDos;
  for (size_t i = 0; i < images.size(); ++i) {
    disks.push_back(OpenDiskVolumes(images[i], options.laterDos));
    // otherPrimaries needs no test, as it is filled only when primary is set. A null image is
    // listed too.
    if (!disks.back().primary && disks.back().logicals.empty()) withoutDos.push_back(i);
  }
  char next = 'C';
  // False when the letters have run out.
  auto give = [&](std::unique_ptr<PartitionDrive>& drive) {
    const char letter = NextFreeLetter(files, next);
    if (!letter) return false;
    // Must come before the move, which leaves drive null, and before the first use, which passes
    // the options on to the volume.
    if (options.notice)
      drive->SetNotice(
          [notice = options.notice, letter](const std::string& reason) { notice(letter, reason); });
    files.Map(letter, std::move(drive));
    return true;
  };
  // One pass per kind over all disks: two disks with a primary and a logical drive each get C: and
  // D: for the primaries, then E: and F: for the logicals, if those are free. withoutDos is
  // already complete when letters run out.
  for (DiskVolumes& d : disks)
    if (d.primary && !give(d.primary)) return withoutDos;
  for (DiskVolumes& d : disks)
    for (auto& volume : d.logicals)
      if (!give(volume)) return withoutDos;
  for (DiskVolumes& d : disks)
    for (auto& volume : d.otherPrimaries)
      if (!give(volume)) return withoutDos;
  return withoutDos;
}

}  // namespace pc
