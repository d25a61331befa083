// The account of the run on the host: the JSON text of --json TARGET.
//
// TARGET is checked when the run starts and written once, when the program
// hands over its account as the run ends:
// - "-": standard output, at the end; what the program writes to standard
//   output goes to standard error instead from the start;
// - a descriptor the process holds (/dev/stdout, /dev/stderr, /dev/fd/N,
//   /proc/self/fd/N), a FIFO or a character device: written in place;
// - anything else names a file, its symbolic links followed: the account
//   goes to a new file beside the file they name, synced, then renamed over
//   it, so that the file is either the previous one or the whole new
//   account, never a part of it, also when a signal stops the run.
// The entries the program adds as the run goes are written out at once, to
// a file no name reaches (beside the target's file; in $TMPDIR or /tmp for
// the others), and copied into the account at the end: the run's memory
// does not grow with them, and whatever ends the process takes the file
// with it.
// A target that cannot take the account (a directory, a block device, a
// directory that takes no new file, a descriptor not open for writing) is
// refused at start.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/files/fd.h"
#include "platform/run_account.h"

namespace pc {

// The version of the accounts' layout, given as "schemaVersion": raised
// when a key changes its meaning or goes away.
inline constexpr int kAccountSchemaVersion = 2;

// What the host knows of a BIOS disk that the program does not.
struct HostDiskFacts {
  std::string path;  // the --disk or --floppy value
  uint64_t bytes = 0;
  std::string geometrySource;  // see BiosDrive::GeometrySource
};

// A line the host layer said on standard error, and what it is about:
// "drive-not-read" (a drive the run asked for could not be read: not
// mapped, or its volume unreadable), "refusal" (the run was refused at
// start), "cmos" (the CMOS could not be written) or "other".
struct HostNoticeLine {
  std::string kind;
  std::string text;
};

// What the host adds to a program's account.
struct HostAccountFacts {
  std::map<int, HostDiskFacts> disks;
  std::vector<HostNoticeLine> notices;
  std::string refusal;  // why the host refused the run at start; empty: it did not
  // The host file that a DOS path (\DOS\EDIT.EXE, or \ for the volume)
  // on the drive of that letter is read from: a host file, or an image and
  // the path inside it (empty: none); null: none are given.
  std::function<std::string(char drive, const std::string& dosPath)> hostPath;
  // The long name a FAT volume stores beside the DOS name of a full DOS
  // path (C:\DOS\EDIT.EXE), in UTF-8 (empty: none).
  std::function<std::string(const std::string& dosPath)> longName;
};

// The text of an account: the entries the program added as the run went
// go in at entriesAt, one after the other as the writer's entry gave them.
struct AccountText {
  AccountText(std::string t, size_t at = std::string::npos) : text(std::move(t)), entriesAt(at) {}
  std::string text;
  size_t entriesAt;  // npos: the account holds no entries
};

// How a program's account is written, given by the program's entry file:
// the platform knows no program's record.
struct AccountWriter {
  // The JSON text of the record the program gave, ending with a line end.
  std::function<AccountText(const std::any& record, const std::string& programVersion,
                            const HostAccountFacts& facts)>
      json;
  // The text of an entry the program added, as it stands in the account:
  // number is its place in the run (0: the first). Null: the program adds
  // none.
  std::function<std::string(const std::any& entry, size_t number, const HostAccountFacts& facts)>
      entry;
  // The record of a run the host refused at start, with its exit code.
  std::function<std::any(int exitCode)> refused;
};

class HostRunAccount : public RunAccount {
 public:
  // program: "zendrel" or "krovis", for the account of a run refused at
  // start. target empty: nothing is written.
  HostRunAccount(std::string target, std::string program, std::string programVersion);
  ~HostRunAccount() override;
  HostRunAccount(const HostRunAccount&) = delete;
  HostRunAccount& operator=(const HostRunAccount&) = delete;

  // Checks the target and opens it when it is written in place; for "-"
  // standard output becomes standard error from here on. False with a
  // reason: the target cannot take the account.
  bool Prepare(std::string& error);
  // The file the account replaces ("" for "-", a descriptor, a FIFO or a
  // device): the file a symlink names.
  const std::string& FileTarget() const { return file_; }
  bool Prepared() const { return prepared_; }

  HostAccountFacts& facts() { return facts_; }
  void Notice(const std::string& kind, const std::string& text) {
    facts_.notices.push_back({kind, text});
  }
  // Told when the account cannot be written at the end (one line, no
  // program name).
  void SetFailureNotice(std::function<void(const std::string&)> notice) {
    notice_ = std::move(notice);
  }

  // The writer of the program's records; without one nothing is written.
  void SetWriter(AccountWriter writer) { writer_ = std::move(writer); }

  void Add(std::any entry) override;
  void Give(std::any record) override;
  // The account of a run the host refused at start (why, its exit code).
  void GiveRefusal(const std::string& reason, int exitCode);
  // An account was due and could not be written.
  bool Failed() const { return failed_; }

 private:
  void Write(const AccountText& text);
  // Writes the entries buffered so far out to the spill file (made at the
  // first); false once that failed.
  bool Spill();
  // Puts the spilled entries through put, a piece at a time.
  bool CopySpill(const std::function<bool(const char*, size_t)>& put) const;
  // Tells that the account could not be written, and removes the earlier
  // file of a target that is replaced.
  void Fail(const std::string& error);
  std::string target_, program_, programVersion_;
  std::string file_;  // a file to replace; empty: fd_ is written in place
  Fd fd_;
  bool prepared_ = false;
  bool failed_ = false;
  // The entries added so far: spilled_ bytes in the file spill_, the rest
  // in buffered_; a failure to spill them is spillError_.
  size_t entries_ = 0;
  Fd spill_;
  uint64_t spilled_ = 0;
  std::string buffered_;
  std::string spillError_;
  HostAccountFacts facts_;
  AccountWriter writer_;
  std::function<void(const std::string&)> notice_;
};

// Replaces the file at path by text as a whole, its symbolic links
// followed (see whole_file.h). False with a reason.
bool WriteFileWhole(const std::string& path, const std::string& text, std::string& error);

}  // namespace pc
