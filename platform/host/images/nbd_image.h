// Disk images read and written through the NBD protocol (libnbd): an image
// in an emulator's format, served by QEMU's own block layer (qemu-nbd, run
// as a child of this process with socket activation: no root, no kernel
// module, no mount), and a disk that an NBD server elsewhere serves.
//
// Every write is flushed by the server before it counts as done. A server
// that exports the disk read-only gives a read-only image. Connecting, the
// handshake and each request have a time limit: a server that lets it pass
// is taken for gone, and every later transfer fails as timed out.
//
// The qemu-nbd child runs in a session of its own, so a Ctrl-C meant for
// the program never cuts it off in the middle of a write; it serves this
// process alone, over a socket that has no name in the file system, and
// ends when the image is closed, on a fatal signal through
// EndImageServersOnSignal, and with this process whatever ends it.
#pragma once

#include <memory>
#include <string>

#include "platform/image/disk_image.h"

namespace pc {

// The time limit of a server's answers unless SetNbdTimeout gives another.
constexpr int kDefaultNbdTimeoutMs = 30000;
void SetNbdTimeout(int milliseconds);
// The limit as messages give it ("30 s", "0.5 s").
std::string NbdTimeoutText();

// True for the NBD addresses --disk takes: nbd://HOST[:PORT]/EXPORT,
// nbd+unix:///EXPORT?socket=PATH and their TLS (nbds) and vsock forms.
bool IsNbdUri(const std::string& text);

// Connects to the disk at an NBD address. readOnly keeps it from being
// written. Null with a reason when no server answers or it refuses.
std::unique_ptr<ImageBacking> OpenNbdUri(const std::string& uri, bool readOnly, std::string& error);

// Serves the image file through qemu-nbd, told the format (QEMU's driver
// name) so that it never guesses. Opened read-write unless readOnly or the
// file cannot be written; an image qemu will only open read-only (in use by
// another program, a format it cannot write) opens read-only, with the
// reason in readOnlyReason. Null with qemu's reason when it cannot be
// opened at all, or when qemu-nbd is not installed.
std::unique_ptr<ImageBacking> OpenQemuImage(const std::string& path, const std::string& driver,
                                            bool readOnly, std::string& readOnlyReason,
                                            std::string& error);

// Ends every image server child and waits for it: for a fatal signal's
// handler (async-signal-safe).
void EndImageServersOnSignal();

}  // namespace pc
