// A host file opened through a DOS drive, and how the host's answers show
// to DOS: the I/O result of a failed call, a size in the 32-bit DOS range
// and a packed DOS time stamp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>

#include "platform/dos/dos_drive.h"
#include "platform/host/files/fd.h"

namespace pc {

// The I/O result for a host call that failed with this errno value.
int DosResultOf(int error, bool writing);

// A host file's size as DOS shows it: a file of 4 GiB or more shows its
// first FFFFFFFFh bytes.
uint32_t DosFileSize(off_t size);

// Packed DOS date (high word) and time (low word) of a host time stamp, in
// local time; stamps outside 1980 to 2107 are clamped to that range.
uint32_t DosTimeStamp(time_t when);

// An open regular file. directory is the directory that holds it, synced
// with the file on Commit (when open for writing). size is the file's size
// at the open: a file open for reading only ends there, as a DOS handle
// does, and its reads are served through read ahead (see host_file.cpp).
std::unique_ptr<DriveFile> MakeHostFile(Fd fd, Fd directory, bool readable, bool writable,
                                        uint64_t size);

}  // namespace pc
