// What a disk scan leaves, as one text that tests compare.
#pragma once

#include <string>

#include "cleaner/bios_disk.h"
#include "cleaner/sector_scan.h"
#include "common/console.h"

namespace cleaner {

// What a scan (full, or partial with its end stage) leaves: its result, the
// records (where and what), and the disk's status and error text after it.
inline std::string ScanOutcome(BiosDisk& disk, common::Console& console, bool fullScan = true) {
  SectorList records;
  std::string out = std::to_string(static_cast<int>(ScanDisk(disk, fullScan, records, console)));
  for (const SectorRecord& r : records) {
    out += " " + std::to_string(r.psn) + ":" + std::string(r.data.begin(), r.data.end());
  }
  out += " status:" + std::to_string(disk.lastStatus()) + " error:" + disk.lastError();
  return out;
}

}  // namespace cleaner
