// Zendrel's own record of its run: what it found, decided and did, filled
// while the run goes and handed to the machine's account when it ends (the
// host writes it as the --json file).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cleaner {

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

}  // namespace cleaner
