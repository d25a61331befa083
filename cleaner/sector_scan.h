// The disk scan for signed sectors: the partition-table entry and boot
// sector layouts, the record of one found sector, the scan with its
// progress display, and the classification of each sector by its contents.
#pragma once

#include <cstdint>
#include <vector>

#include "cleaner/bios_disk.h"

namespace cleaner {

class Output;

// One 16-byte partition-table entry, decoded from its little-endian bytes.
struct PartitionEntry {
  uint8_t bootIndicator = 0;
  PackedChs startAddress = {0, 0, 0};
  uint8_t systemId = 0;
  PackedChs endAddress = {0, 0, 0};
  int32_t firstSector = 0;
  int32_t sectorCount = 0;
};

inline constexpr int kPartitionEntrySize = 16;
inline constexpr int kPartitionEntries = 4;
inline constexpr uint8_t kActiveIndicator = 0x80;

// The boot sector fields the analysis reads.
struct BootParameters {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint16_t totalSectors16 = 0;
  uint16_t sectorsPerFat = 0;
  uint16_t sectorsPerTrack = 0;
  uint16_t headCount = 0;
  uint32_t hiddenSectors = 0;
  int32_t totalSectors32 = 0;
};

enum class SectorKind : uint8_t { Undefined = 0, Partition = 1, Boot = 2, Fluke = 3 };
const char* SectorKindName(SectorKind kind);

// Partition types the contents imply, in the numbering of systemId.
inline constexpr uint8_t kTypeMaster = 0;  // Partition record with an active entry
inline constexpr uint8_t kTypeFat12 = 1;
inline constexpr uint8_t kTypeFat16Small = 4;
inline constexpr uint8_t kTypeExtended = 5;  // Partition record without an active entry
inline constexpr uint8_t kTypeFat16Big = 6;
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
