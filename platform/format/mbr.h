// The partition sector (master boot record) of a PC hard disk, and the
// sector of an extended partition that holds a logical drive's entry: boot
// code, a table of four 16-byte entries at 446 (1BEh), the signature 55h AAh
// at 510 (1FEh); the partition types and their names.
//
// Plain data layout with no host calls: the programs' logic may use it. What
// the programs' own rules compute from these fields stays with those rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/format/byte_order.h"
#include "platform/format/disk_geometry.h"

namespace pc {

// ---- The table and the signature.

inline constexpr size_t kPartitionTableOffset = 446;  // 1BEh
inline constexpr size_t kPartitionEntrySize = 16;
inline constexpr int kPartitionEntries = 4;
inline constexpr size_t kSignatureOffset = 510;  // 1FEh
// The signature bytes 55h AAh that end a partition sector (and a volume's
// boot sector), read as a little-endian word.
inline constexpr uint16_t kBootSignature = 0xAA55;
// The four entries and the signature: what follows the boot code.
inline constexpr size_t kPartitionTableAndSignature = kSectorBytes - kPartitionTableOffset;

// Offsets within one entry.
inline constexpr size_t kEntryBootIndicator = 0;
inline constexpr size_t kEntryStartChs = 1;
inline constexpr size_t kEntryType = 4;
inline constexpr size_t kEntryEndChs = 5;
inline constexpr size_t kEntryFirstSector = 8;
inline constexpr size_t kEntrySectorCount = 12;

// Boot indicator of the active (bootable) partition; an inactive one holds 0.
inline constexpr uint8_t kActivePartition = 0x80;

inline uint16_t SignatureWord(const uint8_t* sector) { return GetLe16(sector + kSignatureOffset); }
inline bool HasBootSignature(const uint8_t* sector) {
  return SignatureWord(sector) == kBootSignature;
}

// The raw bytes of entry index (0 to 3) of a partition sector.
inline const uint8_t* PartitionEntryBytes(const uint8_t* sector, int index) {
  return sector + kPartitionTableOffset + static_cast<size_t>(index) * kPartitionEntrySize;
}
inline uint8_t* PartitionEntryBytes(uint8_t* sector, int index) {
  return sector + kPartitionTableOffset + static_cast<size_t>(index) * kPartitionEntrySize;
}

// One 16-byte entry, decoded. firstSector counts from the sector that holds
// the table (0 for the master partition sector, the extended partition's
// start for a logical drive's).
struct PartitionEntry {
  uint8_t bootIndicator = 0;
  PackedChs startAddress = {0, 0, 0};
  uint8_t systemId = 0;  // the partition type; 0 for an empty entry
  PackedChs endAddress = {0, 0, 0};
  uint32_t firstSector = 0;
  uint32_t sectorCount = 0;
};

inline PartitionEntry ReadPartitionEntry(const uint8_t* sector, int index) {
  const uint8_t* e = PartitionEntryBytes(sector, index);
  PartitionEntry entry;
  entry.bootIndicator = e[kEntryBootIndicator];
  entry.startAddress = ChsAt(e + kEntryStartChs);
  entry.systemId = e[kEntryType];
  entry.endAddress = ChsAt(e + kEntryEndChs);
  entry.firstSector = GetLe32(e + kEntryFirstSector);
  entry.sectorCount = GetLe32(e + kEntrySectorCount);
  return entry;
}

// ---- Partition types.

inline constexpr uint8_t kPartitionFat12 = 0x01;
inline constexpr uint8_t kPartitionFat16Small = 0x04;  // FAT16 below 32 MB
inline constexpr uint8_t kPartitionExtended = 0x05;
inline constexpr uint8_t kPartitionFat16 = 0x06;  // FAT16 of 32 MB and more
inline constexpr uint8_t kPartitionFat32 = 0x0B;
inline constexpr uint8_t kPartitionFat32Lba = 0x0C;
inline constexpr uint8_t kPartitionFat16Lba = 0x0E;
inline constexpr uint8_t kPartitionExtendedLba = 0x0F;
inline constexpr uint8_t kPartitionGptProtective = 0xEE;

// The FAT12 and FAT16 types that DOS letters as drives: 01h, 04h, 06h.
inline constexpr bool IsDosPartitionType(uint8_t type) {
  return type == kPartitionFat12 || type == kPartitionFat16Small || type == kPartitionFat16;
}
// Extended partitions, whose chains hold the logical drives: 05h, 0Fh.
inline constexpr bool IsExtendedPartitionType(uint8_t type) {
  return type == kPartitionExtended || type == kPartitionExtendedLba;
}
// The types DOS itself wrote before LBA: the three FAT types and the CHS
// extended type (01h, 04h, 05h, 06h).
inline constexpr bool IsClassicDosPartitionType(uint8_t type) {
  return IsDosPartitionType(type) || type == kPartitionExtended;
}

// A short name for a partition type, or null for a type without one here.
inline constexpr const char* PartitionTypeName(uint8_t type) {
  switch (type) {
    case kPartitionFat12:
      return "FAT12";
    case kPartitionFat16Small:
      return "FAT16 under 32 MB";
    case kPartitionExtended:
      return "extended";
    case kPartitionFat16:
      return "FAT16";
    case kPartitionFat32:
      return "FAT32";
    case kPartitionFat32Lba:
      return "FAT32 LBA";
    case kPartitionFat16Lba:
      return "FAT16 LBA";
    case kPartitionExtendedLba:
      return "extended LBA";
    case kPartitionGptProtective:
      return "GPT protective";
    default:
      return nullptr;
  }
}

}  // namespace pc
