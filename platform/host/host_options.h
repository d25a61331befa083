// The host options: parameters beginning with "--", taken out of the command
// line before the program sees it. Each value follows either as the next
// parameter or after '=' ("--disk x.img" or "--disk=x.img"). A parameter
// that is exactly "--" ends the host options; everything after it goes to
// the program unchanged. A lone "-h" or "-V" before the program's first
// parameter is --help or --version; after one it is the program's.
#pragma once

#include <string>
#include <vector>

#include "platform/format/disk_geometry.h"

namespace pc {

// Exit code of a run refused for a bad host option or an unusable file.
constexpr int kHostOptionError = 2;

struct DiskOption {
  std::string path;
  bool hasGeometry = false;  // --geometry given after it
  DiskGeometry geometry;
  std::string format;  // --format given after it (QEMU's name); empty: found from the bytes
};

struct DriveOption {
  char letter = 'A';   // upper case
  std::string target;  // host directory, or an image file
  std::string format;  // --format given after it, for an image
};

struct HostOptions {
  std::vector<DiskOption> disks;     // BIOS 80h, 81h, ...
  std::vector<DiskOption> floppies;  // BIOS 00h, 01h
  std::vector<DriveOption> drives;
  std::string cmosPath;      // empty: no CMOS chip
  std::string memoryPath;    // empty: 640 KB of zeros
  std::string printerPath;   // empty: the printer is never ready
  bool readOnly = false;     // every disk and image opened read-only
  int nbdTimeoutMs = 30000;  // time limit of an NBD server's answers
  bool nbdTimeoutGiven = false;
  std::string jsonPath;    // empty: no account of the run is written
  bool reportNew = false;  // Krovis: report executables that no record names
  bool help = false;
  bool version = false;
  std::vector<std::string> programArguments;  // what the program sees
};

constexpr int kMaxHardDisks = 128;  // 80h..FFh
constexpr int kMaxFloppies = 2;     // 00h, 01h

// Parses "C/H/S": cylinders 1-1024, heads 1-255, sectors 1-63.
bool ParseGeometry(const std::string& text, DiskGeometry& geometry);

// Takes the host options out of the arguments (argv[0] excluded). False with
// a one-line reason on a bad option; files are not looked at here.
bool ParseHostOptions(const std::vector<std::string>& arguments, HostOptions& options,
                      std::string& error);

// The --help text of the host options (ends with a line end); reportNew
// for the program that takes --report-new.
std::string HostOptionsHelp(const std::string& programName, bool reportNew = false);

}  // namespace pc
