// Zendrel's whole run on a small hard disk made of the input: the virus
// checks, the scan, the analysis and what it writes.
// Input: a byte choosing switches, three bytes of geometry, the disk's
// sectors from PSN 0 on (the rest zeros).
#include <cstdint>
#include <cstring>
#include <string>

#include "cleaner/zendrel.h"
#include "tests/cleaner/zendrel_fixture.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const int cylinders = 1 + in.Byte() % 8;
  const int heads = 1 + in.Byte() % 16;
  const int sectors = 1 + in.Byte() % 63;
  zendrel_fixture::Rig rig(cylinders, heads, sectors);
  std::vector<uint8_t>& bytes = rig.Bytes();
  const size_t n = std::min(bytes.size(), in.Left());
  std::memcpy(bytes.data(), in.Here(), n);
  static const char* const kSwitches[] = {" /M", " /D", " /O", " /F", " /Q", " /B", " /A", " /S"};
  std::string tail;
  for (int bit = 0; bit < 8; ++bit)
    if (flags & (1 << bit)) tail += kSwitches[bit];
  rig.mm.dos.commandTail = tail;
  rig.mm.keyboard.Type("yy");
  cleaner::RunZendrel(rig.machine);
  return 0;
}
