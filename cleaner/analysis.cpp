// Claims, owners, best claims and validity.
#include "cleaner/analysis.h"

#include <unordered_map>

namespace cleaner {

namespace {

SectorRecord* RecordAt(const BiosDisk& disk, const PackedChs& address) {
  return FindRecordByPsn(disk, ChsToPsn(disk.geometry, address));
}

// A boot sector's hidden-sector count as the analysis uses it: its low 16
// bits, unsigned.
int64_t HiddenLow(const SectorRecord& record) { return record.Boot().hiddenSectors & 0xFFFF; }

bool StartsItsOwnPartition(const SectorRecord& record) {
  return record.kind == SectorKind::Boot && record.psn == HiddenLow(record);
}

int32_t Difference(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

enum class Visit { OnChain, Valid, NotValid };

// Depth-first over the extended entries; a record's result does not depend
// on the chain that reached it (a record that leads back into a cycle is
// never valid), so each result is kept.
bool ValidOnChain(const SectorRecord& p, std::unordered_map<const SectorRecord*, Visit>& seen) {
  auto it = seen.find(&p);
  if (it != seen.end()) return it->second == Visit::Valid;
  if (p.kind != SectorKind::Partition) return false;
  seen[&p] = Visit::OnChain;
  bool valid = true;
  for (int i = 0; i < kPartitionEntries && valid; ++i) {
    const PartitionEntry e = p.Entry(i);
    if (e.systemId == 0) continue;
    const SectorRecord* r = RecordAt(*p.disk, e.startAddress);
    switch (e.systemId) {
      case kTypeFat12:
      case kTypeFat16Small:
      case kTypeFat16Big:
        valid = r != nullptr && r->type == e.systemId;
        break;
      case kTypeExtended:
        valid = r != nullptr && ValidOnChain(*r, seen);
        break;
      default:
        break;
    }
  }
  seen[&p] = valid ? Visit::Valid : Visit::NotValid;
  return valid;
}

}  // namespace

void AddClaim(SectorRecord& target, SectorRecord& claimer, uint8_t entryIndex) {
  target.claims.push_back({&claimer, entryIndex});
}

void CollectClaims(SectorRecord& q) {
  if (q.kind != SectorKind::Partition) return;
  for (int i = 0; i < kPartitionEntries; ++i) {
    const PartitionEntry e = q.Entry(i);
    if (e.systemId == 0) continue;
    SectorRecord* r = RecordAt(*q.disk, e.startAddress);
    if (r != nullptr && r->type == e.systemId) AddClaim(*r, q, static_cast<uint8_t>(i));
  }
}

void FindOwner(SectorRecord& q) {
  if (q.kind != SectorKind::Boot && q.kind != SectorKind::Partition) return;
  for (const Claim& c : q.claims) {
    const SectorRecord& k = *c.claimer;
    if (q.kind == SectorKind::Boot) {
      if (Difference(q.psn, k.psn) == HiddenLow(q)) {
        q.owner = c.claimer;
        return;
      }
      continue;
    }
    for (int i = 0; i < kPartitionEntries; ++i) {
      if (Difference(Difference(q.psn, k.psn), k.Entry(i).firstSector) == 0) {
        q.owner = c.claimer;
        return;
      }
    }
  }
}

void FindBestClaim(SectorRecord& q) {
  if (q.kind != SectorKind::Boot) return;
  for (const Claim& c : q.claims) {
    if (c.claimer->type == kTypeMaster && IsValidPartitionSector(*c.claimer)) {
      q.bestClaim = c.claimer;
      return;
    }
  }
  for (const Claim& c : q.claims) {
    if (IsValidPartitionSector(*c.claimer)) {
      q.bestClaim = c.claimer;
      return;
    }
  }
}

void ResolveClaims(BiosDisk& disk) {
  for (SectorRecord* r = disk.sectorList; r != nullptr; r = r->next) CollectClaims(*r);
  for (SectorRecord* r = disk.sectorList; r != nullptr; r = r->next) {
    FindOwner(*r);
    if (r->owner == nullptr) FindBestClaim(*r);
  }
}

bool IsValidPartitionSector(const SectorRecord& record) {
  std::unordered_map<const SectorRecord*, Visit> seen;
  return ValidOnChain(record, seen);
}

uint16_t CountValidSectors(const BiosDisk& disk) {
  uint16_t count = 0;
  for (const SectorRecord* r = disk.sectorList; r != nullptr; r = r->next) {
    if (r->kind == SectorKind::Partition || r->kind == SectorKind::Boot) ++count;
  }
  return count;
}

uint16_t CountGeometryFaults(const BiosDisk& disk) {
  uint16_t count = 0;
  for (const SectorRecord* r = disk.sectorList; r != nullptr; r = r->next) {
    if (r->geometryFault) ++count;
  }
  return count;
}

SectorRecord* FindInitialBoot(const BiosDisk& disk) {
  for (SectorRecord* r = disk.sectorList; r != nullptr; r = r->next) {
    if (StartsItsOwnPartition(*r) && (r->owner != nullptr || r->bestClaim != nullptr)) return r;
  }
  return nullptr;
}

SectorRecord* FindInitialBootFallback(const BiosDisk& disk) {
  for (SectorRecord* r = disk.sectorList; r != nullptr; r = r->next) {
    if (StartsItsOwnPartition(*r) && ChsSector(r->address) == 1) return r;
  }
  return nullptr;
}

AnalysisResult Analyse(const BiosDisk& disk) {
  AnalysisResult result;
  result.initialBoot = FindInitialBoot(disk);
  if (result.initialBoot == nullptr) result.initialBoot = FindInitialBootFallback(disk);
  if (result.initialBoot != nullptr) {
    result.dataSource = result.initialBoot->owner != nullptr ? result.initialBoot->owner
                                                             : result.initialBoot->bestClaim;
  }
  return result;
}

}  // namespace cleaner
