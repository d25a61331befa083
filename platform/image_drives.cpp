/*
 * Opens disk images as DOS drives, singly or as a set spread over the free drive letters. The set
 * is mapped in three passes that share one forward-moving letter, so the order of the images
 * decides the letters.
 */
#include "platform/image_drives.h"

#include "platform/disk_partitions.h"
#include "platform/fat_volume.h"

namespace pc {

namespace {

char NextFreeLetter(DosFiles& files, char& next) {
  while (next <= 'Z' && files.Drive(next) != nullptr) ++next;
  // Handing out Z moves next past it, so later calls return 0.
  return next <= 'Z' ? next++ : 0;
}

}  // namespace

std::unique_ptr<DosDrive> MakeImageDrive(std::shared_ptr<DiskImage> image, std::string& error) {
  return OpenImageDrive(std::move(image), error);
}

void MapDiskPartitions(DosFiles& files, const std::vector<std::shared_ptr<DiskImage>>& images) {
  std::vector<DiskVolumes> disks;
  for (const std::shared_ptr<DiskImage>& image : images) disks.push_back(OpenDiskVolumes(image));
  char next = 'C';
  // Two disks with a primary and one logical each get C and D, then E and F, if those are free.
  for (DiskVolumes& d : disks) {
    if (!d.primary) continue;
    char letter = NextFreeLetter(files, next);
    // Out of letters: the volumes still unmapped are dropped without an error.
    if (!letter) return;
    files.Map(letter, std::move(d.primary));
  }
  for (DiskVolumes& d : disks)
    for (auto& volume : d.logicals) {
      char letter = NextFreeLetter(files, next);
      if (!letter) return;
      files.Map(letter, std::move(volume));
    }
  for (DiskVolumes& d : disks)
    for (auto& volume : d.otherPrimaries) {
      char letter = NextFreeLetter(files, next);
      if (!letter) return;
      files.Map(letter, std::move(volume));
    }
}

}  // namespace pc
