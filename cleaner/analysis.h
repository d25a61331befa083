// Relating the scan's records to each other: claims, owners, best claims,
// the validity of partition sectors, and the choice of the initial boot
// sector and of the partition data to write back.
#pragma once

#include <cstdint>

#include "cleaner/bios_disk.h"
#include "cleaner/sector_scan.h"

namespace cleaner {

struct AnalysisResult {
  SectorRecord* initialBoot = nullptr;
  SectorRecord* dataSource = nullptr;
};

// Every record's claims first, then every record's owner and best claim.
void ResolveClaims(BiosDisk& disk);
void AddClaim(SectorRecord& target, SectorRecord& claimer, uint8_t entryIndex);
void CollectClaims(SectorRecord& record);
void FindOwner(SectorRecord& record);
void FindBestClaim(SectorRecord& record);

// A Partition record whose DOS entries lead to found boot sectors of the
// matching type and whose extended entries lead to valid partition sectors.
// A sector met again on its own chain of extended entries is not valid.
// Each record's result is worked out once and kept for the run.
bool IsValidPartitionSector(const SectorRecord& record);

uint16_t CountValidSectors(const BiosDisk& disk);
uint16_t CountGeometryFaults(const BiosDisk& disk);
SectorRecord* FindInitialBoot(const BiosDisk& disk);
SectorRecord* FindInitialBootFallback(const BiosDisk& disk);
// The initial boot sector (claimed, else the fallback) and its data source.
AnalysisResult Analyse(const BiosDisk& disk);

}  // namespace cleaner
