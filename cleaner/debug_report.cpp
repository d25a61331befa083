// The debug report.
#include "cleaner/debug_report.h"

#include <string>

#include "cleaner/analysis.h"
#include "cleaner/cmos_record.h"

namespace cleaner {

void WriteRecordReport(const SectorList& records, const SectorRecord& r, Output& out) {
  out.EmptyLine();
  if (IsValidPartitionSector(records, r)) out.Write(" Valid");
  out.Write(std::string(" ") + SectorKindName(r.kind) + " found at " + std::to_string(r.psn) +
            ", type " + std::to_string(r.type));
  if (r.kind == SectorKind::Boot) out.Write(", Max-LSN = " + std::to_string(r.maxLsn));
  if (r.geometryFault) out.Write(", [FG]");
  out.EmptyLine();
  if (r.claims.empty()) {
    out.Line(" -  Unclaimed.");
    return;
  }
  for (const Claim& c : r.claims) {
    const PartitionEntry e = c.claimer->Entry(c.entryIndex);
    // The entry's numbers print signed, as the analysis reads them.
    out.Line(" - Claimed by " + std::to_string(c.claimer->psn) + "." +
             std::to_string(c.entryIndex) + " S:L-[" +
             std::to_string(static_cast<int32_t>(e.firstSector)) + ":" +
             std::to_string(static_cast<int32_t>(e.sectorCount)) + "]");
  }
  if (r.owner != nullptr) {
    out.Line(" - Owned by " + std::to_string(r.owner->psn) + ".");
  } else if (r.bestClaim != nullptr) {
    out.Line(" - Best claim from " + std::to_string(r.bestClaim->psn) + ".");
  }
}

void WriteDebugReport(const BiosDisk& disk, const SectorList& records, pc::CmosService& cmos,
                      Output& out) {
  out.SetTarget(OutputTarget::StandardOutput);
  out.EmptyLine();
  out.Line(" Zendrel Debug Report ");
  out.Write("\n");
  out.Line(" ==> Source :");
  disk.Show(out);
  if (std::unique_ptr<CmosRecord> record = CmosRecord::Init(cmos, false)) {
    out.Line(" ==> CMOS :");
    record->Show(cmos, out);
    out.EmptyLine();
  }
  out.Write(" ==> Findings :");
  out.Write("\n\r");
  out.EmptyLine();
  for (const SectorRecord& r : records) WriteRecordReport(records, r, out);
  out.EmptyLine();
  if (const SectorRecord* initial = FindInitialBoot(records)) {
    out.Line(" Initial Boot at " + std::to_string(initial->psn));
  } else {
    out.Line(" Initial Boot not found ... ");
  }
  out.Line(" Report Ends.");
  out.Flush();
  out.SetTarget(OutputTarget::Window);
}

}  // namespace cleaner
