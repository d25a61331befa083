// A whole Krovis run on the in-memory PC, for the driver's tests.
#pragma once

#include <string>
#include <vector>

#include "common/console.h"
#include "platform/testing/memory_machine.h"
#include "verifier/krovis.h"
#include "verifier/run_state.h"

namespace krovis_test {

// A first hard disk with a partition table whose first entry points at a
// boot sector (head 1, sector 1), for the system-area records.
inline void AttachFirstHardDisk(pc::MemoryMachine& machine) {
  pc::MemoryBiosDrive image;
  image.cylinders = 4;
  image.heads = 2;
  image.sectorsPerTrack = 17;
  image.bytes.assign(4 * 2 * 17 * 512, 0);
  uint8_t* mbr = image.bytes.data();
  mbr[0x1BE + 1] = 1;  // head 1
  mbr[0x1BE + 2] = 1;  // sector 1
  mbr[0x1BE + 4] = 6;  // type
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  uint8_t* boot = image.bytes.data() + 17 * 512;
  for (int i = 0; i < 512; ++i) boot[i] = static_cast<uint8_t>(i * 7);
  machine.disk.Attach(0x80, image);
}

// Drive C: is an empty in-memory drive; A: (the current drive) holds the
// program's own files.
struct KrovisPc {
  pc::MemoryMachine pc;
  verifier::RunRequests requests;
  pc::MemoryDrive* c = nullptr;

  KrovisPc() { c = pc.AddDrive('C'); }

  // One run with the parameters; the keys are typed before it starts.
  int Run(const std::string& tail, const std::string& keys = std::string()) {
    pc.dos.commandTail = tail;
    pc.standardOutput.text.clear();
    pc.standardOutput.terminal.clear();
    pc.account.entries.clear();
    pc.keyboard.Type(keys);
    return verifier::RunKrovis(pc.machine(), requests);
  }
  const std::string& Out() const { return pc.standardOutput.text; }
  // A file on A:, by its name.
  std::string FileA(const std::string& name) const { return pc.driveA->Text("\\" + name); }
  bool HasA(const std::string& name) const { return pc.driveA->Exists("\\" + name); }
};

// The pieces of a run for the operations' own tests: the console set up
// from the parameters and the run state beside it.
struct KrovisUnit {
  pc::MemoryMachine pc;
  pc::Machine machine;
  common::Console console;
  verifier::RunState state;
  pc::MemoryDrive* c = nullptr;

  KrovisUnit() : machine(pc.machine()), console(machine), state(machine, console) {
    c = pc.AddDrive('C');
  }
  // Sets up the console for the parameters (and nothing else).
  void Init(const std::string& tail) {
    pc.dos.commandTail = tail;
    common::ConsoleInit(console);
  }
  // Init, then ParseOptions; returns the exit code when the run ended, or
  // -1 when it went on.
  int Parse(const std::string& tail) {
    Init(tail);
    const verifier::Flow end = verifier::ParseOptions(state);
    return end.ended() ? verifier::ExitCodeOf(end) : -1;
  }
  // Runs an operation that may end the run; the exit code when it ended the
  // run, or -1.
  template <typename F>
  int Call(F&& f) {
    static_cast<void>(f());
    return state.end.ended() ? verifier::ExitCodeOf(state.end) : -1;
  }
  const std::string& Out() const { return pc.standardOutput.text; }
};

}  // namespace krovis_test
