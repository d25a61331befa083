// Zendrel's account of its run.
#include "cleaner/run_account.h"

#include "cleaner/analysis.h"
#include "cleaner/sector_scan.h"

namespace cleaner {

namespace {

// Fills run.account as the run goes and hands it over at the end. A screen tap collects the drawn
// lines and a write notice the sectors written, while the Note functions record the disk, backup
// and decision. GiveAccount turns the scan records into plain values, adds the messages, detaches
// both callbacks and passes the result to the machine. The callbacks hold references into run, so
// it must stay in place until then.
ZendrelSectorAccount SectorAccount(const SectorList& records, const SectorRecord& r) {
  ZendrelSectorAccount s;
  s.psn = r.psn;
  UnpackChs(r.address, s.cylinder, s.head, s.sector);
  s.kind = SectorKindName(r.kind);
  s.type = r.type;
  if (r.kind == SectorKind::Boot) s.maxLsn = r.maxLsn;
  s.geometryFault = r.geometryFault;
  s.valid = IsValidPartitionSector(records, r);
  for (const Claim& c : r.claims) {
    // A claim holds only the claimer and an index; the numbers are decoded from the claimer's
    // sector data. A count of 80000000h becomes -2147483648.
    const PartitionEntry entry = c.claimer->Entry(c.entryIndex);
    // Signed, as the debug report shows them.
    s.claims.push_back({c.claimer->psn, c.entryIndex, static_cast<int32_t>(entry.firstSector),
                        static_cast<int32_t>(entry.sectorCount)});
  }
  if (r.owner != nullptr) s.ownerPsn = r.owner->psn;
  if (r.bestClaim != nullptr) s.bestClaimPsn = r.bestClaim->psn;
  return s;
}

// Keeps a screen text's lines as they read once drawn: a backspace takes
// back the character before it; empty lines are left out.
void KeepShown(Zendrel& run, const std::string& text) {
  // The unfinished line stays in run.shownLine between calls, so text may arrive in pieces. In the
  // scan's progress, "   0%", five backspaces and "   4%" leave just "   4%".
  for (char c : text) {
    if (c == '\n') {
      if (!run.shownLine.empty()) run.shownLines.push_back(run.shownLine);
      run.shownLine.clear();
    } else if (c == '\b') {
      if (!run.shownLine.empty()) run.shownLine.pop_back();
    } else if (c != '\r') {
      run.shownLine.push_back(c);
    }
  }
}

}  // namespace

void KeepShownLines(Zendrel& run) {
  run.console.screenTap = [&run](const std::string& text) { KeepShown(run, text); };
}

void NoteDiskOpened(Zendrel& run, BiosDisk& disk) {
  ZendrelAccount& a = run.account;
  a.diskOpened = true;
  a.device = disk.biosDevice();
  a.cylinders = disk.maxCylinder() + 1;
  a.heads = disk.maxHead() + 1;
  a.sectorsPerTrack = disk.sectorsPerTrack();
  // Widened before the addition, so a highest PSN of 2147483647 gives 2147483648 instead of
  // overflowing 32 bits.
  a.sectors = static_cast<int64_t>(disk.maxPsn()) + 1;
  a.sector0Before = a.sector0After = disk.sectorZero();
  disk.SetWriteNotice([&a](int32_t psn, const SectorBuffer&) { a.sectorsWritten.push_back(psn); });
}

void NoteSectorZeroAtEnd(Zendrel& run) {
  ZendrelAccount& a = run.account;
  if (!a.diskOpened || !run.disk) return;
  SectorBuffer sector{};
  if (run.disk->ReadSector(0, sector)) {
    a.sector0After = sector;
  } else {
    // Drops the copy made at opening, which would otherwise pass for the sector's final content.
    a.sector0After.reset();
  }
}

void NoteBackup(Zendrel& run, bool complete, bool fileThere) {
  ZendrelAccount& a = run.account;
  pc::DosFiles& files = run.machine.files;
  const std::string& path = run.options.pathName;
  a.backupAttempted = true;
  a.backupComplete = complete;
  a.backupBytes.reset();
  std::string full;
  a.backupFile = files.ExpandPath(path, full) == 0 ? full : path;
  int handle = -1;
  // A path ending in a colon or backslash, such as A:, names no file, so no size is sought.
  const bool named = !path.empty() && path.back() != ':' && path.back() != '\\';
  if (fileThere && named && files.Open(path, pc::OpenMode::Read, handle) == 0) {
    uint32_t size = 0;
    if (files.Size(handle, size) == 0) a.backupBytes = size;
    files.Close(handle);
  }
}

void NoteDecision(Zendrel& run, const std::string& action, const SectorRecord* source,
                  const std::string& reason) {
  ZendrelAccount& a = run.account;
  a.decision = action;
  if (source != nullptr) a.sourcePsn = source->psn;
  a.reason = reason;
}

void GiveAccount(Zendrel& run, int exitCode) {
  ZendrelAccount& a = run.account;
  if (a.scanned) {
    a.foundSectors.clear();
    for (const SectorRecord& r : run.records)
      a.foundSectors.push_back(SectorAccount(run.records, r));
    // As the debug report names it: the fallback the analysis may go on
    // with is no initial boot sector found.
    if (const SectorRecord* initial = FindInitialBoot(run.records)) a.initialBootPsn = initial->psn;
  }
  a.messages = run.shownLines;
  // A last text without a line end, such as a prompt, still counts as a message.
  if (!run.shownLine.empty()) a.messages.push_back(run.shownLine);
  run.console.screenTap = nullptr;
  a.abort.clear();
  for (const std::string& line : a.messages) {
    // The last matching line wins; one leading space is accepted.
    if (line.rfind("Abort", 0) == 0 || line.rfind(" Abort", 0) == 0) a.abort = line;
  }
  a.exitCode = exitCode;
  if (run.disk) run.disk->SetWriteNotice(nullptr);
  run.machine.account.Give(a);
}

}  // namespace cleaner
