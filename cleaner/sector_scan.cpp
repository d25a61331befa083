// The scan for signed sectors and their classification.
#include "cleaner/sector_scan.h"

#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace cleaner {

namespace {

// 32-bit signed arithmetic that wraps around, as the disk's numbers do.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

void ShowProgress(const BiosDisk& disk, int32_t cylinder, common::Console& console) {
  // A disk of one cylinder is done as soon as it is begun.
  const int64_t percent =
      disk.maxCylinder() > 0 ? static_cast<int64_t>(cylinder) * 100 / disk.maxCylinder() : 100;
  char field[16];
  std::snprintf(field, sizeof field, "%4lld", static_cast<long long>(percent));
  common::ConsoleWrite(console, std::string("\b\b\b\b\b") + field + "%");
}

bool ReadSigned(BiosDisk& disk, SectorBuffer& buffer, int32_t cylinder, int32_t head,
                int32_t sector) {
  return disk.TransferChs(BiosDisk::kReadFunction, static_cast<uint16_t>(cylinder),
                          static_cast<uint8_t>(head), static_cast<uint8_t>(sector), buffer) &&
         pc::HasBootSignature(buffer.data());
}

// Which sectors of a track a scan records: every signed one, or (the
// partial scan) every signed one of a track whose first sector is signed.
enum class TrackRule { EverySigned, FirstSignedOnly };

// One track, each signed sector the rule records read (to be recorded).
// Sectors the BIOS service knows to be zeros (a hole of the image) are
// passed over; the signature of each sector is tested where the service
// already holds the track, and only a signed sector is read; a service that
// holds no copy has every sector read (under FirstSignedOnly, the first and,
// when it is signed, the rest). Either way the reads that matter, and the
// status they leave, are those of reading the sectors: a hole or a view
// stands for reads that succeed.
template <typename Append>
bool ScanTrack(BiosDisk& disk, SectorBuffer& buffer, int32_t c, int32_t h, TrackRule rule,
               Append& append) {
  const auto cylinder = static_cast<uint16_t>(c);
  const auto head = static_cast<uint8_t>(h);
  const auto count = static_cast<uint8_t>(disk.sectorsPerTrack());
  if (disk.KnownZeros(cylinder, head, 1, count)) return true;
  const uint8_t* track = disk.ViewSectors(cylinder, head, 1, count);
  for (int32_t s = 1; s <= disk.sectorsPerTrack(); ++s) {
    const bool decides = rule == TrackRule::FirstSignedOnly && s == 1;
    if (track != nullptr) {
      const uint8_t* at = track + static_cast<size_t>(s - 1) * kSectorSize;
      if (!pc::HasBootSignature(at)) {
        if (decides) return true;
        continue;
      }
    }
    const bool read = ReadSigned(disk, buffer, c, h, s);
    if (decides && !read) return true;
    if (read && !append(c, h, s)) return false;
    if (track != nullptr) track = disk.ViewSectors(cylinder, head, 1, count);
  }
  return true;
}

// One signed sector of an end region, as read.
struct RegionSector {
  int32_t cylinder, head, sector;
  SectorBuffer data;
};

// The end-of-partition stage. Every Boot record, in list order, has the
// three cylinders that end its partition read whole, each signed sector
// inserted directly after it; inserted records are visited in turn. A
// record inserted by the stage does not scan a region that one of the
// records that led to it (its chain of insertions) already scanned: that
// scan would find the record itself again, and again, without end. Regions
// are read once and remembered, since every scan of one finds the same
// sectors.
bool EndOfPartitionStage(BiosDisk& disk, SectorList& records, SectorBuffer& buffer) {
  std::map<int32_t, std::vector<RegionSector>> regions;
  // For each record the stage inserted: the record it was inserted for.
  std::map<const SectorRecord*, const SectorRecord*> insertedFor;
  std::map<const SectorRecord*, int32_t> regionOf;
  const int32_t cylinderSectors = (disk.maxHead() + 1) * disk.sectorsPerTrack();

  for (auto r = records.begin(); r != records.end(); ++r) {
    if (r->kind != SectorKind::Boot) continue;
    const int32_t last = Wrap(static_cast<int64_t>(r->psn) + r->maxLsn - 1) / cylinderSectors;
    regionOf[&*r] = last;
    bool repeat = false;
    for (auto it = insertedFor.find(&*r); it != insertedFor.end();
         it = insertedFor.find(it->second)) {
      if (regionOf[it->second] == last) {
        repeat = true;
        break;
      }
    }
    if (repeat) continue;

    auto found = regions.find(last);
    if (found == regions.end()) {
      std::vector<RegionSector> sectors;
      auto keep = [&](int32_t c, int32_t h, int32_t s) {
        sectors.push_back({c, h, s, buffer});
        return true;
      };
      for (int64_t c = static_cast<int64_t>(last) - 2; c <= last; ++c) {
        if (c < 0) continue;
        for (int32_t h = 0; h <= disk.maxHead(); ++h) {
          ScanTrack(disk, buffer, static_cast<int32_t>(c), h, TrackRule::EverySigned, keep);
        }
      }
      found = regions.emplace(last, std::move(sectors)).first;
    }
    for (const RegionSector& sector : found->second) {
      if (records.size() >= kMaxSectorRecords) return false;
      const auto inserted = records.InsertAfter(
          r, NewSectorRecord(disk, sector.data, sector.cylinder, sector.head, sector.sector));
      insertedFor[&*inserted] = &*r;
    }
  }
  return true;
}

}  // namespace

const char* SectorKindName(SectorKind kind) {
  switch (kind) {
    case SectorKind::Partition:
      return "Partition";
    case SectorKind::Boot:
      return "Boot";
    case SectorKind::Fluke:
      return "Fluke";
    case SectorKind::Undefined:
      break;
  }
  return "Undefined";
}

PartitionEntry SectorRecord::Entry(int index) const {
  return pc::ReadPartitionEntry(data.data(), index);
}

BootParameters SectorRecord::Boot() const { return pc::ReadBiosParameterBlock(data.data()); }

SectorList::iterator SectorList::Append(SectorRecord record) {
  return records_.insert(records_.end(), std::move(record));
}

SectorList::iterator SectorList::InsertAfter(iterator after, SectorRecord record) {
  return records_.insert(std::next(after), std::move(record));
}

const SectorRecord* SectorList::FindRecordByPsn(int32_t psn) const {
  if (indexedRecords_ != records_.size()) {
    firstByPsn_.clear();
    for (const SectorRecord& r : records_) firstByPsn_.emplace(r.psn, &r);
    indexedRecords_ = records_.size();
  }
  const auto it = firstByPsn_.find(psn);
  return it == firstByPsn_.end() ? nullptr : it->second;
}

SectorRecord* SectorList::FindRecordByPsn(int32_t psn) {
  // The list owns its records: the one found is this list's to change.
  return const_cast<SectorRecord*>(std::as_const(*this).FindRecordByPsn(psn));
}

std::unordered_map<const SectorRecord*, Validity>& SectorList::ValidityCache() const {
  // A record added since the table was filled can change what an address
  // leads to.
  if (validityRecords_ != records_.size()) {
    validity_.clear();
    validityRecords_ = records_.size();
  }
  return validity_;
}

SectorRecord NewSectorRecord(const BiosDisk& disk, const SectorBuffer& data, int32_t cylinder,
                             int32_t head, int32_t sector) {
  SectorRecord record;
  record.disk = &disk;
  record.data = data;
  record.address = PackChs(cylinder, head, sector);
  record.psn = ChsToPsn(disk.geometry(), record.address);
  record.kind = ClassifyKind(record);
  record.type = ClassifyType(record);
  return record;
}

SectorKind ClassifyKind(SectorRecord& record) {
  const BiosDisk& disk = *record.disk;
  const BootParameters boot = record.Boot();
  // The analysis's own test of a boot sector, on signed sectors only: its
  // verdicts (and the records the report prints) rest on exactly these
  // fields, so it does not follow pc::CheckFatBootSector, which decides for
  // the drives over an image what they read as a FAT volume.
  bool bootLike = (boot.totalSectors16 != 0 || static_cast<int32_t>(boot.totalSectors32) > 0) &&
                  boot.sectorsPerCluster != 0 && boot.bytesPerSector != 0 && boot.fatCount != 0 &&
                  boot.rootEntries != 0 && boot.sectorsPerFat != 0;
  if (bootLike) {
    const bool geometryMatch = boot.heads == ChsHead(disk.geometry()) &&
                               boot.sectorsPerTrack == ChsSector(disk.geometry());
    record.geometryFault = !geometryMatch;
    bootLike = geometryMatch;
  }

  bool tableLike = false;
  for (size_t i = 0; i < kPartitionEntries * pc::kPartitionEntrySize; ++i) {
    if (record.data[pc::kPartitionTableOffset + i] != 0) tableLike = true;
  }
  PartitionEntry entries[kPartitionEntries];
  for (int i = 0; i < kPartitionEntries; ++i) entries[i] = record.Entry(i);
  if (tableLike) {
    for (const PartitionEntry& e : entries) {
      if (e.bootIndicator != 0x00 && e.bootIndicator != pc::kActivePartition) tableLike = false;
    }
  }
  if (tableLike) {
    for (const PartitionEntry& e : entries) {
      const bool empty = e.systemId == 0 && e.firstSector == 0 && e.sectorCount == 0;
      const bool complete = e.systemId != 0 && e.firstSector != 0 && e.sectorCount != 0;
      if (!empty && !complete) tableLike = false;
    }
  }
  if (tableLike) {
    for (const PartitionEntry& e : entries) {
      if (static_cast<int32_t>(e.firstSector) > disk.maxPsn() ||
          static_cast<int32_t>(e.sectorCount) > disk.maxPsn())
        tableLike = false;
    }
    record.geometryFault = !tableLike;
  }
  if (tableLike) {
    for (const PartitionEntry& e : entries) {
      if (ChsInRange(disk.geometry(), e.startAddress) !=
          ChsInRange(disk.geometry(), e.endAddress)) {
        tableLike = false;
      }
    }
    record.geometryFault = !tableLike;
  }
  if (bootLike && tableLike) return SectorKind::Fluke;
  if (bootLike) return SectorKind::Boot;
  if (tableLike) return SectorKind::Partition;
  return SectorKind::Undefined;
}

uint8_t ClassifyType(SectorRecord& record) {
  switch (record.kind) {
    case SectorKind::Undefined:
    case SectorKind::Fluke:
      return kTypeUnknown;
    case SectorKind::Partition: {
      record.maxLsn = 0;
      for (int i = 0; i < kPartitionEntries; ++i) {
        if (record.Entry(i).bootIndicator == pc::kActivePartition) return kTypeMaster;
      }
      return kTypeExtended;
    }
    case SectorKind::Boot:
      break;
  }
  const BootParameters boot = record.Boot();
  const bool big = boot.totalSectors16 == 0;
  record.maxLsn = big ? static_cast<int32_t>(boot.totalSectors32) : boot.totalSectors16;
  const int32_t rootSectors =
      static_cast<uint16_t>(boot.rootEntries * 32) / static_cast<int32_t>(boot.bytesPerSector);
  const int32_t dataSectors = Wrap(static_cast<int64_t>(record.maxLsn) + 1 - boot.reservedSectors -
                                   static_cast<uint16_t>(2 * boot.sectorsPerFat) - rootSectors);
  const int32_t clusters = Wrap(static_cast<int64_t>(dataSectors / boot.sectorsPerCluster) + 2);
  const int32_t fat16Size = Wrap(static_cast<int64_t>(Wrap(static_cast<int64_t>(clusters) * 2) /
                                                      static_cast<int32_t>(boot.bytesPerSector)) +
                                 1);
  const int32_t fat12Size =
      Wrap(static_cast<int64_t>((Wrap(static_cast<int64_t>(clusters) * 3) / 2) /
                                static_cast<int32_t>(boot.bytesPerSector)) +
           1);
  if (boot.sectorsPerFat == fat12Size) return kTypeFat12;
  if (boot.sectorsPerFat == fat16Size) return big ? kTypeFat16Big : kTypeFat16Small;
  return kTypeUnknown;
}

ScanResult ScanDisk(BiosDisk& disk, bool fullScan, SectorList& records, common::Console& console) {
  SectorBuffer buffer{};
  if (disk.TransferChs(BiosDisk::kReadFunction, 0, 0, 1, buffer) &&
      !pc::HasBootSignature(buffer.data())) {
    return ScanResult::NotSigned;
  }
  common::ConsoleWrite(console, "   0%");
  auto append = [&](int32_t c, int32_t h, int32_t s) {
    if (records.size() >= kMaxSectorRecords) return false;
    records.Append(NewSectorRecord(disk, buffer, c, h, s));
    return true;
  };

  for (int32_t c = 0; c <= disk.maxCylinder(); ++c) {
    ShowProgress(disk, c, console);
    if (fullScan) {
      for (int32_t h = 0; h <= disk.maxHead(); ++h) {
        if (!ScanTrack(disk, buffer, c, h, TrackRule::EverySigned, append)) {
          return ScanResult::TooManyRecords;
        }
      }
      continue;
    }
    for (int32_t h = 0; h <= 1; ++h) {
      if (!ScanTrack(disk, buffer, c, h, TrackRule::FirstSignedOnly, append)) {
        return ScanResult::TooManyRecords;
      }
    }
  }
  if (records.empty()) return ScanResult::NotSigned;
  if (!fullScan && !EndOfPartitionStage(disk, records, buffer)) return ScanResult::TooManyRecords;
  return ScanResult::Found;
}

}  // namespace cleaner
