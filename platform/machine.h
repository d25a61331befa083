// The one bundle of PC services handed to the programs' logic.
#pragma once

#include "platform/bios_disk_service.h"
#include "platform/cmos_service.h"
#include "platform/devices.h"
#include "platform/dos/dos_files.h"
#include "platform/dos_system.h"
#include "platform/keyboard.h"
#include "platform/low_memory.h"
#include "platform/run_account.h"
#include "platform/text_screen.h"

namespace pc {

// What the host options ask of the program beyond the PC itself.
struct RunRequests {
  // Krovis's verification also reports the executables of the recorded
  // drives that no record names.
  bool reportNew = false;
  // The run account's entries are kept for the account written at the end;
  // without one (no --json) a run's memory does not grow with its files.
  bool keepEntries = true;
};

struct Machine {
  BiosDiskService& disk;
  CmosService& cmos;
  LowMemory& memory;
  DosSystem& dos;
  DosFiles& files;
  Keyboard& keyboard;
  TextScreen& screen;
  StandardOutput& standardOutput;
  Printer& printer;
  Speaker& speaker;
  ChildProgram& child;
  Restart& restart;
  HostNotice& notice;
  RunAccount& account;
  const RunRequests& requests;
};

}  // namespace pc
