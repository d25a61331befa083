// Zendrel's restore from a backup file made of the input: the checks of
// the header, the blocks and the disk before anything is written.
// Input: a byte choosing switches, then the file A:\BACKUP.DAT.
#include <cstdint>
#include <string>
#include <vector>

#include "cleaner/zendrel.h"
#include "tests/cleaner/zendrel_fixture.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  zendrel_fixture::Rig rig(4, 4, 17);
  if (flags & 8)
    rig.SoundDisk();
  else
    rig.StandardDisk();
  const uint8_t* file = in.Here();
  rig.mm.driveA->AddFile("\\BACKUP.DAT", std::vector<uint8_t>(file, file + in.Left()));
  std::string tail = "/R:A:\\BACKUP.DAT";
  if (flags & 1) tail += " /C";
  if (flags & 2) tail += " /A";
  if (flags & 4) tail += " /P=secret";
  rig.mm.cmos.present = (flags & 16) == 0;
  rig.mm.dos.commandTail = tail;
  rig.mm.keyboard.Type("yy");
  cleaner::RunZendrel(rig.machine);
  return 0;
}
