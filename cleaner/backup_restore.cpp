// The backup file written and read back: BackupDisk, RestoreDisk and
// RestoreCmos.
#include "cleaner/backup_restore.h"

#include <string>

#include "cleaner/backup_file.h"
#include "cleaner/run_account.h"
#include "common/console.h"
#include "common/prompts.h"
#include "platform/keyboard.h"

namespace cleaner {

namespace {

constexpr char kReadSectorFailed[] = "Abort : Error reading physical sector ";
constexpr char kWriteSectorFailed[] = "Abort : Error writing physical sector ";
constexpr char kNoSignature[] = "Warning : No Boot Signature on physical sector ";
constexpr char kCmosPrefix[] = "CMOS Data /";
constexpr char kCertain[] = "          Are you absolutely certain ? (y/n)";
constexpr int32_t kPartitionPsn = 0;

std::string PsnText(int32_t psn) { return std::to_string(psn) + "."; }

// The path in full DOS form, or as given when DOS cannot expand it.
std::string FullPath(Zendrel& run, const std::string& path) {
  std::string full;
  if (run.machine.files.ExpandPath(path, full) != 0) return path;
  return full;
}

// One line from the keyboard with echo; Enter ends it, backspace takes back
// a character. Esc, or the end of input, abandons the line (empty result);
// the end of input is said on a line of its own.
std::string ReadLine(Zendrel& run) {
  common::LineRules rules;
  rules.allowed = common::CodeRange(0x20, 0xFF);
  rules.escAbandons = true;
  rules.skipFirstLineEnd = run.answerLineEndPending;
  run.answerLineEndPending = false;
  const common::LineEcho echo{[&run](std::string_view text) { Write(run, text); },
                              [&run] { Write(run, "\b \b"); }};
  const common::LineInput input = common::EditLine(run.machine.keyboard, rules, echo);
  // No answer will ever come: say so rather than wait or pass silently.
  if (input.end == common::LineEnd::InputEnded) Line(run, common::kInputEnded);
  return input.text;
}

// A line on the screen unless the backup is silent.
void Say(Zendrel& run, bool silent, std::string_view text) {
  if (!silent) Line(run, text);
}

// How far a backup file has come, which decides what a stop makes of it.
enum class BackupStage {
  Opening,         // a stop closes it as it stands
  Started,         // the first header is written: a stop takes the file away
  HoldsPartition,  // a stop keeps it with a header naming the partition block
  Finished,        // closed by Finish
};

// The backup file being written, with the header that names its blocks.
// A backup that stops before its end leaves the file as its stage says,
// whichever step stopped it.
struct BackupWriter {
  Zendrel& run;
  std::string path;
  int handle = -1;
  bool failed = false;
  bool created = false;  // this run's Create made (or truncated) the file
  BackupHeader header;
  BackupStage stage = BackupStage::Opening;

  BackupWriter(Zendrel& r, std::string p) : run(r), path(std::move(p)) {}
  BackupWriter(const BackupWriter&) = delete;
  BackupWriter& operator=(const BackupWriter&) = delete;
  ~BackupWriter() { Stop(); }

  pc::DosFiles& files() { return run.machine.files; }

  void Put(const uint8_t* bytes, uint32_t count) {
    if (failed) return;
    uint32_t done = 0;
    if (files().Write(handle, bytes, count, done) != 0 || done != count) failed = true;
  }
  // The position the next block starts at.
  int32_t Here() {
    uint32_t position = 0;
    if (!failed && files().Position(handle, position) != 0) failed = true;
    return static_cast<int32_t>(position);
  }
  // A sector's block at the end of the file; position is where it starts.
  bool PutBlock(const SectorBuffer& sector, uint32_t size, int32_t& position) {
    position = Here();
    Put(sector.data(), size);
    return !failed;
  }
  // The header written at offset 0, the file on stable storage (data and
  // directory entry) and closed; false when any of it failed. The blocks
  // follow the header, so nothing after this needs the position again.
  bool Finish() {
    stage = BackupStage::Finished;
    const bool done = Complete() && Close();
    Close();
    return done;
  }

 private:
  bool Complete() {
    auto bytes = EncodeBackupHeader(header);
    if (!failed && files().Seek(handle, 0) != 0) failed = true;
    Put(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!failed && files().Commit(handle) != 0) failed = true;
    return !failed;
  }
  bool Close() {
    if (handle < 0) return !failed;
    if (files().Close(handle) != 0) failed = true;
    handle = -1;
    return !failed;
  }
  // Only a file this run's Create made is taken away again: a name that
  // could not be created names some other file.
  void CloseAndDelete() {
    if (handle >= 0) files().Close(handle);
    handle = -1;
    if (created) files().Remove(path);
  }
  // A file whose writes failed is taken away; one that holds the partition
  // sector keeps a header that names that block (and no boot block), so
  // that a restore never takes the header for a sector.
  void Stop() {
    switch (stage) {
      case BackupStage::Opening:
        Close();
        break;
      case BackupStage::Started:
        CloseAndDelete();
        break;
      case BackupStage::HoldsPartition:
        if (failed) {
          CloseAndDelete();
        } else {
          Complete();
          Close();
        }
        break;
      case BackupStage::Finished:
        break;
    }
  }
};

// The file name to back up to, asked for when the path names a directory
// or drive only, and the answer to overwriting a file of that name; false
// when the user abandons the backup.
bool ChooseBackupFile(Zendrel& run, bool silent) {
  CleanerOptions& options = run.options;
  Say(run, silent, "Backing up partition/boot information to \"" + options.pathName + "\" ...");
  const std::string& path = options.pathName;
  if (path.empty() || path.back() == ':' || path.back() == '\\') {
    Write(run, "Enter File Name ==> ");
    std::string answer = ReadLine(run);
    if (answer.empty()) return false;
    if (answer.find(':') != std::string::npos)
      options.pathName = answer;
    else
      options.pathName = common::CutText(options.pathName + answer);
  }
  pc::DosFiles& files = run.machine.files;
  int probe = -1;
  if (files.Open(options.pathName, pc::OpenMode::Read, probe) == 0) {
    files.Close(probe);
    if (!silent) {
      Write(run, "File already exists.  Overwrite ? (y/n)");
      if (!ConfirmYesNo(run)) return false;
    }
  }
  return true;
}

// The file created with its first header (the blocks not yet named) and,
// with /A, the CMOS record.
bool StartBackupFile(Zendrel& run, const BiosDisk& disk, int32_t passwordCode, BackupWriter& file) {
  const bool useCmos = run.options.useCmos;
  file.header.passwordCode = passwordCode;
  file.header.cmosFlag = useCmos ? 1 : 0;
  file.header.geometry = disk.geometry();
  if (run.machine.files.Create(file.path, file.handle) != 0) {
    file.failed = true;
    file.handle = -1;
  } else {
    file.created = true;
  }
  auto initial = EncodeBackupHeader(file.header);
  file.Put(initial.data(), static_cast<uint32_t>(initial.size()));
  if (useCmos) {
    file.header.cmosPos = file.Here();
    // /A without a live record cannot happen (the run stops first); an
    // absent record is written as a failure rather than as zeros.
    if (run.cmos)
      file.Put(run.cmos->bytes.data(), static_cast<uint32_t>(run.cmos->bytes.size()));
    else
      file.failed = true;
  }
  return !file.failed;
}

enum class SectorRead { Read, Failed, Unsigned };

// A sector read and its boot signature checked; what is wrong is said.
SectorRead ReadSignedSector(Zendrel& run, BiosDisk& disk, int32_t psn, SectorBuffer& sector,
                            bool silent) {
  if (!disk.ReadSector(psn, sector)) {
    Say(run, silent, kReadSectorFailed + PsnText(psn));
    return SectorRead::Failed;
  }
  if (!pc::HasBootSignature(sector.data())) {
    Say(run, silent, kNoSignature + PsnText(psn));
    return SectorRead::Unsigned;
  }
  return SectorRead::Read;
}

bool Backup(Zendrel& run, BiosDisk& disk, int32_t passwordCode, bool silent, bool& created) {
  if (!ChooseBackupFile(run, silent)) return false;
  const CleanerOptions& options = run.options;
  BackupWriter file(run, options.pathName);
  const bool started = StartBackupFile(run, disk, passwordCode, file);
  created = file.created;
  if (!started) {
    Say(run, silent, "Abort : Error opening Backup or writing initial header.");
    return false;
  }
  file.stage = BackupStage::Started;

  SectorBuffer partition{};
  if (ReadSignedSector(run, disk, kPartitionPsn, partition, silent) != SectorRead::Read) {
    return false;
  }
  if (!file.PutBlock(partition, disk.sectorSize(), file.header.partitionPos)) {
    Say(run, silent, "Abort : Error writing PSN 0 to backup file.");
    return false;
  }
  file.stage = BackupStage::HoldsPartition;

  const int32_t psn = ActiveBootPsn(partition, disk.geometry());
  const std::string cmosPrefix = options.useCmos ? kCmosPrefix : "";
  if (psn < 0) {
    const bool done = file.Finish();
    if (done) {
      Say(run, silent,
          cmosPrefix + "Partition sector successfully written to " +
              FullPath(run, options.pathName) + ".");
    }
    return done;
  }

  SectorBuffer boot{};
  const SectorRead read = ReadSignedSector(run, disk, psn, boot, silent);
  if (read == SectorRead::Failed) return false;
  if (read == SectorRead::Unsigned) return file.Finish();
  const pc::BiosParameterBlock bpb = pc::ReadBiosParameterBlock(boot.data());
  if (bpb.heads != ChsHead(disk.geometry()) || bpb.sectorsPerTrack != ChsSector(disk.geometry())) {
    Say(run, silent, "Warning : Geometry mismatch in boot sector.");
  }
  if (!file.PutBlock(boot, disk.sectorSize(), file.header.bootPos)) {
    Say(run, silent, "Abort : Error writing boot sector to backup.");
    return false;
  }
  // The clean writes sector 0 only after this returns true, so the final
  // header and the file's place on stable storage are checked too.
  if (!file.Finish()) return false;
  Say(run, silent,
      cmosPrefix + "Partition and boot sectors backed up to " + FullPath(run, options.pathName) +
          ".");
  return true;
}

}  // namespace

bool BackupDisk(Zendrel& run, BiosDisk& disk, int32_t passwordCode, bool silent) {
  bool created = false;
  const bool complete = Backup(run, disk, passwordCode, silent, created);
  NoteBackup(run, complete, created);
  return complete;
}

namespace {

// The backup file opened for reading, with its size for the block checks.
struct BackupReader {
  pc::DosFiles& files;
  int handle = -1;
  uint32_t size = 0;

  bool Open(const std::string& path) {
    if (files.Open(path, pc::OpenMode::Read, handle) != 0) {
      handle = -1;
      return false;
    }
    if (files.Size(handle, size) != 0) return false;
    return true;
  }
  // count bytes at position; false unless the block lies wholly behind the
  // header and inside the file and reads in full.
  bool ReadBlock(int32_t position, uint8_t* out, uint32_t count) {
    if (position < static_cast<int32_t>(kBackupHeaderSize)) return false;
    if (static_cast<uint64_t>(position) + count > size) return false;
    if (files.Seek(handle, static_cast<uint32_t>(position)) != 0) return false;
    uint32_t done = 0;
    return files.Read(handle, out, count, done) == 0 && done == count;
  }
  void Close() {
    if (handle >= 0) files.Close(handle);
    handle = -1;
  }
  ~BackupReader() { Close(); }
};

bool ReadHeader(pc::DosFiles& files, const std::string& path, BackupHeader& header) {
  int handle = -1;
  if (files.Open(path, pc::OpenMode::Read, handle) != 0) return false;
  std::array<uint8_t, kBackupHeaderSize> bytes{};
  uint32_t done = 0;
  bool ok =
      files.Read(handle, bytes.data(), kBackupHeaderSize, done) == 0 && done == kBackupHeaderSize;
  if (files.Close(handle) != 0) ok = false;
  if (ok) header = DecodeBackupHeader(bytes);
  return ok;
}

// Whether the disk has the sector at psn as it really is: inside its
// geometry, and not past the end of what stands behind it (an image shorter
// than its geometry, a device smaller than it claims), where the BIOS says
// the sector is not found. A sector that is there but fails to read counts
// as there: writing it may well succeed.
bool SectorThere(BiosDisk& disk, int32_t psn) {
  if (psn < 0 || psn > disk.maxPsn()) return false;
  SectorBuffer probe{};
  return disk.ReadSector(psn, probe) || disk.lastStatus() != pc::kBiosSectorNotFound;
}

RunEnd Refuse(Zendrel& run, const char* message) {
  Line(run, message);
  return Outcome::Aborted;
}

}  // namespace

namespace {

RunEnd RestoreDiskFrom(Zendrel& run, BiosDisk& disk, int32_t passwordCode) {
  const CleanerOptions& options = run.options;
  BackupHeader header;
  if (!ReadHeader(run.machine.files, options.pathName, header))
    return Refuse(run, "Abort : Error opening file or reading header.");
  if (!header.VersionOk()) return Refuse(run, "Abort : Backup version incorrect.");
  if (header.passwordCode != passwordCode)
    return Refuse(run, "Abort : Restore password incorrect, must use /P=xxxxxx switch.");
  if (!ChsEqual(header.geometry, disk.geometry()))
    return Refuse(run, "Abort : Disk details found in backup do not match this machine.");
  const bool fileHasCmos = header.cmosFlag != 0;
  if (fileHasCmos && !options.useCmos)
    return Refuse(run, "Abort : Backup file contains CMOS data.");
  if (!fileHasCmos && options.useCmos)
    return Refuse(run, "Abort : Backup file contains no CMOS data.");
  if (options.useCmos) {
    auto saved = CmosRecord::Load(run.machine, options.pathName, passwordCode);
    if (!saved) return Refuse(run, "Abort : Error reading CMOS data from backup file.");
    if (!run.cmos || saved->Checksum() != run.cmos->Checksum())
      return Refuse(run, "Abort : CMOS checksum in file doesn't match current value.");
  }

  BackupReader file{run.machine.files};
  if (!file.Open(options.pathName))
    return Refuse(run, "Abort : Error opening file or reading header.");
  // Both blocks are read and checked before the question: a file whose
  // positions are 0 (a header never completed) or whose blocks run past its
  // end is refused with nothing written.
  SectorBuffer partition{};
  if (!file.ReadBlock(header.partitionPos, partition.data(), kSectorSize))
    return Refuse(run, "Abort : Error reading partition sector from backup file.");
  const int32_t psn = ActiveBootPsn(partition, disk.geometry());
  // bootPos 0: the file holds no boot sector (the backup found none to save).
  const bool withBoot = psn >= 0 && header.bootPos != 0;
  // A table that names a boot sector this disk does not have would leave the
  // restore half done after sector 0 was written: refused before anything.
  if (withBoot && !SectorThere(disk, psn))
    return Refuse(run, "Abort : Disk details found in backup do not match this machine.");
  SectorBuffer boot{};
  if (withBoot && !file.ReadBlock(header.bootPos, boot.data(), disk.sectorSize()))
    return Refuse(run, "Abort : Error reading boot sector from file.");

  Line(run, "Warning : About to overwrite current partition and boot sectors.");
  Write(run, kCertain);
  if (!ConfirmYesNo(run)) return Outcome::NothingChanged;
  file.Close();

  if (!disk.WriteSector(kPartitionPsn, partition)) {
    Line(run, kWriteSectorFailed + PsnText(kPartitionPsn));
    return Outcome::WriteFailed;
  }
  if (!withBoot) {
    Line(run, "Only the partition sector was restored.");
    return Outcome::Written;
  }
  if (!disk.WriteSector(psn, boot)) {
    Line(run, kWriteSectorFailed + PsnText(psn));
    return Outcome::WriteFailed;
  }
  Line(run, "Partition and boot sectors successfully restored.");
  return Outcome::Written;
}

}  // namespace

RunEnd RestoreDisk(Zendrel& run, BiosDisk& disk, int32_t passwordCode) {
  const RunEnd outcome = RestoreDiskFrom(run, disk, passwordCode);
  NoteBackup(run, outcome != Outcome::Aborted, true);
  return outcome;
}

RunEnd RestoreCmos(Zendrel& run, int32_t passwordCode) {
  auto saved = CmosRecord::Load(run.machine, run.options.pathName, passwordCode);
  NoteBackup(run, saved != nullptr, true);
  if (!saved) {
    Line(run,
         "Abort : Problem reading Backup File \"" + FullPath(run, run.options.pathName) + "\".");
    if (run.options.useCmos) Line(run, "        Perhaps the file does not contain CMOS data?");
    EmptyLine(run);
    return Outcome::Aborted;
  }
  Line(run, "Warning : About to rewrite entire CMOS data.");
  Write(run, kCertain);
  if (!ConfirmYesNo(run)) return Outcome::NothingChanged;
  saved->Write(run.machine.cmos);
  // The CMOS takes the bytes as one change before the restart: a host that
  // cannot keep them has said why, and nothing was written.
  if (!run.machine.cmos.Commit()) return Outcome::WriteFailed;
  run.account.cmosWritten = true;
  return Outcome::Written;
}

}  // namespace cleaner
