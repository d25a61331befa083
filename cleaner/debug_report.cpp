// The debug report.
#include "cleaner/debug_report.h"

#include <string>

#include "cleaner/analysis.h"
#include "cleaner/cmos_record.h"

namespace cleaner {

// Writes a plain-text account of a finished scan: the device, the CMOS when its diagnostic byte
// allows, one block for each record, and the initial boot. WriteDebugReport directs the console to
// the standard output, calls this function for each record and directs it back to the window. The
// claims, owners and best claims must already be set in the records, because the report only reads
// them.
void WriteRecordReport(const SectorList& records, const SectorRecord& r, common::Console& console) {
  common::ConsoleEmptyLine(console);
  if (IsValidPartitionSector(records, r)) common::ConsoleWrite(console, " Valid");
  common::ConsoleWrite(console, std::string(" ") + SectorKindName(r.kind) + " found at " +
                                    std::to_string(r.psn) + ", type " + std::to_string(r.type));
  if (r.kind == SectorKind::Boot)
    common::ConsoleWrite(console, ", Max-LSN = " + std::to_string(r.maxLsn));
  if (r.geometryFault) common::ConsoleWrite(console, ", [FG]");
  common::ConsoleEmptyLine(console);
  // Leaving here means that an unclaimed record gets no owner or best-claim line.
  if (r.claims.empty()) {
    common::ConsoleLine(console, " -  Unclaimed.");
    return;
  }
  for (const Claim& c : r.claims) {
    // The entry is read from the claiming sector, not from the record being shown. A start of
    // FFFFFFFFh prints as -1.
    const PartitionEntry e = c.claimer->Entry(c.entryIndex);
    // The entry's numbers print signed, as the analysis reads them.
    common::ConsoleLine(console, " - Claimed by " + std::to_string(c.claimer->psn) + "." +
                                     std::to_string(c.entryIndex) + " S:L-[" +
                                     std::to_string(static_cast<int32_t>(e.firstSector)) + ":" +
                                     std::to_string(static_cast<int32_t>(e.sectorCount)) + "]");
  }
  // An owner hides the best claim, which is printed only for a record without one.
  if (r.owner != nullptr) {
    common::ConsoleLine(console, " - Owned by " + std::to_string(r.owner->psn) + ".");
  } else if (r.bestClaim != nullptr) {
    common::ConsoleLine(console, " - Best claim from " + std::to_string(r.bestClaim->psn) + ".");
  }
}

void WriteDebugReport(const BiosDisk& disk, const SectorList& records, pc::CmosService& cmos,
                      common::Console& console) {
  common::SetOutputTarget(console, common::OutputTarget::StandardOutput);
  common::ConsoleEmptyLine(console);
  common::ConsoleLine(console, " Zendrel Debug Report ");
  common::ConsoleWrite(console, "\n");
  common::ConsoleLine(console, " ==> Source :");
  disk.Show(console);
  // Without force a nonzero location 0Eh gives no record, and the report goes on without its CMOS
  // block.
  if (std::unique_ptr<CmosRecord> record = CmosRecord::Init(cmos, false)) {
    common::ConsoleLine(console, " ==> CMOS :");
    record->Show(cmos, console);
    common::ConsoleEmptyLine(console);
  }
  common::ConsoleWrite(console, " ==> Findings :");
  common::ConsoleWrite(console, "\n\r");
  common::ConsoleEmptyLine(console);
  for (const SectorRecord& r : records) WriteRecordReport(records, r, console);
  common::ConsoleEmptyLine(console);
  if (const SectorRecord* initial = FindInitialBoot(records)) {
    common::ConsoleLine(console, " Initial Boot at " + std::to_string(initial->psn));
  } else {
    common::ConsoleLine(console, " Initial Boot not found ... ");
  }
  common::ConsoleLine(console, " Report Ends.");
  // Flushed while the standard output is still the target, so the report is out before any later
  // text reaches the window.
  common::ConsoleFlush(console);
  common::SetOutputTarget(console, common::OutputTarget::Window);
}

}  // namespace cleaner
