// The disk scan for signed sectors: the partition-table entry and boot
// sector layouts, the record of one found sector, the scan with its
// progress display, and the classification of each sector by its contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "cleaner/bios_disk.h"
#include "platform/format/fat.h"
#include "platform/format/mbr.h"

namespace cleaner {

// One 16-byte partition-table entry and the boot sector's parameter block,
// as platform/format/mbr.h and fat.h decode them. The analysis compares their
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
  const BiosDisk* disk = nullptr;  // the device the sector came from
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

// What the analysis knows of a Partition record's validity (its values are
// the analysis's own).
enum class Validity : uint8_t;

// The records of one scan, in list order. The list owns them; a record
// stays where it is for the rest of the run, so claims, owners and best
// claims point at records. Records are only ever added.
class SectorList {
 public:
  using iterator = std::list<SectorRecord>::iterator;
  using const_iterator = std::list<SectorRecord>::const_iterator;

  iterator begin() { return records_.begin(); }
  iterator end() { return records_.end(); }
  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }
  bool empty() const { return records_.empty(); }
  size_t size() const { return records_.size(); }

  // At the end of the list, or directly after `after`.
  iterator Append(SectorRecord record);
  iterator InsertAfter(iterator after, SectorRecord record);

  // The first record in list order whose psn equals the value, or none.
  SectorRecord* FindRecordByPsn(int32_t psn);
  const SectorRecord* FindRecordByPsn(int32_t psn) const;

  // The analysis's validity of each Partition record walked so far. It
  // holds for the records as they are: a record added since empties it.
  std::unordered_map<const SectorRecord*, Validity>& ValidityCache() const;

 private:
  std::list<SectorRecord> records_;
  // The first record of each PSN in list order, for indexedRecords_ records.
  mutable std::unordered_map<int32_t, const SectorRecord*> firstByPsn_;
  mutable size_t indexedRecords_ = 0;
  mutable std::unordered_map<const SectorRecord*, Validity> validity_;
  mutable size_t validityRecords_ = 0;
};

// The most signed sectors one scan records. A disk holding more ends the run
// with an abort rather than exhausting memory.
inline constexpr size_t kMaxSectorRecords = 16384;

enum class ScanResult {
  Found,          // at least one signed sector recorded
  NotSigned,      // sector 0 reads but is unsigned, or nothing signed found
  TooManyRecords  // more signed sectors than kMaxSectorRecords
};

// Adds the disk's signed sectors to records, writing the progress display
// through the console.
ScanResult ScanDisk(BiosDisk& disk, bool fullScan, SectorList& records, common::Console& console);

// A record of data, read from the disk at cylinder, head and sector,
// classified.
SectorRecord NewSectorRecord(const BiosDisk& disk, const SectorBuffer& data, int32_t cylinder,
                             int32_t head, int32_t sector);
SectorKind ClassifyKind(SectorRecord& record);
uint8_t ClassifyType(SectorRecord& record);

}  // namespace cleaner
