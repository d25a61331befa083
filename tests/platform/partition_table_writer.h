// Writing partition entries, which the programs only read: for tests that
// build partition sectors and check the decoding against what tools wrote.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/format/byte_order.h"
#include "platform/format/disk_geometry.h"
#include "platform/format/mbr.h"

namespace pc {

// The packed address, each value cut to its field: the cylinder to 10 bits,
// the head to 8, the sector to 6.
inline constexpr PackedChs EncodeChs(uint32_t cylinder, uint32_t head, uint32_t sector) {
  return {static_cast<uint8_t>(head),
          static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0)),
          static_cast<uint8_t>(cylinder)};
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

}  // namespace pc
