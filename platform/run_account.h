// The account of a run that a script can read: plain records the programs'
// logic fills while it runs and hands over once, when the run ends however
// it ends. The host writes it as JSON to the file of --json; without that
// option, and in the tests, it is only kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pc {

// One partition-table entry of a claimer that points at a sector.
struct ZendrelClaimAccount {
  int32_t claimerPsn = 0;
  int entry = 0;  // 0 to 3
  int32_t firstSector = 0;
  int32_t sectorCount = 0;
};

// One signed sector the scan found, with what the analysis made of it.
struct ZendrelSectorAccount {
  int32_t psn = 0;
  int32_t cylinder = 0, head = 0, sector = 0;
  std::string kind;  // "Undefined", "Partition", "Boot", "Fluke"
  int type = 0;
  std::optional<int32_t> maxLsn;  // Boot sectors only
  bool geometryFault = false;
  bool valid = false;  // a valid partition sector
  std::vector<ZendrelClaimAccount> claims;
  std::optional<int32_t> ownerPsn;
  std::optional<int32_t> bestClaimPsn;
};

struct ZendrelAccount {
  std::string operation;  // "clean", "backup", "restore", "cmos-restore", "cmos-show"; empty: none
  // The disk, once it was opened.
  bool diskOpened = false;
  int device = 0;  // BIOS device number
  int32_t cylinders = 0, heads = 0, sectorsPerTrack = 0;
  int64_t sectors = 0;
  // The scan and the analysis, when they ran.
  bool scanned = false;
  bool fullScan = false;
  std::vector<ZendrelSectorAccount> foundSectors;
  std::optional<int32_t> initialBootPsn;
  // The decision on sector 0's partition data: "keep", "replace" (from
  // sourcePsn) or "abort" (reason); empty when the run decided nothing.
  std::string decision;
  std::optional<int32_t> sourcePsn;
  std::string reason;
  std::string virus;  // the known virus found in sector 0, if any
  // The backup file, when a backup was attempted.
  bool backupAttempted = false;
  std::string backupFile;
  bool backupComplete = false;
  std::optional<uint64_t> backupBytes;
  std::vector<int32_t> sectorsWritten;  // PSNs, in the order written
  bool cmosWritten = false;
  // Sector 0 as read when the disk was opened and as the run left it (the
  // host gives their SHA-256); none without a disk.
  std::optional<std::array<uint8_t, 512>> sector0Before, sector0After;
  std::string abort;  // the abort line that ended the run, if any
  int exitCode = 0;
  std::vector<std::string> messages;  // the lines shown on the screen
};

// One entry of a Krovis run. result is one of "listed", "recorded",
// "unreadable", "ok", "changed", "deleted", "companion", "new".
struct KrovisEntryAccount {
  std::string name;
  std::string result;
  std::optional<std::string> stored;    // the fingerprint text of the record
  std::optional<std::string> computed;  // the fingerprint as generation writes it
  bool understood = true;               // the stored text reads as a number
  std::string message;                  // a companion sign's message
  std::string recordedEntry;            // a companion sign: the record checked
};

struct KrovisAccount {
  std::string mode;    // "list", "generate", "verify"
  std::string method;  // "rotating", "wholesum", "des", "sizes"
  int step = 1;
  bool endsOnly = false;
  std::string drives;
  std::string listFile, fingerprintFile;
  std::vector<std::string> exclusions;
  bool noPart = false, noBoot = false, systemEntry = false, quiet = false;
  bool reportNew = false;
  std::vector<KrovisEntryAccount> entries;
  uint32_t executableCount = 0, otherCount = 0;  // list building's counts
  std::string outcome;  // how the operation ended ("changed", "unchanged", ...)
  std::string stop;     // "abort" (Esc then X), "fatal" (an I/O failure); empty: ran to its end
  int exitCode = 0;
};

class RunAccount {
 public:
  virtual ~RunAccount() = default;
  // The account of the run, given once as the run ends.
  virtual void Give(const ZendrelAccount& account) = 0;
  virtual void Give(const KrovisAccount& account) = 0;
};

// Keeps the last account given (tests, and runs without --json).
class KeptRunAccount : public RunAccount {
 public:
  void Give(const ZendrelAccount& account) override { zendrel = account; }
  void Give(const KrovisAccount& account) override { krovis = account; }
  std::optional<ZendrelAccount> zendrel;
  std::optional<KrovisAccount> krovis;
};

}  // namespace pc
