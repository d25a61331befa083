// Backing the partition and boot sectors (and the CMOS block) up to a backup
// file, restoring the sectors from one, and restoring the CMOS block alone.
#pragma once

#include <cstdint>

#include "cleaner/bios_disk.h"
#include "cleaner/run_state.h"

namespace cleaner {

// Saves PSN 0, the active partition's boot sector and, under /A, the live
// CMOS record to options.pathName (asking for a file name when the path is
// only a drive or directory; the completed path stays in pathName). True
// when the file holds at least the partition sector, names its blocks in its
// header and is on stable storage. Silent leaves out every message except
// the file-name prompt; it also overwrites an existing file without asking.
bool BackupDisk(Zendrel& run, BiosDisk& disk, int32_t passwordCode, bool silent);

// Checks the file at options.pathName against this machine, asks, and
// writes its partition sector (and boot sector) back: Written, or
// NothingChanged when declined, Aborted when the file does not match this
// machine or cannot be read, WriteFailed when a write failed. Every check, the block reads and a
// probe read of the boot sector to be written included, comes before the question and before any
// write, so a restore never stops half done for a sector the disk does not have.
RunEnd RestoreDisk(Zendrel& run, BiosDisk& disk, int32_t passwordCode);

// Writes the file's CMOS block back to the CMOS after a confirmation. Always
// ends the run: Written, NothingChanged when declined, Aborted when the
// block cannot be read.
RunEnd RestoreCmos(Zendrel& run, int32_t passwordCode);

}  // namespace cleaner
