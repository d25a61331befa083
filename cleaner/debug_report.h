// The debug report: the device, the live CMOS record and every sector the
// scan found with its claims, on the DOS standard output.
#pragma once

#include "cleaner/bios_disk.h"
#include "cleaner/sector_scan.h"
#include "platform/cmos_service.h"

namespace cleaner {

// Writes the report to the standard output, then hands the output back to
// the console window.
void WriteDebugReport(const BiosDisk& disk, const SectorList& records, pc::CmosService& cmos,
                      common::Console& console);
void WriteRecordReport(const SectorList& records, const SectorRecord& record,
                       common::Console& console);

}  // namespace cleaner
