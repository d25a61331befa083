#include "platform/host/refusal_hints.h"

#include <cstdio>

#include "platform/disk/disk_format.h"

namespace pc {

namespace {

struct Entry {
  int number = 0;  // 1 to 4
  uint8_t type = 0;
  uint64_t first = 0;
  uint64_t count = 0;
  uint64_t Last() const { return first + count - 1; }
};

std::string Hex(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

// The FAT types of later systems, which DOS does not read.
bool LaterFatType(uint8_t type) {
  return type == kPartitionFat32 || type == kPartitionFat32Lba || type == kPartitionFat16Lba;
}

// The used entries of a partition table; false when sector 0 holds none (no
// signature, a boot indicator other than 00h or 80h, or no used entry).
bool ReadTable(const uint8_t* sector0, std::vector<Entry>& entries) {
  if (!HasBootSignature(sector0)) return false;
  for (int i = 0; i < kPartitionEntries; ++i) {
    const PartitionEntry e = ReadPartitionEntry(sector0, i);
    if (e.bootIndicator != 0x00 && e.bootIndicator != kActivePartition) return false;
    if (e.systemId == 0) continue;
    Entry entry;
    entry.number = i + 1;
    entry.type = e.systemId;
    entry.first = e.firstSector;
    entry.count = e.sectorCount;
    if (entry.count == 0) continue;
    entries.push_back(entry);
  }
  return !entries.empty();
}

// The mtools command that formats the partition as DOS FORMAT would.
std::string FormatCommand(const std::string& name, const DiskGeometry& g, const Entry& e) {
  return "mformat -i " + name + "@@" + std::to_string(e.first * kSectorBytes) + " -T " +
         std::to_string(e.count) + " -h " + std::to_string(g.heads) + " -s " +
         std::to_string(g.sectorsPerTrack) + " -H " + std::to_string(e.first) + " ::";
}

// The line about the types, when no partition is of a DOS type.
std::string TypeHint(const std::string& name, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (IsClassicDosPartitionType(e.type)) return "";
  }
  for (const Entry& e : entries) {
    if (!LaterFatType(e.type)) continue;
    return "partition " + std::to_string(e.number) + " of " + name + " has type " + Hex(e.type) +
           " (" + PartitionTypeName(e.type) +
           "), which DOS cannot read: use type 6 and a FAT16 volume (see man zendrel)";
  }
  return name + " has no DOS partition (type 01h, 04h or 06h): partition " +
         std::to_string(entries.front().number) + " has type " + Hex(entries.front().type) +
         "; make one of type 6 with sfdisk (see man zendrel)";
}

// The line about the first partition that starts off a track or ends past
// the last whole cylinder.
std::string PlacementHint(const std::string& name, const DiskGeometry& g,
                          const std::vector<Entry>& entries) {
  const uint64_t spt = static_cast<uint64_t>(g.sectorsPerTrack);
  const uint64_t last = static_cast<uint64_t>(g.cylinders) * g.heads * spt - 1;
  for (const Entry& e : entries) {
    const bool offTrack = e.first % spt != 0;
    const bool pastEnd = e.Last() > last;
    if (!offTrack && !pastEnd) continue;
    const std::string which = "partition " + std::to_string(e.number) + " of " + name;
    if (offTrack && pastEnd) {
      return which + " starts at sector " + std::to_string(e.first) +
             ", not on a track boundary, and ends past the last whole cylinder: use sfdisk " +
             "start=" + std::to_string(spt) + ", size=" + std::to_string(last - spt + 1);
    }
    if (offTrack) {
      return which + " starts at sector " + std::to_string(e.first) +
             ", not on a track boundary (" + std::to_string(spt) +
             " sectors): start it at sector " + std::to_string(spt) +
             " (sfdisk start=" + std::to_string(spt) + ")";
    }
    return which + " ends at sector " + std::to_string(e.Last()) +
           ", past the last whole cylinder (sector " + std::to_string(last) +
           "): end it there (sfdisk size=" + std::to_string(last - e.first + 1) + ")";
  }
  return "";
}

// The line about the boot sector of the first DOS partition.
std::string BootHint(const std::string& name, const DiskGeometry& g,
                     const std::vector<Entry>& entries, const SectorReader& read, bool otherHints) {
  for (const Entry& e : entries) {
    if (!IsDosPartitionType(e.type)) continue;
    uint8_t s[kSectorBytes];
    if (!read(e.first, s)) return "";
    const std::string which = "partition " + std::to_string(e.number);
    const BiosParameterBlock bpb = ReadBiosParameterBlock(s);
    if (!HasBootSignature(s) || bpb.bytesPerSector != kSectorBytes || bpb.sectorsPerCluster == 0 ||
        bpb.fatCount == 0) {
      return which + " of " + name + " holds no FAT boot sector: format it with " +
             FormatCommand(name, g, e);
    }
    const unsigned spt = bpb.sectorsPerTrack;
    const unsigned heads = bpb.heads;
    const uint32_t hidden = bpb.hiddenSectors;
    if (heads != static_cast<unsigned>(g.heads) ||
        spt != static_cast<unsigned>(g.sectorsPerTrack) || hidden != e.first) {
      return "the boot sector of " + which + " of " + name + " gives " + std::to_string(heads) +
             " heads, " + std::to_string(spt) + " sectors per track, " + std::to_string(hidden) +
             " hidden sectors; the disk has " + std::to_string(g.heads) + ", " +
             std::to_string(g.sectorsPerTrack) + " and the partition starts at " +
             std::to_string(e.first) + ": format it with " + FormatCommand(name, g, e);
    }
    if (otherHints) return "";
    // Table and boot sector look as DOS made them, yet the program refused
    // them: what remains is the volume's layout (its FAT size, or a type
    // that does not fit it), which mkfs.fat makes otherwise than DOS FORMAT.
    return which + " of " + name + " is not laid out as DOS FORMAT lays it out " +
           "(mkfs.fat sizes the FAT otherwise): format it with " + FormatCommand(name, g, e);
  }
  return "";
}

}  // namespace

std::vector<std::string> DiskRefusalHints(const std::string& name, const DiskGeometry& geometry,
                                          const SectorReader& read) {
  std::vector<std::string> hints;
  uint8_t sector0[kSectorBytes];
  if (geometry.heads < 1 || geometry.sectorsPerTrack < 1 || !read(0, sector0)) return hints;
  std::vector<Entry> entries;
  if (!ReadTable(sector0, entries)) {
    hints.push_back(name +
                    " has no partition table: a hard disk image starts with one; make it with "
                    "sfdisk (start=63, type=6, see man zendrel)");
    return hints;
  }
  for (const Entry& e : entries) {
    if (e.type == kPartitionGptProtective) {
      hints.push_back(name +
                      " has a GPT partition table (type EEh), which DOS cannot read: make a DOS "
                      "one with sfdisk --label dos (see man zendrel)");
      return hints;
    }
  }
  for (const std::string& hint :
       {TypeHint(name, entries), PlacementHint(name, geometry, entries)}) {
    if (!hint.empty()) hints.push_back(hint);
  }
  const std::string boot = BootHint(name, geometry, entries, read, !hints.empty());
  if (!boot.empty()) hints.push_back(boot);
  return hints;
}

}  // namespace pc
