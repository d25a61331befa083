// Zendrel's switches: CleanerOptions, ParseCommandLine, the banner and the
// usage text.
#pragma once

#include <cstdint>
#include <string>

#include "cleaner/backup_file.h"
#include "cleaner/exit_codes.h"

namespace cleaner {

struct Zendrel;

inline constexpr char kBanner[] =
    "ZENDREL 2.0 Partition sector repair - (C) The Zendrel developers";
inline constexpr char kDefaultDevice[] = "128";
inline constexpr char kDefaultPath[] = "A:";

struct CleanerOptions {
  std::string device = kDefaultDevice;
  std::string pathName = kDefaultPath;
  int32_t passwordCode = PasswordSeed;
  bool fix = false;          // /F
  bool debug = false;        // /D
  bool backupOnly = false;   // /B
  bool restore = false;      // /R
  bool restoreCmos = false;  // /C
  bool useCmos = false;      // /A
  bool showCmos = false;     // /S
  bool quiet = false;        // /Q
  bool fullScan = false;     // /M
  bool virusCheck = true;    // /O clears it
};

// The usage lines, each with its line end (CR LF).
std::string UsageLines();

// The Windows check, the output to the console window, the switches, the
// banner and the two switch-combination checks. The run goes on, or it ends
// NothingChanged after the usage, Aborted on an error.
RunEnd ParseCommandLine(Zendrel& run);

}  // namespace cleaner
