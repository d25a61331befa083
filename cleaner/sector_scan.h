// The disk scan for signed sectors: the partition-table entry and boot
// sector layouts, the record of one found sector, the scan with its
// progress display, and the classification of each sector by its contents.
#pragma once

#include <cstdint>
#include <vector>

#include "cleaner/bios_disk.h"

namespace cleaner {

class Output;

// One 16-byte partition-table entry and the boot sector's parameter block,
// as platform/disk/disk_format.h decodes them. The analysis compares their
// 32-bit numbers (firstSector, sectorCount, totalSectors32) as signed values:
// 80000000h and more count as negative.
using pc::kPartitionEntries;
using pc::PartitionEntry;
using BootParameters = pc::BiosParameterBlock;

enum class SectorKind : uint8_t { Undefined = 0, Partition = 1, Boot = 2, Fluke = 3 };
const char* SectorKindName(SectorKind kind);

// Partition types the contents imply, in the numbering of systemId.
inline constexpr uint8_t kTypeMaster = 0;  // Partition record with an active entry
inline constexpr uint8_t kTypeFat12 = pc::kPartitionFat12;
inline constexpr uint8_t kTypeFat16Small = pc::kPartitionFat16Small;
// Partition record without an active entry.
inline constexpr uint8_t kTypeExtended = pc::kPartitionExtended;
inline constexpr uint8_t kTypeFat16Big = pc::kPartitionFat16;
inline constexpr uint8_t kTypeUnknown = 255;

struct SectorRecord;

// One partition-table entry of a Partition record that points at a record.
struct Claim {
  SectorRecord* claimer = nullptr;
  uint8_t entryIndex = 0;
};

struct SectorRecord {
  BiosDisk* disk = nullptr;
  SectorRecord* next = nullptr;
  SectorRecord* prev = nullptr;
  SectorRecord* owner = nullptr;
  SectorRecord* bestClaim = nullptr;
  bool geometryFault = false;
  std::vector<Claim> claims;
  SectorKind kind = SectorKind::Undefined;
  uint8_t type = kTypeUnknown;
  int32_t psn = 0;
  int32_t maxLsn = 0;
  PackedChs address = {0, 0, 0};
  SectorBuffer data{};

  PartitionEntry Entry(int index) const;
  BootParameters Boot() const;
};

// The most signed sectors one scan records. A disk holding more ends the run
// with an abort rather than exhausting memory.
inline constexpr size_t kMaxSectorRecords = 16384;

enum class ScanResult {
  Found,          // at least one signed sector recorded
  NotSigned,      // sector 0 reads but is unsigned, or nothing signed found
  TooManyRecords  // more signed sectors than kMaxSectorRecords
};

// Builds disk.sectorList, writing the progress display to out.
ScanResult ScanDisk(BiosDisk& disk, bool fullScan, Output& out);

// Copies the disk's buffer into a new record linked right after `after`
// (at the list's head when after is none).
SectorRecord* NewSectorRecord(BiosDisk& disk, SectorRecord* after, int32_t cylinder, int32_t head,
                              int32_t sector);
SectorKind ClassifyKind(SectorRecord& record);
uint8_t ClassifyType(SectorRecord& record);
SectorRecord* FindRecordByPsn(const BiosDisk& disk, int32_t psn);

}  // namespace cleaner
