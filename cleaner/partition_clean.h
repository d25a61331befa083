// Cleaning sector 0: the confirmation, the backup that must come first, the
// new sector (clean boot code, the chosen partition table) and its write.
#pragma once

#include <array>
#include <cstdint>

#include "clean_boot_code.h"
#include "cleaner/run_state.h"

namespace cleaner {

struct SectorRecord;

// The clean master boot program with its three messages, assembled from
// clean_boot_code.asm: 224 bytes, the last five zero.
inline constexpr size_t kCleanBootCodeSize = 224;
inline constexpr const std::array<uint8_t, kCleanBootCodeSize>& CleanBootCode =
    generated::kCleanBootCode;

// True at once under /F; otherwise says what will happen and asks.
bool ConfirmClean(Zendrel& run);

// Sector 0 as a clean writes it: the boot code, zeros, then the partition
// table and signature (the 66 bytes at offset 446) of sourceData.
SectorBuffer CleanPartitionSector(const SectorBuffer& sourceData);

// Backs the disk up (to options.pathName, with messages), then writes the
// clean sector 0 built from sourceData, the data of the record chosen as the
// source of the partition table: Written, NothingChanged when the backup
// was not completed (sector 0 untouched), WriteFailed when the write failed.
RunEnd RewritePartitionSector(Zendrel& run, BiosDisk& disk, const SectorBuffer& sourceData,
                              int32_t passwordCode);
// The same with the record chosen as the data source.
RunEnd RewritePartitionSector(Zendrel& run, BiosDisk& disk, const SectorRecord& source,
                              int32_t passwordCode);

}  // namespace cleaner
