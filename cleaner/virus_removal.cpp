// Recognition and removal of the four known partition-sector viruses.
#include "cleaner/virus_removal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "cleaner/run_state.h"

namespace cleaner {

namespace {

// Three of the patterns are the code that lowers the BIOS memory size at
// 0000:0413h by 2, 1 or 6 KB; June4's is a run of its own data.
constexpr uint8_t kStonedPattern[] = {0xA1, 0x13, 0x04, 0x48, 0x48, 0xA3, 0x13, 0x04};
// A single 48 byte stands before the A3 where Stoned's pattern has two, so at any one place in the
// bytes only one of the two can match.
constexpr uint8_t kTelefonicaPattern[] = {0xA1, 0x13, 0x04, 0x48, 0xA3, 0x13, 0x04};
constexpr uint8_t kJune4Pattern[] = {0x37, 0x37, 0x37, 0x37, 0x37, 0x55, 0x7B, 0x78};
constexpr uint8_t kJoshiPattern[] = {0xA1, 0x13, 0x04, 0x2D, 0x06, 0x00, 0xA3, 0x13, 0x04};

constexpr uint32_t kSegment9000 = 0x9000u * 16;
constexpr uint32_t kSegment9800 = 0x9800u * 16;
// Sixteen bytes short of 64 KB, so the length fits 16 bits; from 0x98000 the area ends just below
// 0xA7FF0.
constexpr uint16_t kMemoryAreaLength = 65520;

// The BIOS base-memory size in KB, 0040:0013.
constexpr uint32_t kBaseMemoryWord = 0x413;
// A size such as 640 KB passes, while the sizes the patterns' code leaves of it do not: 638, 639
// and 634 have remainders 14, 15 and 10.
constexpr uint16_t kMemoryGranule = 16;
// The pattern is looked for in the sector's first 502 bytes only.
constexpr uint16_t kSectorSearchLength = 502;

constexpr char kNotRemoved[] = "        Virus not removed.";

// The count after each list of ranges has to match it: the unused slots are {0, 0}, which as an
// inclusive range would fold byte 0 into the hash.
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
  // Each place that holds the first byte, then the rest compared: memory and
  // sectors are mostly other bytes, which memchr passes over a block at a time.
  const uint8_t* const lastStart = area + (length - pattern.size());
  for (const uint8_t* at = area; at <= lastStart; ++at) {
    // The count takes in lastStart itself: a 4-byte pattern in 10 bytes has 7 possible starts,
    // offsets 0 to 6. After a failed compare the loop resumes one byte further on, so overlapping
    // candidates are still tried.
    at = static_cast<const uint8_t*>(
        std::memchr(at, pattern[0], static_cast<size_t>(lastStart - at) + 1));
    if (at == nullptr) return 0;
    if (std::memcmp(at + 1, pattern.data() + 1, pattern.size() - 1) == 0) {
      return static_cast<uint16_t>(at - area + 1);
    }
  }
  return 0;
}

uint16_t SectorHash(std::span<const uint8_t, 512> sector, std::span<const HashRange> ranges) {
  uint16_t h = 0;
  for (const HashRange& range : ranges) {
    for (int offset = range.first; offset <= range.last; ++offset) {
      if (offset < 0 || offset >= 512) continue;
      // Rotating brings the top bit back in at the bottom: h = 0x8001 with byte 0x05 turns to
      // 0x0003, then 0x0006. The order of bytes and ranges therefore matters.
      h = static_cast<uint16_t>(((h << 1) | (h >> 15)) ^ sector[offset]);
    }
  }
  return h & 0x7FFF;
}

RunEnd RemovePartitionVirus(Zendrel& run, BiosDisk& disk) {
  pc::LowMemory& memory = run.machine.memory;

  if (memory.Word(kBaseMemoryWord) % kMemoryGranule != 0) {
    Line(run, "Abort : Memory is not a multiple of 16K, please make sure that");
    Line(run, "        you boot from a clean DOS diskette.");
    return Outcome::Aborted;
  }

  SectorBuffer infected{};
  if (!disk.ReadSector(0, infected)) {
    Line(run, "Abort : Error reading physical sector 0.");
    return Outcome::Aborted;
  }
  if (!pc::HasBootSignature(infected.data())) {
    Line(run, "Warning : No Boot Signature on physical sector 0.");
    return Outcome::Aborted;
  }

  // The areas overlap: the memory that spans them all is looked at in
  // place, or else copied once.
  uint32_t first = UINT32_MAX, end = 0;
  // With the table as it stands this gives 0x90000 up to 0xA7FF0, 98288 bytes, so one view or one
  // copy serves the four searches.
  for (const KnownVirus& virus : KnownViruses()) {
    first = std::min(first, virus.memoryStart);
    end = std::max(end, virus.memoryStart + virus.memoryLength);
  }
  const uint8_t* span = memory.View(first, end - first);
  std::unique_ptr<uint8_t[]> copy;
  if (span == nullptr) {
    copy = std::make_unique_for_overwrite<uint8_t[]>(end - first);
    memory.Copy(first, copy.get(), end - first);
    span = copy.get();
  }
  for (const KnownVirus& virus : KnownViruses()) {
    const uint8_t* area = span + (virus.memoryStart - first);
    // A hit ends the run before sector 0 is rewritten, because code still active in memory could
    // infect it again.
    if (FindPattern(area, virus.memoryLength, virus.pattern) != 0) {
      Line(run, "Abort : Virus in memory. Switch off and boot from a clean DOS diskette.");
      return Outcome::Aborted;
    }
  }

  const KnownVirus* found = nullptr;
  for (const KnownVirus& virus : KnownViruses()) {
    // The first match in table order decides; the later entries are then not tried.
    if (FindPattern(infected.data(), kSectorSearchLength, virus.pattern) != 0) {
      found = &virus;
      break;
    }
  }
  if (!found) return RunEnd::Go();

  const std::string name(VirusNames[found->index]);
  // Recorded before the hash test, so the account names the virus even when it is not removed.
  run.account.virus = name;
  Line(run, "Warning : The partition sector is infected with " + name + " virus.");
  // The pattern alone is not enough: oldSectorPsn belongs to the version with this hash, and
  // another version may keep the old sector elsewhere.
  if (SectorHash(infected, found->Ranges()) != found->expectedHash) {
    Line(run, "Abort : This is not a known version of the virus.");
    Line(run, kNotRemoved);
    return Outcome::Aborted;
  }

  Line(run, "Looking for old partition sector ...");
  const int32_t oldPsn = found->oldSectorPsn;
  const std::string psnText = std::to_string(oldPsn) + ".";
  SectorBuffer old{};
  if (!disk.ReadSector(oldPsn, old)) {
    Line(run, "Abort : Error reading physical sector " + psnText);
    Line(run, kNotRemoved);
    return Outcome::Aborted;
  }
  if (!pc::HasBootSignature(old.data())) {
    Line(run, "Warning : No Boot Signature on physical sector " + psnText);
    Line(run, kNotRemoved);
    return Outcome::Aborted;
  }
  Line(run, "Original partition sector read ...");

  // The old sector's code; the infected sector's table and signature stay.
  std::copy(old.begin(), old.begin() + pc::kPartitionTableOffset, infected.begin());
  // The only write in this function; the failures above it return Aborted with the disk unchanged.
  if (!disk.WriteSector(0, infected)) {
    Line(run, "Abort : Error writing physical sector 0.");
    Line(run, kNotRemoved);
    return Outcome::WriteFailed;
  }
  Line(run, "The hard disk is now clear of " + name + " virus.");

  for (int i = 0; i < pc::kPartitionEntries; ++i) {
    const pc::PartitionEntry entry = pc::ReadPartitionEntry(infected.data(), i);
    int32_t cylinder = 0, head = 0, sector = 0;
    UnpackChs(entry.startAddress, cylinder, head, sector);
    // Looks for a partition that starts on the first track, no later than sector number oldPsn.
    // With oldPsn 6 a start at sector 2 gives the warning and one at sector 7 does not. There is
    // no break, so two such entries warn twice.
    if (pc::IsClassicDosPartitionType(entry.systemId) && cylinder == 0 && head == 0 &&
        sector <= oldPsn) {
      Line(run, "Warning : The virus overwrote part of the FAT for the first DOS partition.");
      Line(run, "          This program does not attempt to correct the problem.");
      Line(run, "          Please phone if you need advice.");
    }
  }
  return Outcome::Done;
}

}  // namespace cleaner
