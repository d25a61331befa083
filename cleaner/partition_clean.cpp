// The clean of sector 0.
#include "cleaner/partition_clean.h"

#include <algorithm>

#include "cleaner/backup_restore.h"
#include "cleaner/sector_scan.h"

namespace cleaner {

// Asks for consent, builds a replacement sector 0 in memory and writes it only once BackupDisk has
// reported success. The rewrite does not ask by itself: ConfirmClean is a separate step for the
// caller.
bool ConfirmClean(Zendrel& run) {
  if (run.options.fix) return true;
  Line(run, "A backup of the existing partition and boot sector will be made.");
  Line(run, "The partition sector will then be cleaned.");
  Write(run, "Do you wish to proceed ? (y/n)");
  return ConfirmYesNo(run);
}

SectorBuffer CleanPartitionSector(const SectorBuffer& sourceData) {
  SectorBuffer sector{};
  std::copy(CleanBootCode.begin(), CleanBootCode.end(), sector.begin());
  // The boot code ends at offset 223 and this copy starts at 446, so bytes 224 to 445 keep the
  // zeros the buffer began with.
  std::copy_n(sourceData.begin() + pc::kPartitionTableOffset, pc::kPartitionTableAndSignature,
              sector.begin() + pc::kPartitionTableOffset);
  return sector;
}

RunEnd RewritePartitionSector(Zendrel& run, BiosDisk& disk, const SectorBuffer& sourceData,
                              int32_t passwordCode) {
  const SectorBuffer clean = CleanPartitionSector(sourceData);
  if (!BackupDisk(run, disk, passwordCode, false)) {
    Line(run, "Backup incomplete, no changes made.");
    return Outcome::NothingChanged;
  }
  // By now the backup is complete; a failed write is reported but neither retried nor undone here.
  if (!disk.WriteSector(0, clean)) {
    Line(run, "Abort : Error writing physical sector 0.");
    return Outcome::WriteFailed;
  }
  Line(run, "Partition sector successfully cleaned.");
  return Outcome::Written;
}

RunEnd RewritePartitionSector(Zendrel& run, BiosDisk& disk, const SectorRecord& source,
                              int32_t passwordCode) {
  return RewritePartitionSector(run, disk, source.data, passwordCode);
}

}  // namespace cleaner
