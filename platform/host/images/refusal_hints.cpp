#include "platform/host/images/refusal_hints.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/format/disk_geometry.h"
#include "platform/format/fat.h"
#include "platform/format/mbr.h"

namespace pc {

namespace {

struct Entry {
  int number = 0;  // 1 to 4
  uint8_t type = 0;
  uint64_t first = 0;
  uint64_t count = 0;
  PackedChs start{}, end{};
  uint64_t Last() const { return first + count - 1; }
};

std::string Hex(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

bool SameShape(int heads, int sectorsPerTrack, const DiskGeometry& g) {
  return heads == g.heads && sectorsPerTrack == g.sectorsPerTrack;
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
    if (e.systemId == 0 || e.sectorCount == 0) continue;
    Entry entry;
    entry.number = i + 1;
    entry.type = e.systemId;
    entry.first = e.firstSector;
    entry.count = e.sectorCount;
    entry.start = e.startAddress;
    entry.end = e.endAddress;
    entries.push_back(entry);
  }
  return !entries.empty();
}

// A geometry is in doubt when nothing on the disk chose it (given by
// --geometry, the default, or an image format's) and the partition table
// does not confirm it.
bool GeometryInDoubt(const RefusedDisk& d, const uint8_t* sector0) {
  if (d.geometrySource != "--geometry" && d.geometrySource != "default" &&
      d.geometrySource != "image format")
    return false;
  DiskGeometry table;
  return !GeometryFromPartitionTable(sector0, table) ||
         !SameShape(table.heads, table.sectorsPerTrack, d.geometry);
}

// The --geometry to try, when the disk states another one than the run used.
std::string TryGeometryHint(const RefusedDisk& d, const uint8_t* sector0) {
  auto option = [&d](int heads, int spt) {
    const uint64_t cylinders = d.sectors / (static_cast<uint64_t>(heads) * spt);
    return "try --geometry " + std::to_string(std::clamp<uint64_t>(cylinders, 1, 1024)) + "/" +
           std::to_string(heads) + "/" + std::to_string(spt);
  };
  const StatedGeometry& s = d.stated;
  if (s.found && !SameShape(s.heads, s.sectorsPerTrack, d.geometry)) {
    return option(s.heads, s.sectorsPerTrack) + ": the boot sector at sector " +
           std::to_string(s.sector) + " gives " + std::to_string(s.heads) + " heads, " +
           std::to_string(s.sectorsPerTrack) + " sectors";
  }
  DiskGeometry t;
  if (GeometryFromPartitionTable(sector0, t) &&
      !SameShape(t.heads, t.sectorsPerTrack, d.geometry)) {
    return option(t.heads, t.sectorsPerTrack) + ": the partition table gives " +
           std::to_string(t.heads) + " heads, " + std::to_string(t.sectorsPerTrack) + " sectors";
  }
  return "";
}

// A word of a shell command as the shell takes it back: quoted when it
// holds more than letters, digits and the punctuation of paths.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           (c != '\0' && std::strchr("@%+=:,./_-", c) != nullptr);
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Where only a new image would do: how to make one, and how to read the
// files of the FAT volume at sector `volume` (0: none) out of the old one.
// mcopy reads only the disk's own bytes: an image in an emulator format is
// first copied out raw by qemu-img, which reads it and writes only the copy.
std::string NewImageHint(const RefusedDisk& d, uint64_t volume) {
  std::string text =
      "only a new image would do: make one as man zendrel shows (DISK IMAGES) and copy the "
      "files over";
  const std::string at = "@@" + std::to_string(volume * kSectorBytes);
  if (volume == 0) return text;
  if (d.format.empty()) {
    text += " (mcopy -s -i " + ShellWord(d.name + at) + " :: DIR reads them out)";
  } else if (!d.rawCopy.empty()) {
    text += " (qemu-img convert -f " + d.format + " -O raw " + ShellWord(d.name) + " " +
            ShellWord(d.rawCopy) + ", then mcopy -s -i " + ShellWord(d.rawCopy + at) +
            " :: DIR reads them out)";
  }
  return text;
}

// A FAT boot sector as the drives over an image take it: so that no line
// calls a volume unformatted that krovis reads.
bool HoldsFatBootSector(const uint8_t* s) {
  return CheckFatBootSector(s) == FatBootSectorCheck::Ok;
}

// The first partition whose first sector holds a FAT boot sector.
uint64_t FirstVolume(const std::vector<Entry>& entries, const SectorReader& read) {
  for (const Entry& e : entries) {
    uint8_t s[kSectorBytes];
    if (e.first > 0 && read(e.first, s) && HoldsFatBootSector(s)) return e.first;
  }
  return 0;
}

// The line about the types, when no partition is of a DOS type.
std::string TypeHint(const std::string& name, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (IsClassicDosPartitionType(e.type)) return "";
  }
  for (const Entry& e : entries) {
    if (!LaterFatType(e.type)) continue;
    return "partition " + std::to_string(e.number) + " of " + name + " has type " + Hex(e.type) +
           " (" + PartitionTypeName(e.type) + "), which DOS cannot read";
  }
  return name + " has no DOS partition (type 01h, 04h or 06h): partition " +
         std::to_string(entries.front().number) + " has type " + Hex(entries.front().type);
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
             ", not on a track boundary, and ends past the last whole cylinder";
    }
    if (offTrack) {
      return which + " starts at sector " + std::to_string(e.first) +
             ", not on a track boundary (" + std::to_string(spt) + " sectors)";
    }
    return which + " ends at sector " + std::to_string(e.Last()) +
           ", past the last whole cylinder (sector " + std::to_string(last) + ")";
  }
  return "";
}

// Whether a packed address names the sector `lba` under the geometry; an
// address past cylinder 1023 stands for any sector beyond.
bool NamesSector(const PackedChs& chs, uint64_t lba, const DiskGeometry& g) {
  const uint64_t spt = static_cast<uint64_t>(g.sectorsPerTrack);
  const uint64_t heads = static_cast<uint64_t>(g.heads);
  if (lba / (spt * heads) > 1023) return true;
  return static_cast<uint64_t>(ChsCylinder(chs)) == lba / (spt * heads) &&
         static_cast<uint64_t>(ChsHead(chs)) == lba / spt % heads &&
         static_cast<uint64_t>(ChsSector(chs)) == lba % spt + 1;
}

// The line about the first DOS partition whose start and end addresses do
// not name its sectors under the geometry (DOS addresses by them).
std::string AddressHint(const std::string& name, const DiskGeometry& g,
                        const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (!IsDosPartitionType(e.type)) continue;
    const std::string number = std::to_string(e.number);
    const PackedChs zero{};
    if (e.start == zero && e.end == zero) {
      return "the partition table of " + name + " gives partition " + number +
             " no cylinder, head and sector addresses (all zero), which DOS needs";
    }
    if (!NamesSector(e.start, e.first, g) || !NamesSector(e.end, e.Last(), g)) {
      return "the cylinder, head and sector addresses of partition " + number + " of " + name +
             " do not name its sectors under " + std::to_string(g.heads) + " heads, " +
             std::to_string(g.sectorsPerTrack) + " sectors";
    }
  }
  return "";
}

// The line about the boot sector of the first DOS partition; unformatted is
// set when it holds none.
std::string BootHint(const std::string& name, const DiskGeometry& g,
                     const std::vector<Entry>& entries, const SectorReader& read, bool otherHints,
                     bool& unformatted) {
  for (const Entry& e : entries) {
    if (!IsDosPartitionType(e.type)) continue;
    uint8_t s[kSectorBytes];
    if (!read(e.first, s)) return "";
    const std::string which = "partition " + std::to_string(e.number);
    if (!HoldsFatBootSector(s)) {
      unformatted = true;
      return which + " of " + name + " holds no FAT boot sector: it was never formatted, or its " +
             "boot sector was overwritten; zendrel repairs only the partition sector";
    }
    // zendrel looks only at sectors that carry the boot signature.
    if (!HasBootSignature(s)) {
      return "the boot sector of " + which + " of " + name +
             " has no boot signature (55h AAh at its end), which zendrel looks for";
    }
    const BiosParameterBlock bpb = ReadBiosParameterBlock(s);
    const unsigned spt = bpb.sectorsPerTrack;
    const unsigned heads = bpb.heads;
    const uint32_t hidden = bpb.hiddenSectors;
    if (heads != static_cast<unsigned>(g.heads) ||
        spt != static_cast<unsigned>(g.sectorsPerTrack) || hidden != e.first) {
      return "the boot sector of " + which + " of " + name + " gives " + std::to_string(heads) +
             " heads, " + std::to_string(spt) + " sectors per track, " + std::to_string(hidden) +
             " hidden sectors; the disk has " + std::to_string(g.heads) + ", " +
             std::to_string(g.sectorsPerTrack) + " and the partition starts at " +
             std::to_string(e.first);
    }
    if (otherHints) return "";
    // Table and boot sector look as DOS made them, yet the program refused
    // them: what remains is the volume's layout (its FAT size, or a type
    // that does not fit it), which mkfs.fat makes otherwise than DOS FORMAT.
    return which + " of " + name + " is not laid out as DOS FORMAT lays it out " +
           "(mkfs.fat sizes the FAT otherwise)";
  }
  return "";
}

// The line for a sector 0 that holds no partition table.
std::string NoTableHint(const RefusedDisk& d) {
  std::string text = d.name + " has no partition table";
  if (!d.finding.empty()) text += ", and " + d.finding;
  if (d.stated.found && d.stated.sector > 0) {
    return text + "; a FAT volume starts at sector " + std::to_string(d.stated.sector) + ": " +
           NewImageHint(d, d.stated.sector);
  }
  return text + ": it holds no disk zendrel can repair (see man zendrel)";
}

}  // namespace

std::vector<std::string> DiskRefusalHints(const RefusedDisk& d, const SectorReader& read) {
  std::vector<std::string> hints;
  const DiskGeometry& g = d.geometry;
  uint8_t sector0[kSectorBytes];
  if (g.heads < 1 || g.sectorsPerTrack < 1 || !read(0, sector0)) return hints;
  if (CheckFatBootSector(sector0) == FatBootSectorCheck::Ok) {
    hints.push_back(d.name +
                    " holds a FAT volume at sector 0 (a diskette or an unpartitioned image): it "
                    "has no partition sector to repair; krovis reads it with --drive " +
                    ShellWord("C=" + d.name) +
                    (d.givenFormat.empty() ? "" : " --format " + d.givenFormat));
    return hints;
  }
  if (GeometryInDoubt(d, sector0)) {
    const std::string attempt = TryGeometryHint(d, sector0);
    if (!attempt.empty()) {
      hints.push_back(attempt);
      return hints;
    }
  }
  std::vector<Entry> entries;
  if (!ReadTable(sector0, entries)) {
    hints.push_back(NoTableHint(d));
    return hints;
  }
  for (const Entry& e : entries) {
    if (e.type == kPartitionGptProtective) {
      hints.push_back(d.name + " has a GPT partition table (type EEh), which DOS cannot read: " +
                      NewImageHint(d, 0));
      return hints;
    }
  }
  std::string where = PlacementHint(d.name, g, entries);
  if (where.empty()) where = AddressHint(d.name, g, entries);
  for (const std::string& hint : {TypeHint(d.name, entries), where}) {
    if (!hint.empty()) hints.push_back(hint);
  }
  bool unformatted = false;
  const std::string boot = BootHint(d.name, g, entries, read, !hints.empty(), unformatted);
  if (!boot.empty()) hints.push_back(boot);
  if (!hints.empty() && !(unformatted && hints.size() == 1))
    hints.push_back(NewImageHint(d, FirstVolume(entries, read)));
  return hints;
}

}  // namespace pc
