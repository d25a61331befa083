// The account of the run on the host: the JSON file of --json FILE.
//
// FILE is a host path. It is checked when the run starts (it must not be a
// directory or one of the machine's own files, and its directory must take
// a new file) and written once, when the program hands over its account as
// the run ends: to a new file beside it, synced, then renamed over FILE, so
// that FILE is either the previous one or the whole new account, never a
// part of it, also when a signal stops the run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/run_account.h"

namespace pc {

// What the host knows of a BIOS disk that the program does not.
struct HostDiskFacts {
  std::string path;  // the --disk or --floppy value
  uint64_t bytes = 0;
  std::string geometrySource;  // see BiosDrive::GeometrySource
};

class HostRunAccount : public RunAccount {
 public:
  // path empty: nothing is written.
  HostRunAccount(std::string path, std::string programVersion);

  void SetDisk(int device, HostDiskFacts facts) { disks_[device] = std::move(facts); }
  // Told when the file cannot be written at the end (one line, no program
  // name).
  void SetFailureNotice(std::function<void(const std::string&)> notice) {
    notice_ = std::move(notice);
  }

  void Give(const ZendrelAccount& account) override;
  void Give(const KrovisAccount& account) override;

 private:
  void Write(const std::string& text);
  std::string path_, programVersion_;
  std::map<int, HostDiskFacts> disks_;
  std::function<void(const std::string&)> notice_;
};

// The JSON texts of the two accounts, ending with a line end.
std::string ZendrelAccountJson(const ZendrelAccount& account, const std::string& version,
                               const std::map<int, HostDiskFacts>& disks);
std::string KrovisAccountJson(const KrovisAccount& account, const std::string& version);

// False with a reason when the path cannot take the account: it names a
// directory, or its directory does not exist or takes no new file.
bool AccountFileUsable(const std::string& path, std::string& error);

// Replaces the file at path by text as a whole (a new file in the same
// directory, synced, renamed over it, the directory synced), with the
// terminating signals held off until it is done. False with a reason.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error);

}  // namespace pc
