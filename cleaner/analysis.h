// Relating the scan's records to each other: claims, owners, best claims,
// the validity of partition sectors, and the choice of the initial boot
// sector and of the partition data to write back.
#pragma once

#include <cstdint>

#include "cleaner/bios_disk.h"
#include "cleaner/sector_scan.h"

namespace cleaner {

struct AnalysisResult {
  const SectorRecord* initialBoot = nullptr;
  const SectorRecord* dataSource = nullptr;
};

// Every record's claims first, then every record's owner and best claim.
void ResolveClaims(SectorList& records);
void AddClaim(SectorRecord& target, SectorRecord& claimer, uint8_t entryIndex);
void CollectClaims(SectorList& records, SectorRecord& record);
void FindOwner(SectorRecord& record);
void FindBestClaim(const SectorList& records, SectorRecord& record);

// A Partition record whose DOS entries lead to found boot sectors of the
// matching type and whose extended entries lead to valid partition sectors.
// A sector met again on its own chain of extended entries is not valid.
// Each record's result is worked out once and kept in the list's validity
// cache.
bool IsValidPartitionSector(const SectorList& records, const SectorRecord& record);

uint16_t CountValidSectors(const SectorList& records);
uint16_t CountGeometryFaults(const SectorList& records);
const SectorRecord* FindInitialBoot(const SectorList& records);
const SectorRecord* FindInitialBootFallback(const SectorList& records);
// The initial boot sector (claimed, else the fallback) and its data source.
AnalysisResult Analyse(const SectorList& records);

}  // namespace cleaner
