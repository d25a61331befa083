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

// Holds references only: each service is bound when the bundle is made, cannot be swapped for
// another afterwards, and must outlive every use of the bundle. Copying a Machine copies the
// references, so both reach the same services.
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
};

}  // namespace pc
