// What the host sees on a hard disk image that disks of the DOS era never
// have: the lines it adds when a program refuses the disk, each saying what
// to do instead. No line gives a command that writes to the disk: where the
// geometry is in doubt the first step is the --geometry the disk states, and
// where only a new image would do, a line says how to make one and how to
// read the files out of the old one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/bios/bios_view.h"
#include "platform/format/disk_geometry.h"

namespace pc {

// Reads the sector of that number (0-based over the disk) into 512 bytes;
// false when it cannot be read.
using SectorReader = std::function<bool(uint64_t sector, uint8_t* data)>;

// What a program's refusal of a disk tells the host: the program's entry
// file gives it for each of the program's own codes.
struct RefusalMeaning {
  bool noSuchDisk = false;  // the disk asked for was not given
  // What the program looked for on the disk in vain, as the clause that
  // follows "has no partition table, and "; empty when it says nothing.
  std::string finding;
};

// The refused disk as the run saw it.
struct RefusedDisk {
  std::string name;            // as the user gave it
  DiskGeometry geometry;       // the one the run used
  std::string geometrySource;  // see BiosDrive::GeometrySource
  StatedGeometry stated;       // what a boot sector on it states
  uint64_t sectors = 0;        // the disk's size
  std::string finding;         // see RefusalMeaning
  // The --format given for it, which a krovis command must repeat; empty:
  // none.
  std::string givenFormat;
  // Empty when name is a file or device that holds the disk's bytes as they
  // are, which mcopy reads; else QEMU's name of the format qemu-img reads it
  // in ("qcow2", "vpc", ...; "raw" for a disk an NBD server serves).
  std::string format;
  // A file no file of the disk stands on, where qemu-img may put a raw copy
  // of an image in an emulator format for mcopy to read; empty: none to
  // give (the name is taken, or the disk is no file).
  std::string rawCopy;
};

// The hints for that disk, the most telling first; none when nothing looks
// unusual. A FAT volume at sector 0, a geometry in doubt (given, the
// default, or an image format's that the table does not confirm) that the
// disk contradicts, a missing table or a GPT: that one line. Otherwise at
// most one line about the type of the partitions, one about where the first
// odd partition lies or what its addresses say, and one about its boot
// sector.
std::vector<std::string> DiskRefusalHints(const RefusedDisk& disk, const SectorReader& read);

}  // namespace pc
