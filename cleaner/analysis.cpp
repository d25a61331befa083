// Claims, owners, best claims and validity.
#include "cleaner/analysis.h"

#include <unordered_map>
#include <vector>

namespace cleaner {

enum class Validity : uint8_t { OnChain, Valid, NotValid };

namespace {

// The record at an address of a table read from record: the first with
// that PSN on the record's disk.
SectorRecord* RecordAt(SectorList& records, const SectorRecord& record, const PackedChs& address) {
  return records.FindRecordByPsn(ChsToPsn(record.disk->geometry(), address));
}
const SectorRecord* RecordAt(const SectorList& records, const SectorRecord& record,
                             const PackedChs& address) {
  return records.FindRecordByPsn(ChsToPsn(record.disk->geometry(), address));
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

// Depth first over the extended entries, without recursion (a chain may be
// as long as the scan has records). A record that leads back onto the chain
// being walked is not valid, and so is every record on that chain: each of
// them leads into the cycle. So a record's result does not depend on the
// chain that reached it, and every result is kept in the list's validity
// cache for the rest of the run.
bool WalkValidity(const SectorList& records, const SectorRecord& start) {
  std::unordered_map<const SectorRecord*, Validity>& known = records.ValidityCache();
  struct Step {
    const SectorRecord* record;
    int entry;
  };
  std::vector<Step> chain{{&start, 0}};
  known[&start] = Validity::OnChain;
  bool valid = true;  // the result of the step just finished, or true
  while (!chain.empty()) {
    Step& step = chain.back();
    const SectorRecord* next = nullptr;
    while (valid && next == nullptr && step.entry < kPartitionEntries) {
      const PartitionEntry e = step.record->Entry(step.entry++);
      if (e.systemId == 0) continue;
      const SectorRecord* r = RecordAt(records, *step.record, e.startAddress);
      switch (e.systemId) {
        case kTypeFat12:
        case kTypeFat16Small:
        case kTypeFat16Big:
          valid = r != nullptr && r->type == e.systemId;
          break;
        case kTypeExtended: {
          if (r == nullptr || r->kind != SectorKind::Partition) {
            valid = false;
            break;
          }
          const auto it = known.find(r);
          if (it == known.end()) {
            next = r;
          } else {
            valid = it->second == Validity::Valid;
          }
          break;
        }
        default:
          break;
      }
    }
    if (next != nullptr) {
      known[next] = Validity::OnChain;
      chain.push_back({next, 0});
      continue;
    }
    known[step.record] = valid ? Validity::Valid : Validity::NotValid;
    chain.pop_back();
  }
  return valid;
}

}  // namespace

void AddClaim(SectorRecord& target, SectorRecord& claimer, uint8_t entryIndex) {
  target.claims.push_back({&claimer, entryIndex});
}

void CollectClaims(SectorList& records, SectorRecord& q) {
  if (q.kind != SectorKind::Partition) return;
  for (int i = 0; i < kPartitionEntries; ++i) {
    const PartitionEntry e = q.Entry(i);
    if (e.systemId == 0) continue;
    SectorRecord* r = RecordAt(records, q, e.startAddress);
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

void FindBestClaim(const SectorList& records, SectorRecord& q) {
  if (q.kind != SectorKind::Boot) return;
  for (const Claim& c : q.claims) {
    if (c.claimer->type == kTypeMaster && IsValidPartitionSector(records, *c.claimer)) {
      q.bestClaim = c.claimer;
      return;
    }
  }
  for (const Claim& c : q.claims) {
    if (IsValidPartitionSector(records, *c.claimer)) {
      q.bestClaim = c.claimer;
      return;
    }
  }
}

void ResolveClaims(SectorList& records) {
  for (SectorRecord& r : records) CollectClaims(records, r);
  for (SectorRecord& r : records) {
    FindOwner(r);
    if (r.owner == nullptr) FindBestClaim(records, r);
  }
}

bool IsValidPartitionSector(const SectorList& records, const SectorRecord& record) {
  if (record.kind != SectorKind::Partition) return false;
  const std::unordered_map<const SectorRecord*, Validity>& known = records.ValidityCache();
  const auto it = known.find(&record);
  if (it != known.end()) return it->second == Validity::Valid;
  return WalkValidity(records, record);
}

uint16_t CountValidSectors(const SectorList& records) {
  uint16_t count = 0;
  for (const SectorRecord& r : records) {
    if (r.kind == SectorKind::Partition || r.kind == SectorKind::Boot) ++count;
  }
  return count;
}

uint16_t CountGeometryFaults(const SectorList& records) {
  uint16_t count = 0;
  for (const SectorRecord& r : records) {
    if (r.geometryFault) ++count;
  }
  return count;
}

const SectorRecord* FindInitialBoot(const SectorList& records) {
  for (const SectorRecord& r : records) {
    if (StartsItsOwnPartition(r) && (r.owner != nullptr || r.bestClaim != nullptr)) return &r;
  }
  return nullptr;
}

const SectorRecord* FindInitialBootFallback(const SectorList& records) {
  for (const SectorRecord& r : records) {
    if (StartsItsOwnPartition(r) && ChsSector(r.address) == 1) return &r;
  }
  return nullptr;
}

AnalysisResult Analyse(const SectorList& records) {
  AnalysisResult result;
  result.initialBoot = FindInitialBoot(records);
  if (result.initialBoot == nullptr) result.initialBoot = FindInitialBootFallback(records);
  if (result.initialBoot != nullptr) {
    result.dataSource = result.initialBoot->owner != nullptr ? result.initialBoot->owner
                                                             : result.initialBoot->bestClaim;
  }
  return result;
}

}  // namespace cleaner
