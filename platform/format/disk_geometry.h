// The geometry of a disk as a BIOS addresses it: cylinders, heads and
// sectors per track.
#pragma once

namespace pc {

struct DiskGeometry {
  int cylinders = 0;  // counts, not highest numbers
  int heads = 0;
  int sectorsPerTrack = 0;
};

}  // namespace pc
