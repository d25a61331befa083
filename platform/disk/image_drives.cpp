/*
 * Hands out drive letters to the volumes found on a set of disk images. MapDiskPartitions first
 * collects the volumes of all images, then makes three passes over them, sharing one letter
 * counter that only moves forward. Two disks with a primary and a logical drive each thus get C
 * and D for the primaries, then E and F for the logical drives.
 */
#include "platform/disk/image_drives.h"

#include "platform/disk/disk_partitions.h"
#include "platform/disk/fat_volume.h"

namespace pc {

namespace {

// Steps next past the letter it returns; 0 means that nothing up to Z is left.
char NextFreeLetter(DosFiles& files, char& next) {
  while (next <= 'Z' && files.Drive(next) != nullptr) ++next;
  return next <= 'Z' ? next++ : 0;
}

}  // namespace

std::unique_ptr<DosDrive> MakeImageDrive(std::shared_ptr<DiskImage> image, std::string& error) {
  return OpenImageDrive(std::move(image), error);
}

std::vector<size_t> MapDiskPartitions(DosFiles& files,
                                      const std::vector<std::shared_ptr<DiskImage>>& images) {
  std::vector<DiskVolumes> disks;
  std::vector<size_t> withoutDos;
  for (size_t i = 0; i < images.size(); ++i) {
    disks.push_back(OpenDiskVolumes(images[i]));
    if (!disks.back().primary && disks.back().logicals.empty()) withoutDos.push_back(i);
  }
  char next = 'C';
  for (DiskVolumes& d : disks) {
    if (!d.primary) continue;
    char letter = NextFreeLetter(files, next);
    // withoutDos is already complete here, so running out of letters only leaves the remaining
    // volumes unmapped.
    if (!letter) return withoutDos;
    files.Map(letter, std::move(d.primary));
  }
  for (DiskVolumes& d : disks)
    for (auto& volume : d.logicals) {
      char letter = NextFreeLetter(files, next);
      if (!letter) return withoutDos;
      files.Map(letter, std::move(volume));
    }
  for (DiskVolumes& d : disks)
    for (auto& volume : d.otherPrimaries) {
      char letter = NextFreeLetter(files, next);
      if (!letter) return withoutDos;
      files.Map(letter, std::move(volume));
    }
  return withoutDos;
}

}  // namespace pc
