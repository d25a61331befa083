/*
 * Turns a disk's partition table and the chains of its extended partitions into byte ranges of DOS
 * volumes. The table in sector 0 is gone through first, then each extended partition found there
 * is followed in turn. A chain that breaks off keeps the drives found up to that point and does
 * not make the search fail.
 */
#include "platform/volume/disk_partitions.h"

#include <set>

#include "platform/format/disk_geometry.h"
#include "platform/format/mbr.h"

namespace pc {

namespace {

constexpr uint64_t kSector = kSectorBytes;
// Extended chains longer than this are treated as damaged.
constexpr int kMaxLogicalDrives = 64;

bool IsDriveType(uint8_t type, bool laterDos) {
  return IsDosPartitionType(type) ||
         (laterDos &&
          (type == kPartitionFat32 || type == kPartitionFat32Lba || type == kPartitionFat16Lba));
}

bool ReadSector(DiskImage& disk, uint64_t lba, uint8_t* out) {
  return disk.ReadAt(lba * kSector, out, kSector);
}

void FollowExtended(DiskImage& disk, uint64_t extendedStart, std::vector<PartitionVolume>& logicals,
                    bool laterDos) {
  std::set<uint64_t> seen;
  uint64_t ebr = extendedStart;
  const uint64_t diskSectors = disk.Size() / kSector;
  for (int n = 0; n < kMaxLogicalDrives; ++n) {
    // Remembering each sector visited stops a chain that links back to an earlier one, which would
    // list its drives again.
    if (ebr >= diskSectors || !seen.insert(ebr).second) return;
    uint8_t s[kSector];
    if (!ReadSector(disk, ebr, s) || !HasBootSignature(s)) return;
    uint64_t next = 0;
    for (int i = 0; i < kPartitionEntries; ++i) {
      const PartitionEntry e = ReadPartitionEntry(s, i);
      const uint8_t type = e.systemId;
      const uint64_t start = e.firstSector, count = e.sectorCount;
      if (IsDriveType(type, laterDos) && count > 0) {
        // A drive's start counts from the sector that describes it, but a link's start counts from
        // the beginning of the whole extended partition. With that at 1000, a link of 500 leads to
        // sector 1500, and a drive there with start 63 begins at 1563.
        logicals.push_back({(ebr + start) * kSector, count * kSector, type});
      } else if (IsExtendedPartitionType(type) && next == 0 && start > 0) {
        next = extendedStart + start;
      }
    }
    if (next == 0) return;
    ebr = next;
  }
}

}  // namespace

bool FindDosPartitions(DiskImage& disk, std::vector<PartitionVolume>& primaries,
                       std::vector<PartitionVolume>& logicals, bool laterDos) {
  // Emptied before the read, so a false result leaves both lists empty.
  primaries.clear();
  logicals.clear();
  uint8_t s[kSector];
  if (!ReadSector(disk, 0, s) || !HasBootSignature(s)) return false;
  std::vector<uint64_t> extended;
  for (int i = 0; i < kPartitionEntries; ++i) {
    const PartitionEntry e = ReadPartitionEntry(s, i);
    const uint8_t type = e.systemId;
    const uint64_t start = e.firstSector, count = e.sectorCount;
    if (start == 0 || count == 0) continue;
    if (IsDriveType(type, laterDos)) primaries.push_back({start * kSector, count * kSector, type});
    if (IsExtendedPartitionType(type)) extended.push_back(start);
  }
  for (uint64_t start : extended) FollowExtended(disk, start, logicals, laterDos);
  return true;
}

}  // namespace pc
