// A disk as a BIOS addresses it: sectors of 512 bytes, counted in
// cylinders, heads and sectors per track, and the packed cylinder/head/sector
// address that partition entries and INT 13h hold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

inline constexpr size_t kSectorBytes = 512;

struct DiskGeometry {
  int cylinders = 0;  // counts, not highest numbers
  int heads = 0;
  int sectorsPerTrack = 0;
};

// Byte 0: head; byte 1: sector (1-based) in bits 0-5, cylinder bits 8-9 in
// bits 6-7; byte 2: cylinder bits 0-7. So cylinders 0 to 1023, heads 0 to
// 255, sectors 0 to 63.
using PackedChs = std::array<uint8_t, 3>;

inline constexpr int ChsCylinder(const PackedChs& chs) { return ((chs[1] & 0xC0) << 2) | chs[2]; }
inline constexpr int ChsHead(const PackedChs& chs) { return chs[0]; }
inline constexpr int ChsSector(const PackedChs& chs) { return chs[1] & 0x3F; }

inline PackedChs ChsAt(const uint8_t* p) { return {p[0], p[1], p[2]}; }

}  // namespace pc
