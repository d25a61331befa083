// Zendrel's whole run on a hard disk made of the input, seen through the
// BIOS view of images as the host sees a disk image: the geometry found
// from its bytes, the virus checks, the scan, the analysis and what it
// writes.
// Input: a byte choosing switches, a byte of modes, a geometry (16-bit
// cylinders, heads, sectors per track) given as --geometry when mode bit 0
// is set, then a sparse image (fuzz_support.h).
#include <cstdint>
#include <string>

#include "cleaner/zendrel.h"
#include "platform/bios/bios_view.h"
#include "platform/testing/memory_machine.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const uint8_t modes = in.Byte();
  pc::DiskGeometry geometry;
  geometry.cylinders = 1 + (in.Byte() | in.Byte() << 8) % 1024;
  geometry.heads = 1 + in.Byte() % 255;
  geometry.sectorsPerTrack = 1 + in.Byte() % 63;
  // At most 1 GiB, so that a full scan of a disk of holes ends soon.
  auto image = fuzz::SparseImage(in, 1u << 21, (modes & 2) != 0);
  pc::ImageBiosDisk disk;
  disk.Attach(0x80, std::make_unique<pc::BiosDrive>(image, false, modes & 1 ? &geometry : nullptr));
  pc::MemoryMachine mm;
  pc::Machine machine{disk,        mm.cmos,    mm.memory,         mm.dos,     mm.files,
                      mm.keyboard, mm.screen,  mm.standardOutput, mm.printer, mm.speaker,
                      mm.child,    mm.restart, mm.notice,         mm.account};
  static const char* const kSwitches[] = {" /M", " /D", " /O", " /F", " /Q", " /B", " /A", " /S"};
  std::string tail;
  for (int bit = 0; bit < 8; ++bit)
    if (flags & (1 << bit)) tail += kSwitches[bit];
  mm.dos.commandTail = tail;
  mm.keyboard.Type("yy");
  cleaner::RunZendrel(machine);
  return 0;
}
