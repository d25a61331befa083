// The on-disk formats of a PC disk, in one place: byte order, the partition
// sector (boot code, a table of four 16-byte entries at 446, the signature
// 55h AAh at 510), the packed cylinder/head/sector form, the partition type
// numbers and names, the BIOS parameter block of a FAT boot sector, and the
// request block of the large-partition absolute disk read.
//
// Plain data layout with no host calls: the programs' logic may use it. What
// the programs' own rules compute from these fields (their wrap-arounds, their
// FAT-size estimate) stays with those rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

inline constexpr size_t kSectorBytes = 512;

// ---- Byte order: every multi-byte number on a PC disk is little-endian.

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void PutLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t value) {
  PutLe16(p, static_cast<uint16_t>(value));
  PutLe16(p + 2, static_cast<uint16_t>(value >> 16));
}

// Emulators' image containers (qcow2, VHD) store theirs big-endian.
inline uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(GetBe16(p)) << 16) | GetBe16(p + 2);
}
inline uint64_t GetBe64(const uint8_t* p) {
  return (static_cast<uint64_t>(GetBe32(p)) << 32) | GetBe32(p + 4);
}

// ---- Packed cylinder/head/sector, as partition entries and INT 13h hold it.
// Byte 0: head; byte 1: sector (1-based) in bits 0-5, cylinder bits 8-9 in
// bits 6-7; byte 2: cylinder bits 0-7. So cylinders 0 to 1023, heads 0 to
// 255, sectors 0 to 63.
using PackedChs = std::array<uint8_t, 3>;

inline constexpr int ChsCylinder(const PackedChs& chs) { return ((chs[1] & 0xC0) << 2) | chs[2]; }
inline constexpr int ChsHead(const PackedChs& chs) { return chs[0]; }
inline constexpr int ChsSector(const PackedChs& chs) { return chs[1] & 0x3F; }

// Each value cut to its field: the cylinder to 10 bits, the head to 8, the
// sector to 6.
inline constexpr PackedChs EncodeChs(uint32_t cylinder, uint32_t head, uint32_t sector) {
  return {static_cast<uint8_t>(head),
          static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0)),
          static_cast<uint8_t>(cylinder)};
}

// ---- The partition sector.

inline constexpr size_t kPartitionTableOffset = 446;  // 1BEh
inline constexpr size_t kPartitionEntrySize = 16;
inline constexpr int kPartitionEntries = 4;
inline constexpr size_t kSignatureOffset = 510;  // 1FEh
// The signature bytes 55h AAh, read as a little-endian word.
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

inline PackedChs ChsAt(const uint8_t* p) { return {p[0], p[1], p[2]}; }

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

inline void WritePartitionEntry(uint8_t* sector, int index, const PartitionEntry& entry) {
  uint8_t* e = PartitionEntryBytes(sector, index);
  e[kEntryBootIndicator] = entry.bootIndicator;
  for (size_t i = 0; i < 3; ++i) {
    e[kEntryStartChs + i] = entry.startAddress[i];
    e[kEntryEndChs + i] = entry.endAddress[i];
  }
  e[kEntryType] = entry.systemId;
  PutLe32(e + kEntryFirstSector, entry.firstSector);
  PutLe32(e + kEntrySectorCount, entry.sectorCount);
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

// ---- The large-partition form of the absolute disk read (INT 25h).
// A count of FFFFh says that the buffer holds a 10-byte request block: the
// first sector (4 bytes), the sector count (2) and the far address of the
// transfer buffer (offset, then segment; 2 each).

inline constexpr uint16_t kLargeReadCount = 0xFFFF;
inline constexpr size_t kLargeReadBlockSize = 10;

struct LargeReadRequest {
  uint32_t firstSector = 0;
  uint16_t count = 0;
  uint16_t offset = 0;
  uint16_t segment = 0;
};

// The block for a read into the buffer at address, which stands in for its
// real-mode address: segment address/16, offset the remainder.
inline void PutLargeReadRequest(uint8_t* at, uint32_t firstSector, uint16_t count,
                                uintptr_t address) {
  PutLe32(at, firstSector);
  PutLe16(at + 4, count);
  PutLe16(at + 6, static_cast<uint16_t>(address & 0x0F));
  PutLe16(at + 8, static_cast<uint16_t>((address >> 4) & 0xFFFF));
}

inline LargeReadRequest GetLargeReadRequest(const uint8_t* at) {
  return {GetLe32(at), GetLe16(at + 4), GetLe16(at + 6), GetLe16(at + 8)};
}

}  // namespace pc
