// The command lines: the host options, the DOS command tail made of what
// is left, and each program's own switches read from it.
// Input: arguments separated by NUL bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "cleaner/zendrel.h"
#include "platform/dos/command_tail.h"
#include "platform/host/host_dos_system.h"
#include "platform/host/host_options.h"
#include "tests/cleaner/zendrel_fixture.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/verifier/krovis_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::string text = in.Rest();
  std::vector<std::string> arguments;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      arguments.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pc::HostOptions options;
  std::string error;
  if (!pc::ParseHostOptions(arguments, options, error)) return 0;
  for (const pc::DiskOption& disk : options.disks) {
    pc::DiskGeometry geometry;
    pc::ParseGeometry(disk.path, geometry);
  }
  const std::string tail = pc::JoinCommandTail(options.programArguments);
  pc::SplitParameters(tail);

  zendrel_fixture::Rig rig(4, 4, 17);
  rig.SoundDisk();
  rig.mm.dos.commandTail = tail;
  rig.mm.keyboard.Type("y");
  cleaner::RunZendrel(rig.machine);

  krovis_test::KrovisPc k;
  k.c->AddFile("\\COMMAND.COM", "command interpreter");
  k.pc.driveA->AddFile("\\FILES.KRL", "C:\\COMMAND.COM\r\n");
  k.requests.reportNew = options.reportNew;
  k.Run(tail, "\x1b");
  return 0;
}
