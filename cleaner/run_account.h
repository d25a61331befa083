// Zendrel's account of its run (the --json file on the host): gathered while
// the run goes, completed and handed to the machine when it ends.
#pragma once

#include <string>

#include "cleaner/run_state.h"

namespace cleaner {

// From now on the lines shown on the screen are kept for the account.
void KeepShownLines(Zendrel& run);

// The disk just opened: its geometry and sector 0 as read; from then on
// every sector written is noted.
void NoteDiskOpened(Zendrel& run, BiosDisk& disk);

// Sector 0 as the disk holds it at the end of the run, read back from it
// (none when it cannot be read): a write that failed may still have
// reached the disk.
void NoteSectorZeroAtEnd(Zendrel& run);

// The backup file named in pathName: a backup attempted and whether it
// completed, or the file a restore read and whether it was accepted.
// fileThere: the run created the file, or read it (its size is given).
void NoteBackup(Zendrel& run, bool complete, bool fileThere);

// The decision on sector 0's partition data: "keep" or "replace" from the
// source record, or "abort" with the line that says why.
void NoteDecision(Zendrel& run, const std::string& action, const SectorRecord* source,
                  const std::string& reason = std::string());

// Completes the account (the scan's records, the messages, the exit code)
// and gives it to the machine.
void GiveAccount(Zendrel& run, int exitCode);

}  // namespace cleaner
