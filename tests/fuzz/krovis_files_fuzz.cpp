// Krovis against a fingerprint file or a file list made of the input:
// verification of a small tree from the file, or generation from the list
// followed by a verification against what it wrote.
// Input: a byte choosing the file and the switches, then the file.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/verifier/krovis_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  krovis_test::KrovisPc k;
  if (flags & 2) krovis_test::AttachFirstHardDisk(k.pc);
  k.c->AddFile("\\COMMAND.COM", "command interpreter");
  k.c->AddFile("\\AUTOEXEC.BAT", "@echo off");
  k.c->AddFile("\\DOS\\FORMAT.COM", "format");
  k.c->AddFile("\\DOS\\EDIT.EXE", std::vector<uint8_t>(700, 0x4D));
  k.c->AddFile("\\DOS\\SUB\\X.SYS", "");
  const uint8_t* file = in.Here();
  const std::vector<uint8_t> bytes(file, file + in.Left());
  const bool list = (flags & 1) != 0;
  k.pc.driveA->AddFile(list ? "\\FILES.KRL" : "\\FINGERP.KRF", bytes);
  std::string tail = "/X=KEYWORDS";
  if (flags & 4) tail += " /REPORT=R.TXT";
  if (flags & 8) tail += " /BADLIST=BAD.LST";
  if (flags & 16) tail += " /Q";
  if (flags & 32) tail += " /HOLDKEY";
  k.requests.reportNew = (flags & 64) != 0;
  k.Run(tail, "\x1b");
  if (list) k.Run(tail, "\x1b");
  return 0;
}
