// Fingerprints of the system areas: a sector of the first hard disk's first
// track, the boot sector of a drive, and the sectors of drive C:'s data area
// that hold its two system files.
#pragma once

#include "verifier/fingerprint_methods.h"

namespace verifier {

// Each reader leaves its result in ctx.fingerprintText and ctx.state.value;
// an area that cannot be read sets the exit code to 1, as a file that cannot
// be read does, and returns false.

// Cylinder 0, head 0, sector `sector` (0 or 1) of BIOS disk 80h. Returns
// false (after its message) when the sector cannot be read.
bool FingerprintPartitionSector(FingerprintContext& ctx, int sector);

// The boot sector of the drive with that letter (A: = 1; with forceFloppy
// the diskette drives are read through the BIOS). Returns false (after its
// message) when it cannot be read.
bool FingerprintBootSector(FingerprintContext& ctx, char letter);

// The sectors after C:'s root directory that hold its first two directory
// entries, read in pieces of at most four sectors and 2048 bytes (at least
// one sector). Returns false, silently, when C:'s device parameters are not
// available or its sectors do not fit the read buffer (the unreadable value),
// and when a piece could be read by neither form (it is folded as zeros, and
// the value of the rest is kept).
bool FingerprintSystemArea(FingerprintContext& ctx);

}  // namespace verifier
