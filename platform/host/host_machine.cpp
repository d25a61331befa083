#include "platform/host/host_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "platform/bios/bios_view.h"
#include "platform/dos/dos_names.h"
#include "platform/format/disk_geometry.h"
#include "platform/host/files/host_cmos.h"
#include "platform/host/files/host_directory_drive.h"
#include "platform/host/files/host_protected_files.h"
#include "platform/host/files/host_run_account.h"
#include "platform/host/host_devices.h"
#include "platform/host/host_dos_system.h"
#include "platform/host/host_low_memory.h"
#include "platform/host/host_options.h"
#include "platform/host/images/host_image_opener.h"
#include "platform/host/images/nbd_image.h"
#include "platform/host/images/refusal_hints.h"
#include "platform/host/terminal/host_screen.h"
#include "platform/host/terminal/key_decoder.h"
#include "platform/host/terminal/pc_characters.h"
#include "platform/host/terminal/terminal_state.h"
#include "platform/image/disk_image.h"
#include "platform/volume/image_drives.h"

namespace pc {

namespace {

// Opens /dev/null on any of the standard descriptors 0 to 2 that the run
// was started without. Otherwise the first file opened (a disk image, say)
// would get that number, and screen text meant for standard error would be
// written into it.
void KeepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int spare = ::open("/dev/null", O_RDWR);
    if (spare >= 0 && spare != fd) {
      ::dup2(spare, fd);
      ::close(spare);
    }
  }
}

// Passes the drawing on and remembers that the screen was drawn on.
class UseTrackingRenderer : public ScreenRenderer {
 public:
  explicit UseTrackingRenderer(std::unique_ptr<ScreenRenderer> inner) : inner_(std::move(inner)) {}
  void Text(int column, int row, std::string_view text, uint8_t attr) override {
    used_ = true;
    DrainStandardOutput();
    inner_->Text(column, row, text, attr);
  }
  void Clear(int left, int top, int right, int bottom, uint8_t attr) override {
    used_ = true;
    DrainStandardOutput();
    inner_->Clear(left, top, right, bottom, attr);
  }
  void ScrollUp(int left, int top, int right, int bottom, uint8_t attr) override {
    used_ = true;
    inner_->ScrollUp(left, top, right, bottom, attr);
  }
  void Cursor(int column, int row) override { inner_->Cursor(column, row); }
  void Flush() override {
    DrainStandardOutput();  // lines written before the drawing come before it
    inner_->Flush();
  }
  bool Used() const { return used_; }

 private:
  std::unique_ptr<ScreenRenderer> inner_;
  bool used_ = false;
};

// The keyboard, with standard output written out before a read that may
// wait: whoever answers sees every line asked so far.
class OutputFirstKeyboard : public Keyboard {
 public:
  explicit OutputFirstKeyboard(std::unique_ptr<HostKeyboard> inner) : inner_(std::move(inner)) {}
  bool KeyWaiting() override { return inner_->KeyWaiting(); }
  uint8_t ReadKey() override {
    DrainStandardOutput();
    return inner_->ReadKey();
  }
  void DiscardWaiting() override { inner_->DiscardWaiting(); }
  bool AtEnd() override {
    DrainStandardOutput();
    return inner_->AtEnd();
  }
  bool IsTerminal() const override { return inner_->IsTerminal(); }
  void SetBreakCheck(bool on) override { inner_->SetBreakCheck(on); }

 private:
  std::unique_ptr<HostKeyboard> inner_;
};

// What a fatal signal leaves behind: the lines standard output holds go
// out, the image servers end.
void FatalSignalCleanup() {
  DrainStandardOutput();
  EndImageServersOnSignal();
}

// Standard output and standard error are the same terminal, and the screen
// is drawn on it with ANSI sequences.
bool OutputSharesTheScreenTerminal() {
  const char* term = std::getenv("TERM");
  if (!::isatty(STDOUT_FILENO) || !::isatty(STDERR_FILENO) ||
      (term != nullptr && std::strcmp(term, "dumb") == 0))
    return false;
  struct stat out {
  }, err{};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 &&
         out.st_rdev == err.st_rdev;
}

// The device and inode of every host file an image stands on: its chain,
// and a loop device's backing file.
std::vector<std::pair<dev_t, ino_t>> HostFileIdentities(const DiskImage& image) {
  std::vector<std::pair<dev_t, ino_t>> ids;
  for (const std::string& file : image.HostFiles()) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) ids.emplace_back(st.st_dev, st.st_ino);
  }
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
  if (LoopBackingFile(image.Name(), device, inode, path)) {
    struct stat st {};
    if (inode != 0) ids.emplace_back(device, inode);
    if (::stat(path.c_str(), &st) == 0) ids.emplace_back(st.st_dev, st.st_ino);
  }
  return ids;
}

}  // namespace

struct HostMachine::Impl {
  std::string programName;
  HostOptions options;
  ImageBiosDisk disk;
  std::unique_ptr<HostCmos> cmos;
  std::unique_ptr<HostLowMemory> memory;
  std::unique_ptr<HostDosSystem> dos;
  DosFiles files;
  std::unique_ptr<Keyboard> keyboard;
  TextScreen screen;
  std::unique_ptr<ScreenRenderer> renderer;
  HostStandardOutput standardOutput;
  std::unique_ptr<HostPrinter> printer;
  HostSpeaker speaker;
  HostChildProgram child;
  std::unique_ptr<HostRestart> restart;
  // The host's explanations of a refused disk, on standard error after the
  // program's own lines.
  struct Notice : HostNotice {
    explicit Notice(Impl& impl) : m(impl) {}
    void DiskRefused(int drive, DiskRefusalCode reason) override { m.DiskRefused(drive, reason); }
    void WriteFailed(int drive) override { m.WriteFailed(drive); }
    void SystemAreaUnanswered(char letter) override {
      // Said once per drive, when its volume told why.
      auto why = m.unanswered.find(letter);
      if (why == m.unanswered.end() || why->second.empty()) return;
      m.HostMessage(m.programName + ": SYSTEM " + letter + " is not read: " + letter + ": " +
                    why->second);
      why->second.clear();
    }
    void AllEntriesDiffer(size_t count) override {
      m.HostMessage(m.programName + ": all " + std::to_string(count) +
                    " entries checked differ from their records: the keyword (or /WHOLESUM, "
                    "/DES, /SIZES, /N=, /T) may not be the one used at generation");
    }
    Impl& m;
  } notice{*this};
  std::unique_ptr<HostRunAccount> account;
  AccountWriter accountWriter;  // the program's, for the --json account
  std::function<RefusalMeaning(DiskRefusalCode)> refusalMeaning;   // the program's
  std::vector<std::pair<std::string, std::string>> besideProgram;  // name, what it is
  bool takesReportNew = false;  // the program has a verification to extend
  bool laterDosDrives = false;  // FAT32 and LBA partitions become drives
  // Why a drive refused the device-parameter request, by letter.
  std::map<char, std::string> unanswered;
  std::optional<Machine> machine;
  bool ready = false;
  bool shutDown = false;
  UseTrackingRenderer* drawn = nullptr;  // the screen's renderer, once made
  // The files this run stands on, out of reach of DOS writes and deletes.
  std::shared_ptr<ProtectedFiles> protectedFiles = std::make_shared<ProtectedFiles>();

  // A line of the host layer on standard error. Once the program draws its
  // screen there, the line goes through the screen at its cursor: written
  // past the drawing's back it would land in the middle of a drawn line.
  // Every line of the host layer shows control characters as "?": the names
  // it holds may come from a disk.
  void HostMessage(const std::string& text, const char* kind = "other") {
    const std::string line = PrintableName(text);
    if (account) account->Notice(kind, line);
    if (drawn != nullptr && drawn->Used()) {
      screen.Write(line + "\r\n");
      screen.Flush();
      return;
    }
    DrainStandardOutput();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }

  // A line of the host layer below everything the program drew.
  void FinalMessage(const std::string& line) {
    if (account) account->Notice("other", programName + ": " + PrintableName(line));
    DrainStandardOutput();
    SettleScreen();
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), PrintableName(line).c_str());
    std::fflush(stderr);
  }

  // Ends the setup with a refusal; its account is written too, unless the
  // account's own target is what is refused.
  bool Fail(const std::string& message, int& exitCode, bool writeAccount = true) {
    DrainStandardOutput();
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), PrintableName(message).c_str());
    std::fflush(stderr);
    exitCode = kHostOptionError;
    if (writeAccount && account) account->GiveRefusal(message, exitCode);
    return false;
  }

  // Every image the run opened, with the host file it is, so that a file
  // given twice (--disk and --drive) is one image with one cache.
  struct OpenedImage {
    dev_t device = 0;
    ino_t inode = 0;
    std::string format;  // as --format gave it
    std::shared_ptr<DiskImage> image;
  };
  std::vector<OpenedImage> images;
  std::vector<std::shared_ptr<DiskImage>> diskImages;  // 80h, 81h, ...

  std::shared_ptr<DiskImage> OpenImage(const std::string& path, const std::string& format,
                                       bool readOnly, std::string& error);
  void DiskRefused(int drive, DiskRefusalCode reason);
  void WriteFailed(int drive);
  bool OpenDisks(int& exitCode);
  void ProtectOwnFiles();
  // The files an image reads through (a qcow2's backing chain, a VMDK's
  // extents, a loop device's backing file).
  void ProtectBackingFiles(const DiskImage& image);
  // The printer and the account: refused when they are another of the
  // run's files, then protected as its own.
  bool ProtectOutputs(int& exitCode);
  bool MapDrives(int& exitCode);
  void ReadOnlyDriveANotice(const std::string& image);
  std::function<void(const std::string&)> ClashNotice() {
    return [this](const std::string& line) { HostMessage(programName + ": " + line); };
  }
  bool PrepareAccountTarget(const std::string& programVersion, int& exitCode);
  bool PrepareAccount(int& exitCode);
  std::string DosHostPath(char letter, const std::string& path);
  void FlushAll();
};

std::shared_ptr<DiskImage> HostMachine::Impl::OpenImage(const std::string& path,
                                                        const std::string& format, bool readOnly,
                                                        std::string& error) {
  struct stat st {};
  const bool known = ::stat(path.c_str(), &st) == 0;
  if (known) {
    for (const OpenedImage& o : images) {
      if (o.inode == 0 || o.device != st.st_dev || o.inode != st.st_ino) continue;
      if (o.format != format) {
        error = path + " is given twice with different formats";
        return nullptr;
      }
      return o.image;
    }
  }
  std::string notice;
  std::shared_ptr<DiskImage> image = OpenDiskImage(path, format, readOnly, notice, error);
  if (!image) return image;
  if (!notice.empty()) HostMessage(programName + ": " + notice);
  images.push_back({known ? st.st_dev : 0, known ? st.st_ino : 0, format, image});
  image->SetNotice([this](const std::string& line) { HostMessage(programName + ": " + line); });
  return image;
}

bool HostMachine::Impl::OpenDisks(int& exitCode) {
  std::string error;
  // Each BIOS disk is a file of its own: two disks writing one file (or one
  // another stands on) would each change what the other holds.
  std::vector<std::pair<std::vector<std::pair<dev_t, ino_t>>, std::string>> taken;
  auto attach = [&](const DiskOption& d, bool floppy, uint8_t drive) {
    const std::string option = floppy ? "--floppy" : "--disk";
    std::shared_ptr<DiskImage> image = OpenImage(d.path, d.format, options.readOnly, error);
    if (!image) return Fail(option + ": " + error, exitCode);
    std::vector<std::pair<dev_t, ino_t>> identities = HostFileIdentities(*image);
    for (const auto& [others, name] : taken)
      for (const auto& id : identities)
        if (std::find(others.begin(), others.end(), id) != others.end())
          return Fail(
              option + ": " + d.path + " is given twice: it is (or stands on) a file of " + name,
              exitCode);
    char number[16];
    std::snprintf(number, sizeof number, "%02Xh", drive);
    taken.emplace_back(std::move(identities), (floppy ? "BIOS diskette " : "BIOS disk ") +
                                                  std::string(number) + " (" + d.path + ")");
    // Said up front, not first when sector 0 cannot be written after the
    // questions and the backup. Under --read-only the user knows.
    if (image->ReadOnly() && !options.readOnly) {
      HostMessage(programName + ": " + d.path + " is read-only: writes to BIOS disk " + number +
                  " will fail");
    }
    if (!floppy) diskImages.push_back(image);
    disk.Attach(drive,
                std::make_unique<BiosDrive>(image, floppy, d.hasGeometry ? &d.geometry : nullptr));
    return true;
  };
  for (size_t i = 0; i < options.disks.size(); ++i) {
    if (!attach(options.disks[i], false, static_cast<uint8_t>(kFirstHardDisk + i))) return false;
  }
  for (size_t i = 0; i < options.floppies.size(); ++i) {
    if (!attach(options.floppies[i], true, static_cast<uint8_t>(i))) return false;
  }
  return true;
}

// Every host file the run uses as a backing, the program itself and the
// files it named beside it: a DOS program run on this machine may read them
// but must never destroy what it runs on.
void HostMachine::Impl::ProtectOwnFiles() {
  ProtectedFiles& own = *protectedFiles;
  for (const DiskOption& d : options.disks) own.Add(d.path, "the --disk image");
  for (const DiskOption& d : options.floppies) own.Add(d.path, "the --floppy image");
  for (const DriveOption& d : options.drives) {
    struct stat st {};
    if (::stat(d.target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      own.Add(d.target, std::string("the --drive ") + d.letter + ": image");
  }
  for (const OpenedImage& o : images) ProtectBackingFiles(*o.image);
  own.Add(options.cmosPath, "the --cmos image");
  own.Add(options.memoryPath, "the --memory image");
  const std::string program = dos->ProgramPath();
  own.Add(program, "the program itself");
  const std::string besides = program.substr(0, program.rfind('/') + 1);
  if (!besides.empty()) {
    for (const auto& [name, what] : besideProgram)
      own.AddWhenChecked([path = besides + name] { return FindHostFile(path); }, what);
  }
  own.SetNotice([this](const std::string& hostPath, const std::string& what) {
    HostMessage(programName + ": " + hostPath + " is " + what + "; DOS programs may only read it");
  });
}

void HostMachine::Impl::ProtectBackingFiles(const DiskImage& image) {
  const std::vector<std::string>& chain = image.HostFiles();
  const std::string what = "a backing file of the image " + image.Name();
  for (size_t i = 1; i < chain.size(); ++i) protectedFiles->Add(chain[i], what);
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
  if (LoopBackingFile(image.Name(), device, inode, path)) {
    if (inode != 0) protectedFiles->Add(device, inode, path, what);
    protectedFiles->Add(path, what);
  }
}

bool HostMachine::Impl::ProtectOutputs(int& exitCode) {
  ProtectedFiles& own = *protectedFiles;
  struct stat st {};
  if (!options.printerPath.empty() && ::stat(options.printerPath.c_str(), &st) == 0) {
    const std::string what = own.What(st);
    if (!what.empty())
      return Fail("--printer " + options.printerPath + ": the file is " + what, exitCode);
    own.Add(options.printerPath, "the --printer file");
  }
  // The file the account replaces at the end (none for standard output).
  const std::string json = account ? account->FileTarget() : std::string();
  if (json.empty()) return true;
  if (::stat(json.c_str(), &st) == 0) {
    const std::string what = own.What(st);
    if (!what.empty()) {
      std::unique_ptr<HostRunAccount> refused = std::move(account);
      return Fail("--json " + options.jsonPath + ": the file is " + what, exitCode, false);
    }
    own.Add(json, "the --json account");
  } else {
    own.AddFuture(json, "the --json account");
  }
  return true;
}

// A: is where the programs' own files go when their names give no drive,
// and an image drive can only be read: say so before a write there fails.
// The letter offered is the first one left from C: on, which krovis's
// generation and verification take without /D= (they leave A: and B: out).
void HostMachine::Impl::ReadOnlyDriveANotice(const std::string& image) {
  char free = 'B';
  for (char l = 'C'; l <= 'Z' && free == 'B'; ++l)
    if (files.Drive(l) == nullptr) free = l;
  const std::string other = std::string(" (--drive ") + free + "=" + image + ")";
  HostMessage(programName + ": A: is the image " + image + ", which DOS programs may only read" +
              (takesReportNew ? ", yet the file list and the fingerprint file go to A: unless /FL= "
                                "and /FS= name another drive: writing them there fails with I/O "
                                "error 150; give the image another letter" +
                                    other + " or name those files on a writable drive"
                              : ": a backup file on A: cannot be written; give the image another "
                                "letter" +
                                    other + " or name the backup on a writable drive"));
}

bool HostMachine::Impl::MapDrives(int& exitCode) {
  bool driveA = false;
  std::string imageAsA;  // the image mapped as A:, told of once every letter is given
  ImageDriveOptions imageOptions;
  imageOptions.laterDos = laterDosDrives;
  imageOptions.notice = [this](char letter, const std::string& reason) {
    unanswered.emplace(letter, reason);
  };
  for (const DriveOption& d : options.drives) {
    std::string where = std::string("--drive ") + d.letter + "=" + d.target;
    struct stat st {};
    if (::stat(d.target.c_str(), &st) != 0) {
      return Fail(where + ": " + std::strerror(errno), exitCode);
    }
    if (S_ISDIR(st.st_mode) && !d.format.empty()) {
      return Fail(where + ": --format " + d.format + " is for an image, not a directory", exitCode);
    } else if (S_ISDIR(st.st_mode)) {
      files.Map(d.letter,
                std::make_unique<HostDirectoryDrive>(d.target, protectedFiles, ClashNotice()));
    } else if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      std::string error;
      std::shared_ptr<DiskImage> image = OpenImage(d.target, d.format, true, error);
      if (image) ProtectBackingFiles(*image);
      std::unique_ptr<DosDrive> drive =
          image ? OpenImageDrive(image, error, imageOptions, d.letter) : nullptr;
      if (!drive) return Fail(where + ": " + error, exitCode);
      files.Map(d.letter, std::move(drive));
      if (d.letter == 'A') imageAsA = d.target;
    } else {
      return Fail(where + ": not a directory or an image", exitCode);
    }
    if (d.letter == 'A') driveA = true;
  }
  // A: is the current drive: the host's current directory unless mapped.
  if (!driveA)
    files.Map('A', std::make_unique<HostDirectoryDrive>(".", protectedFiles, ClashNotice()));
  // The DOS partitions of the --disk images take the letters left from C:
  // on, as DOS would give them.
  const std::vector<size_t> withoutDos = MapDiskPartitions(files, diskImages, imageOptions);
  if (!imageAsA.empty()) ReadOnlyDriveANotice(imageAsA);
  // A disk without a DOS partition leaves the letter its partition would
  // have had unmapped: that letter's notice says why.
  char vainLetter = 0;
  std::string vainDisk;
  if (!withoutDos.empty()) {
    for (char l = 'C'; l <= 'Z' && vainLetter == 0; ++l)
      if (files.Drive(l) == nullptr) vainLetter = l;
    char number[16];
    std::snprintf(number, sizeof number, "%02Xh",
                  (kFirstHardDisk + static_cast<unsigned>(withoutDos[0])) & 0xFFu);
    vainDisk = number;
  }
  files.SetUnmappedNotice([this, vainLetter, vainDisk](char letter) {
    std::string text = letter == vainLetter
                           ? programName + ": disk " + vainDisk +
                                 " holds no DOS partition (FAT32 or another system?); " + letter +
                                 ": is not mapped"
                           : programName + ": drive " + letter +
                                 ": is not mapped; map it with --drive " + letter + "=DIR";
    HostMessage(text, "drive-not-read");
  });
  return true;
}

void HostMachine::Impl::WriteFailed(int drive) {
  BiosDrive* view = disk.Drive(static_cast<uint8_t>(drive));
  if (view == nullptr || !view->Image()->LastWriteFailure()) return;
  const DiskImage& image = *view->Image();
  const ImageWriteFailure& failure = *image.LastWriteFailure();
  const std::string sector = "sector " + std::to_string(failure.offset / kSectorBytes);
  const std::string why = failure.reason.empty() ? "" : " (" + failure.reason + ")";
  std::string line;
  switch (failure.result) {
    case ImageResult::kWriteProtected:
      if (image.ReadOnly()) {
        const std::string reason = options.readOnly                  ? std::string("--read-only")
                                   : !image.ReadOnlyReason().empty() ? image.ReadOnlyReason()
                                   : image.HostFiles().empty() ? "the server exports it read-only"
                                                               : "";
        line = image.Name() + " was opened read-only: " + sector + " was not written" +
               (reason.empty() ? "" : " (" + reason + ")");
      } else {
        line = image.Name() + " refused the write: " + sector + " was not written" + why;
      }
      break;
    case ImageResult::kNotDurable:
      line = image.Name() + ": " + sector + " was written but not flushed to stable storage" + why;
      break;
    case ImageResult::kTimeout:
      line = image.Name() + ": whether " + sector + " was written is not known" + why;
      break;
    default:
      line = image.Name() + ": " + sector + " was not written" + why;
      break;
  }
  FinalMessage(line);
}

void HostMachine::Impl::DiskRefused(int drive, DiskRefusalCode reason) {
  const std::vector<DiskOption>& disks = options.disks;
  const RefusalMeaning meaning = refusalMeaning ? refusalMeaning(reason) : RefusalMeaning();
  if (meaning.noSuchDisk) {
    if (disks.empty()) {
      FinalMessage("no hard disk given: name its image file or device with --disk FILE");
    } else if (drive >= kFirstHardDisk &&
               static_cast<size_t>(drive - kFirstHardDisk) >= disks.size()) {
      char number[16];
      std::snprintf(number, sizeof number, "%02Xh", drive);
      FinalMessage(std::string("BIOS disk ") + number + " is not given: the first --disk is " +
                   "80h, the second 81h, and so on");
    }
    return;
  }
  BiosDrive* image = drive >= kFirstHardDisk ? disk.Drive(static_cast<uint8_t>(drive)) : nullptr;
  if (image == nullptr || static_cast<size_t>(drive - kFirstHardDisk) >= disks.size()) return;
  const DiskOption& option = disks[drive - kFirstHardDisk];
  RefusedDisk refused;
  refused.name = option.path;
  refused.givenFormat = option.format;
  refused.format = IsNbdUri(option.path) ? std::string("raw") : image->Image()->Format();
  // The raw copy goes beside the image under a name that is no file yet,
  // so the command that makes it replaces nothing (the image's own backing
  // files included).
  struct stat taken {};
  if (!IsNbdUri(option.path) && !refused.format.empty() &&
      ::lstat((option.path + ".raw").c_str(), &taken) != 0 && errno == ENOENT)
    refused.rawCopy = option.path + ".raw";
  refused.geometry = image->Geometry();
  refused.geometrySource = image->GeometrySource();
  refused.stated = GeometryStatedOnDisk(*image->Image());
  refused.sectors = image->Size() / kSectorBytes;
  refused.finding = meaning.finding;
  DiskImage& whole = *image->Image();
  auto read = [&whole](uint64_t sector, uint8_t* data) {
    return whole.ReadAt(sector * kSectorBytes, data, kSectorBytes);
  };
  for (const std::string& hint : DiskRefusalHints(refused, read)) FinalMessage(hint);
}

// The --json target, checked before anything else is opened, so that a run
// refused at start still writes its account: refused when it cannot take
// the account, or when it is one of the files the options name for the
// machine (the account would replace a disk image, say).
bool HostMachine::Impl::PrepareAccountTarget(const std::string& programVersion, int& exitCode) {
  const std::string& path = options.jsonPath;
  if (path.empty()) return true;
  auto target = std::make_unique<HostRunAccount>(path, programName, programVersion);
  target->SetWriter(accountWriter);
  std::string error;
  if (!target->Prepare(error)) return Fail("--json: " + error, exitCode);
  struct stat st {};
  if (!target->FileTarget().empty() && ::stat(target->FileTarget().c_str(), &st) == 0) {
    std::vector<std::pair<std::string, std::string>> named;
    for (const DiskOption& d : options.disks) named.push_back({d.path, "the --disk image"});
    for (const DiskOption& d : options.floppies) named.push_back({d.path, "the --floppy image"});
    for (const DriveOption& d : options.drives)
      named.push_back({d.target, std::string("the --drive ") + d.letter + ": image"});
    named.push_back({options.cmosPath, "the --cmos image"});
    named.push_back({options.memoryPath, "the --memory image"});
    named.push_back({options.printerPath, "the --printer file"});
    for (const auto& [file, what] : named) {
      struct stat other {};
      if (!file.empty() && ::stat(file.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
          other.st_ino == st.st_ino)
        return Fail("--json " + path + ": the file is " + what, exitCode);
    }
  }
  account = std::move(target);
  return true;
}

// The rest of the account's setup, once the machine's files are known: a
// target that is one of them (a backing file, the program) is refused and
// gets no account.
bool HostMachine::Impl::PrepareAccount(int& exitCode) {
  if (!account) {
    account = std::make_unique<HostRunAccount>("", programName, "");
    return true;
  }
  struct stat st {};
  const std::string& file = account->FileTarget();
  if (!file.empty() && ::stat(file.c_str(), &st) == 0) {
    const std::string what = protectedFiles->What(st);
    if (!what.empty()) {
      std::unique_ptr<HostRunAccount> refused = std::move(account);
      return Fail("--json " + options.jsonPath + ": the file is " + what, exitCode, false);
    }
  }
  for (size_t i = 0; i < options.disks.size(); ++i) {
    const int device = static_cast<int>(kFirstHardDisk + i);
    if (BiosDrive* drive = disk.Drive(static_cast<uint8_t>(device))) {
      account->facts().disks[device] = {options.disks[i].path, drive->Size(),
                                        drive->GeometrySource()};
    }
  }
  account->facts().hostPath = [this](char letter, const std::string& path) {
    return DosHostPath(letter, path);
  };
  account->facts().longName = [this](const std::string& entry) -> std::string {
    // A DOS path only: C:\DOS\EDIT.EXE.
    if (entry.size() < 4 || entry[1] != ':' || entry[2] != '\\') return "";
    DosDrive* drive = entry[0] >= 'A' && entry[0] <= 'Z' ? files.Drive(entry[0]) : nullptr;
    return drive ? drive->LongName(entry.substr(2)) : "";
  };
  account->SetFailureNotice(
      [this](const std::string& line) { HostMessage(programName + ": " + line, "account"); });
  return true;
}

// The host file a DOS path on the drive of that letter is read from,
// through the drive: a host file, or an image and the path inside it.
std::string HostMachine::Impl::DosHostPath(char letter, const std::string& path) {
  DosDrive* drive = letter >= 'A' && letter <= 'Z' ? files.Drive(letter) : nullptr;
  if (drive == nullptr) return "";
  std::string host = drive->HostPath(path);
  // Inside an image the path is the volume's own, in DOS bytes.
  std::string inside = "::";
  for (char c : path) inside += c == '\\' ? '/' : c;
  if (host.size() >= inside.size() &&
      host.compare(host.size() - inside.size(), inside.size(), inside) == 0)
    host = host.substr(0, host.size() - inside.size()) + PcTextAsUtf8(inside);
  return host;
}

void HostMachine::Impl::FlushAll() {
  DrainStandardOutput();
  screen.Flush();
  files.CloseAll();
  // Disk writes are on stable storage already; closing ends the image
  // servers (qemu-nbd) and waits for them.
  for (OpenedImage& o : images) o.image->Close();
  if (printer) printer->Close();
  RestoreTerminal();
  std::fflush(stderr);
}

HostMachine::HostMachine(bool takesReportNew, bool laterDosDrives)
    : impl_(std::make_unique<Impl>()) {
  impl_->takesReportNew = takesReportNew;
  impl_->laterDosDrives = laterDosDrives;
}

HostMachine::~HostMachine() {
  if (impl_->ready && !impl_->shutDown) Shutdown();
}

void HostMachine::WriteAccountsWith(const AccountWriter& writer) { impl_->accountWriter = writer; }

void HostMachine::ProtectBesideProgram(const std::string& name, const std::string& what) {
  impl_->besideProgram.emplace_back(name, what);
}

void HostMachine::ExplainRefusalsWith(std::function<RefusalMeaning(DiskRefusalCode)> meaning) {
  impl_->refusalMeaning = std::move(meaning);
}

bool HostMachine::Setup(int argc, char** argv, const std::string& programName,
                        const std::string& programVersion, const std::string& programUsage,
                        int& exitCode) {
  KeepStandardDescriptorsOpen();
  Impl& m = *impl_;
  m.programName = programName;
  exitCode = 0;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::string error;
  if (!ParseHostOptions(arguments, m.options, error)) {
    // A --json read before the fault still gets the refusal.
    if (!m.options.jsonPath.empty() && !m.PrepareAccountTarget(programVersion, exitCode))
      return false;
    // A hint that names the option meant needs no pointer to --help.
    const bool hinted = error.find(", did you mean ") != std::string::npos;
    return m.Fail(error + (hinted ? "" : " (see " + programName + " --help)"), exitCode);
  }
  if (m.options.reportNew && !m.takesReportNew) {
    if (!m.PrepareAccountTarget(programVersion, exitCode)) return false;
    return m.Fail("--report-new is an option of krovis's verification only", exitCode);
  }
  if (m.options.help) {
    std::string text = HostOptionsHelp(programName, m.takesReportNew);
    if (programUsage.empty() || programUsage[0] != '\n') text += '\n';
    text += programUsage;
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return false;
  }
  if (m.options.version) {
    std::printf("%s %s\n", programName.c_str(), programVersion.c_str());
    std::fflush(stdout);
    return false;
  }

  SetFatalSignalCleanup(FatalSignalCleanup);
  SetNbdTimeout(m.options.nbdTimeoutMs);
  if (!m.PrepareAccountTarget(programVersion, exitCode)) return false;
  // With --json - standard output has become standard error.
  m.standardOutput.CheckTerminal();
  if (!m.OpenDisks(exitCode)) return false;
  if (!m.options.cmosPath.empty()) {
    m.cmos = HostCmos::Open(m.options.cmosPath, error, m.options.readOnly);
    if (!m.cmos) return m.Fail("--cmos: " + error, exitCode);
    m.cmos->SetNotice(
        [&m](const std::string& line) { m.HostMessage(m.programName + ": " + line, "cmos"); });
  } else {
    m.cmos = std::make_unique<HostCmos>();
  }
  if (!m.options.memoryPath.empty()) {
    m.memory = HostLowMemory::Open(m.options.memoryPath, error);
    if (!m.memory) return m.Fail("--memory: " + error, exitCode);
  } else {
    m.memory = std::make_unique<HostLowMemory>();
  }
  if (!m.options.printerPath.empty()) {
    m.printer = HostPrinter::Open(m.options.printerPath, error);
    if (!m.printer) return m.Fail("--printer: " + error, exitCode);
  } else {
    m.printer = std::make_unique<HostPrinter>();
  }
  m.dos = std::make_unique<HostDosSystem>(m.options.programArguments);
  m.ProtectOwnFiles();
  if (!m.PrepareAccount(exitCode)) return false;
  if (!m.MapDrives(exitCode)) return false;
  if (!m.ProtectOutputs(exitCode)) return false;

  auto tracking = std::make_unique<UseTrackingRenderer>(MakeHostScreenRenderer(programName));
  UseTrackingRenderer* drawn = tracking.get();
  m.drawn = drawn;
  m.renderer = std::move(tracking);
  m.screen.SetRenderer(m.renderer.get());
  if (OutputSharesTheScreenTerminal()) {
    // Once the program draws on the screen, what it writes to standard
    // output on that same terminal goes through the screen, at its cursor,
    // as DOS output shares the one display: written past the screen's back,
    // the drawing would later overwrite it. Redirected output is untouched.
    TextScreen* screen = &m.screen;
    m.standardOutput.SetScreenSink([drawn, screen](std::string_view text) {
      if (!drawn->Used()) return false;
      screen->Write(text);
      screen->Flush();
      return true;
    });
  }
  m.keyboard = std::make_unique<OutputFirstKeyboard>(std::make_unique<HostKeyboard>());
  Impl* impl = impl_.get();
  m.restart = std::make_unique<HostRestart>([impl] { impl->FlushAll(); });
  m.machine.emplace(Machine{m.disk, *m.cmos, *m.memory, *m.dos, m.files, *m.keyboard, m.screen,
                            m.standardOutput, *m.printer, m.speaker, m.child, *m.restart, m.notice,
                            *m.account});
  m.ready = true;
  return true;
}

Machine& HostMachine::machine() { return *impl_->machine; }

const HostOptions& HostMachine::options() const { return impl_->options; }

int HostMachine::FinalExitCode(int programCode) const {
  if (impl_->account && impl_->account->Failed() && programCode == 0) return kHostOptionError;
  return programCode;
}

void HostMachine::Shutdown() {
  Impl& m = *impl_;
  if (m.shutDown) return;
  m.shutDown = true;
  m.FlushAll();
  m.screen.SetRenderer(nullptr);
}

}  // namespace pc
