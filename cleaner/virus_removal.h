// The four known partition-sector viruses: recognising them in memory and in
// sector 0, and putting back the partition sector each one moved away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cleaner/bios_disk.h"
#include "cleaner/exit_codes.h"

namespace cleaner {

// Names by virus index; index 0 ("None") is never printed.
inline constexpr std::array<std::string_view, 5> VirusNames = {"None", "Stoned", "Telefonica",
                                                               "June4", "Joshi"};

// Inclusive byte offsets of sector 0 folded into SectorHash.
struct HashRange {
  int first;
  int last;
};

inline constexpr size_t kMaxHashRanges = 10;

struct KnownVirus {
  int index;                         // into VirusNames
  std::span<const uint8_t> pattern;  // the bytes that identify it
  uint32_t memoryStart;              // linear start of the memory area searched
  uint16_t memoryLength;             // bytes of that area
  std::array<HashRange, kMaxHashRanges> ranges;
  size_t rangeCount;
  uint16_t expectedHash;  // SectorHash of the known version
  int32_t oldSectorPsn;   // where it keeps the partition sector it replaced
  std::span<const HashRange> Ranges() const { return {ranges.data(), rangeCount}; }
};

// The table, in the order the tests run: Stoned, Telefonica, June4, Joshi.
std::span<const KnownVirus> KnownViruses();

// 1-based position of the first occurrence of pattern in area[0, length),
// or 0; an empty pattern or one longer than the area gives 0.
uint16_t FindPattern(const uint8_t* area, uint16_t length, std::span<const uint8_t> pattern);

// h = rotl16(h, 1) XOR byte over every offset of every range, in order;
// the result keeps 15 bits. A range whose first offset lies above its last
// adds nothing.
uint16_t SectorHash(std::span<const uint8_t, 512> sector, std::span<const HashRange> ranges);

struct Zendrel;

// Checks memory and sector 0 for the known viruses and puts back the
// partition sector a known version moved away: Done when a virus was
// removed, Aborted or WriteFailed when the run must stop without it,
// the run going on (nothing written) when sector 0 holds no known virus.
RunEnd RemovePartitionVirus(Zendrel& run, BiosDisk& disk);

}  // namespace cleaner
