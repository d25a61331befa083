// Recognition and removal of the four known partition-sector viruses.
#include "cleaner/virus_removal.h"

namespace cleaner {

namespace {

// Three of the patterns are the code that lowers the BIOS memory size at
// 0000:0413h by 2, 1 or 6 KB; June4's is a run of its own data.
constexpr uint8_t kStonedPattern[] = {0xA1, 0x13, 0x04, 0x48, 0x48, 0xA3, 0x13, 0x04};
constexpr uint8_t kTelefonicaPattern[] = {0xA1, 0x13, 0x04, 0x48, 0xA3, 0x13, 0x04};
constexpr uint8_t kJune4Pattern[] = {0x37, 0x37, 0x37, 0x37, 0x37, 0x55, 0x7B, 0x78};
constexpr uint8_t kJoshiPattern[] = {0xA1, 0x13, 0x04, 0x2D, 0x06, 0x00, 0xA3, 0x13, 0x04};

constexpr uint32_t kSegment9000 = 0x9000u * 16;
constexpr uint32_t kSegment9800 = 0x9800u * 16;
constexpr uint16_t kMemoryAreaLength = 65520;

const KnownVirus kKnownViruses[] = {
    {1, kStonedPattern, kSegment9000, kMemoryAreaLength, {{{21, 392}}}, 1, 0x621D, 6},
    {2,
     kTelefonicaPattern,
     kSegment9800,
     kMemoryAreaLength,
     {{{30, 73}, {148, 230}, {238, 429}}},
     3,
     0x5902,
     6},
    {3, kJune4Pattern, kSegment9000, kMemoryAreaLength, {{{31, 439}}}, 1, 0x7AF1, 5},
    {4, kJoshiPattern, kSegment9000, kMemoryAreaLength, {{{33, 216}}}, 1, 0x324D, 8},
};

}  // namespace

std::span<const KnownVirus> KnownViruses() { return kKnownViruses; }

uint16_t FindPattern(const uint8_t* area, uint16_t length, std::span<const uint8_t> pattern) {
  if (pattern.empty() || pattern.size() > length) return 0;
  size_t lastStart = length - pattern.size();
  for (size_t start = 0; start <= lastStart; ++start) {
    size_t i = 0;
    while (i < pattern.size() && area[start + i] == pattern[i]) ++i;
    if (i == pattern.size()) return static_cast<uint16_t>(start + 1);
  }
  return 0;
}

uint16_t SectorHash(std::span<const uint8_t, 512> sector, std::span<const HashRange> ranges) {
  uint16_t h = 0;
  for (const HashRange& range : ranges) {
    for (int offset = range.first; offset <= range.last; ++offset) {
      if (offset < 0 || offset >= 512) continue;
      h = static_cast<uint16_t>(((h << 1) | (h >> 15)) ^ sector[offset]);
    }
  }
  return h & 0x7FFF;
}

}  // namespace cleaner
