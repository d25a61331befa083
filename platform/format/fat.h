// The FAT file system as it lies on a volume: the BIOS parameter block of
// its boot sector (with the fields FAT32 adds), the one test of whether a
// sector is a FAT boot sector, the values of FAT entries, and the 32-byte
// directory entries with the long-name pieces that precede a short entry.
//
// Plain data layout with no host calls: the programs' logic may use it. What
// the programs' own rules compute from these fields (their wrap-arounds, their
// FAT-size estimate) stays with those rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/format/byte_order.h"

namespace pc {

// ---- The BIOS parameter block of a FAT boot sector: offsets in the sector.

inline constexpr size_t kBpbBytesPerSector = 0x0B;  // 2 bytes
inline constexpr size_t kBpbSectorsPerCluster = 0x0D;
inline constexpr size_t kBpbReservedSectors = 0x0E;  // 2
inline constexpr size_t kBpbFatCount = 0x10;
inline constexpr size_t kBpbRootEntries = 0x11;     // 2
inline constexpr size_t kBpbTotalSectors16 = 0x13;  // 2; 0 when the count is in totalSectors32
inline constexpr size_t kBpbMedia = 0x15;
inline constexpr size_t kBpbSectorsPerFat = 0x16;    // 2
inline constexpr size_t kBpbSectorsPerTrack = 0x18;  // 2
inline constexpr size_t kBpbHeads = 0x1A;            // 2
inline constexpr size_t kBpbHiddenSectors = 0x1C;    // 4: sectors before the volume
inline constexpr size_t kBpbTotalSectors32 = 0x20;   // 4

struct BiosParameterBlock {
  uint16_t bytesPerSector = 0;
  uint8_t sectorsPerCluster = 0;
  uint16_t reservedSectors = 0;
  uint8_t fatCount = 0;
  uint16_t rootEntries = 0;
  uint16_t totalSectors16 = 0;
  uint8_t media = 0;
  uint16_t sectorsPerFat = 0;
  uint16_t sectorsPerTrack = 0;
  uint16_t heads = 0;
  uint32_t hiddenSectors = 0;
  uint32_t totalSectors32 = 0;
};

inline BiosParameterBlock ReadBiosParameterBlock(const uint8_t* bootSector) {
  const uint8_t* s = bootSector;
  BiosParameterBlock b;
  b.bytesPerSector = GetLe16(s + kBpbBytesPerSector);
  b.sectorsPerCluster = s[kBpbSectorsPerCluster];
  b.reservedSectors = GetLe16(s + kBpbReservedSectors);
  b.fatCount = s[kBpbFatCount];
  b.rootEntries = GetLe16(s + kBpbRootEntries);
  b.totalSectors16 = GetLe16(s + kBpbTotalSectors16);
  b.media = s[kBpbMedia];
  b.sectorsPerFat = GetLe16(s + kBpbSectorsPerFat);
  b.sectorsPerTrack = GetLe16(s + kBpbSectorsPerTrack);
  b.heads = GetLe16(s + kBpbHeads);
  b.hiddenSectors = GetLe32(s + kBpbHiddenSectors);
  b.totalSectors32 = GetLe32(s + kBpbTotalSectors32);
  return b;
}

// The fields a FAT32 parameter block has after the common ones (where a
// FAT12 or FAT16 one has its drive number and volume label).
inline constexpr size_t kBpbSectorsPerFat32 = 0x24;  // 4
inline constexpr size_t kBpbFat32Flags = 0x28;       // 2
inline constexpr size_t kBpbRootCluster = 0x2C;      // 4
// In the flags: with bit 7 set only the FAT numbered in bits 0-3 is kept up
// to date; else every copy mirrors the first.
inline constexpr uint16_t kFat32NoMirroring = 0x80;
inline constexpr uint16_t kFat32ActiveFatMask = 0x0F;

// Whether a sector is the boot sector of a FAT volume, and if not, the first
// thing that says it is not. Every reader of the volumes asks this one
// question: the drives over an image, the geometry a boot sector states, the
// host's notes on a refused disk. A boot sector starts with a jump over its
// parameter block (a partition sector starts with code), its sectors are a
// power of two from 512 to 4096 bytes (DOS's own 512, and the larger logical
// sectors of big volumes), its clusters a power of two of sectors, and it
// has at least one FAT. The boot signature is not asked for: DOS reads a
// volume without one, only the code that starts a system looks at it.
enum class FatBootSectorCheck : uint8_t {
  Ok,
  NoJump,                // byte 0 is no jump (EBh or E9h)
  BadBytesPerSector,     // not 512, 1024, 2048 or 4096
  BadSectorsPerCluster,  // 0 or not a power of two
  NoFat,                 // a FAT count of 0
};

inline constexpr uint8_t kShortJump = 0xEB;
inline constexpr uint8_t kNearJump = 0xE9;
inline constexpr uint16_t kMinFatSectorBytes = 512;
inline constexpr uint16_t kMaxFatSectorBytes = 4096;

inline FatBootSectorCheck CheckFatBootSector(const uint8_t* s) {
  if (s[0] != kShortJump && s[0] != kNearJump) return FatBootSectorCheck::NoJump;
  const BiosParameterBlock bpb = ReadBiosParameterBlock(s);
  const uint16_t bps = bpb.bytesPerSector;
  if (bps < kMinFatSectorBytes || bps > kMaxFatSectorBytes || (bps & (bps - 1)) != 0)
    return FatBootSectorCheck::BadBytesPerSector;
  const uint8_t spc = bpb.sectorsPerCluster;
  if (spc == 0 || (spc & (spc - 1)) != 0) return FatBootSectorCheck::BadSectorsPerCluster;
  if (bpb.fatCount == 0) return FatBootSectorCheck::NoFat;
  return FatBootSectorCheck::Ok;
}

// ---- FAT entries. Clusters are numbered from 2, the first of the data
// area. Entry values at or above the end mark end a chain; FAT12's FF7h and
// FAT16's FFF7h mark a bad cluster. FAT32 keeps the top four bits of an entry
// reserved.

inline constexpr uint32_t kFirstDataCluster = 2;
inline constexpr uint32_t kFat12ChainEnd = 0xFF8;
inline constexpr uint32_t kFat12BadCluster = 0xFF7;
inline constexpr uint32_t kFat16ChainEnd = 0xFFF8;
inline constexpr uint32_t kFat16BadCluster = 0xFFF7;
inline constexpr uint32_t kFat32EntryMask = 0x0FFFFFFF;
inline constexpr uint32_t kFat32ChainEnd = 0x0FFFFFF8;
// A volume of fewer than kFat16Clusters clusters has 12-bit FAT entries, one
// of fewer than kFat32Clusters 16-bit ones.
inline constexpr uint32_t kFat16Clusters = 4085;
inline constexpr uint32_t kFat32Clusters = 65525;
// The highest cluster number a FAT32 volume can have.
inline constexpr uint32_t kMaxFat32Cluster = 0x0FFFFFF6;

// ---- Directory entries: 32 bytes each, a short (8.3) name first.

inline constexpr size_t kDirEntryBytes = 32;
inline constexpr size_t kDirName = 0;       // 8 bytes, blank-padded
inline constexpr size_t kDirExtension = 8;  // 3 bytes, blank-padded
inline constexpr size_t kDirShortNameBytes = 11;
inline constexpr size_t kDirAttribute = 11;
inline constexpr size_t kDirClusterHigh = 20;  // 2: FAT32's high half of the first cluster
inline constexpr size_t kDirTime = 22;         // 2
inline constexpr size_t kDirDate = 24;         // 2
inline constexpr size_t kDirCluster = 26;      // 2: the first cluster (its low half on FAT32)
inline constexpr size_t kDirSize = 28;         // 4: bytes

// What the first name byte says: 00h ends the directory, E5h marks a deleted
// entry, and 05h stands for a name that really starts with E5h.
inline constexpr uint8_t kDirEndMark = 0x00;
inline constexpr uint8_t kDirDeletedMark = 0xE5;
inline constexpr uint8_t kDirNameStartsE5 = 0x05;

// The attribute bits an entry may hold (the DOS attributes), and the
// combination read-only, hidden, system and volume label that marks a piece
// of a long name, which DOS passes by.
inline constexpr uint8_t kDirAttributeBits = 0x3F;
inline constexpr uint8_t kDirLongNamePiece = 0x0F;

// A long-name piece: its order number (1 up) in bits 0-4 of byte 0, bit 6
// set on the last piece (which comes first on the disk), the checksum of its
// short name, and 13 UTF-16 units at these offsets.
inline constexpr uint8_t kLongNameOrderMask = 0x1F;
inline constexpr uint8_t kLongNameLast = 0x40;
inline constexpr size_t kLongNameChecksum = 13;
inline constexpr int kLongNameUnits = 13;
inline constexpr size_t kLongNameUnitAt[kLongNameUnits] = {1,  3,  5,  7,  9,  14, 16,
                                                           18, 20, 22, 24, 28, 30};

}  // namespace pc
