// In-memory PC used by the tests: every service scriptable and readable back.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/testing/memory_drive.h"
#include "platform/testing/memory_image.h"

namespace pc {

// A BIOS disk of the tests: bytes in memory with a geometry, seen through the
// programs' own BIOS disk (bios_view.h), so every rule of a transfer is
// theirs. A test reads and changes the bytes through Image; the image behind
// the view is made anew at the next call after that, so its cache never
// holds bytes the test changed. Failures can be scripted per sector (by PSN)
// and per attempt; they are checked after the addresses and before the
// write protection, so a read-only image can still show a scripted status.
struct MemoryBiosDrive {
  std::vector<uint8_t> bytes;
  int32_t cylinders = 0, heads = 0, sectorsPerTrack = 0;  // counts, not maxima
  bool readOnly = false;
};

class BiosDrive;

class MemoryBiosDisk : public BiosDiskService {
 public:
  MemoryBiosDisk();
  ~MemoryBiosDisk() override;
  // Adds (or replaces) drive `drive` (80h.., 00h, 01h).
  void Attach(uint8_t drive, MemoryBiosDrive image);
  MemoryBiosDrive* Image(uint8_t drive);
  // The next `times` read attempts touching PSN psn of drive fail with status.
  void FailReads(uint8_t drive, uint32_t psn, int times, uint8_t status = 0x10);
  void FailWrites(uint8_t drive, uint32_t psn, int times, uint8_t status = 0x03);
  // Every later GetParameters call for the drive fails.
  void FailParameters(uint8_t drive) { failParameters_.push_back(drive); }

  // Every call, in order, for tests of retries and resets.
  struct Call {
    char op;  // 'R' read, 'W' write, 'Z' reset, 'P' parameters
    uint8_t drive;
    uint16_t cylinder;
    uint8_t head, sector, count;
    uint8_t status;
  };
  std::vector<Call> calls;
  // False: View gives no sectors, so a caller reads each one, as over a BIOS
  // disk that keeps no copy of them.
  bool views = true;

  bool Reset(uint8_t drive) override;
  uint8_t Read(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
               uint8_t* buffer) override;
  uint8_t Write(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                const uint8_t* buffer) override;
  const uint8_t* View(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                      uint8_t count) override;
  bool GetParameters(uint8_t drive, int32_t& maxCylinder, int32_t& maxHead,
                     int32_t& sectorsPerTrack) override;

 private:
  struct Drive;
  // The drive with its view up to date with its bytes; null when not attached.
  Drive* Current(uint8_t drive);
  // A read ('R') or write ('W') through the drive's view, after the
  // addresses' checks and the scripted failures; logged.
  uint8_t Transfer(char op, uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                   uint8_t count, const std::function<uint8_t(BiosDrive&)>& transfer);
  std::map<uint8_t, std::unique_ptr<Drive>> drives_;
  std::map<uint8_t, SectorFailures> readFails_, writeFails_;
  std::vector<uint8_t> failParameters_;
};

class MemoryCmos : public CmosService {
 public:
  MemoryCmos() { bytes.fill(0); }
  std::array<uint8_t, kCmosBytes> bytes;
  bool present = true;  // false: every location reads FFh, writes change nothing
  uint8_t Read(uint8_t location) override;
  void Write(uint8_t location, uint8_t value) override;
};

class MemoryLowMemory : public LowMemory {
 public:
  MemoryLowMemory();  // 1 MB of zeros with 640 (KB) at 413h
  std::vector<uint8_t> bytes;
  uint8_t Byte(uint32_t linear) override;
};

class MemoryDosSystem : public DosSystem {
 public:
  uint8_t major = 6, minor = 22;
  std::string commandTail;
  std::vector<std::string> environment;
  std::string programPath = "C:\\TOOLS\\PROGRAM.EXE";
  bool intact = true;
  uint8_t MajorVersion() override { return major; }
  uint8_t MinorVersion() override { return minor; }
  std::string CommandTail() override { return commandTail; }
  std::vector<std::string> Environment() override { return environment; }
  std::string ProgramPath() override { return programPath; }
  bool ProgramIntact() override { return intact; }
};

class MemoryKeyboard : public Keyboard {
 public:
  std::deque<uint8_t> keys;  // scripted keys; at their end reads give Esc
  void Type(const std::string& text) { keys.insert(keys.end(), text.begin(), text.end()); }
  int discards = 0;          // number of DiscardWaiting calls
  bool discardReal = false;  // when true, DiscardWaiting empties `keys`
  int readsAtEnd = 0;        // reads made after the script ran out
  bool KeyWaiting() override { return !keys.empty(); }
  uint8_t ReadKey() override;
  void DiscardWaiting() override;
  bool AtEnd() override { return keys.empty(); }
  bool terminal = false;
  bool IsTerminal() const override { return terminal; }
  bool breakCheck = true;
  void SetBreakCheck(bool on) override { breakCheck = on; }
};

class MemoryStandardOutput : public StandardOutput {
 public:
  std::string text;
  std::string controls;  // what a terminal would have been sent besides the text
  std::string terminal;  // the text and the control sequences, in order
  int columns = 0;       // a terminal of that width; 0: a file or a pipe
  void Write(std::string_view t) override {
    text.append(t);
    terminal.append(t);
  }
  void Flush() override {}
  void Control(std::string_view sequence) override {
    controls.append(sequence);
    terminal.append(sequence);
  }
  int TerminalColumns() override { return columns; }
};

class MemoryPrinter : public Printer {
 public:
  uint8_t status = 0x90;  // selected, not busy: ready
  std::string text;
  bool closed = false;
  uint8_t Status() override { return status; }
  void Write(std::string_view t) override { text.append(t); }
  void Close() override { closed = true; }
};

class MemorySpeaker : public Speaker {
 public:
  struct ToneCall {
    unsigned hertz, milliseconds;
  };
  std::vector<ToneCall> tones;
  void Tone(unsigned hertz, unsigned milliseconds) override {
    tones.push_back({hertz, milliseconds});
  }
};

class MemoryChildProgram : public ChildProgram {
 public:
  std::vector<std::string> files;  // paths that exist
  int exitStatus = 0;
  struct RunCall {
    std::string path, parameters;
  };
  std::vector<RunCall> runs;
  bool Exists(const std::string& path) override;
  int Run(const std::string& path, const std::string& parameters) override;
};

class MemoryRestart : public Restart {
 public:
  int resets = 0;
  void Reset() override { ++resets; }
};

class MemoryHostNotice : public HostNotice {
 public:
  struct Refusal {
    int drive;
    DiskRefusalCode reason;
  };
  std::vector<Refusal> refusals;
  void DiskRefused(int drive, DiskRefusalCode reason) override {
    refusals.push_back({drive, reason});
  }
  std::vector<int> failedWrites;  // the drives of WriteFailed, in order
  void WriteFailed(int drive) override { failedWrites.push_back(drive); }
  std::vector<size_t> allDiffer;  // the counts told
  void AllEntriesDiffer(size_t count) override { allDiffer.push_back(count); }
};

// The whole in-memory PC. Drive A: is an empty MemoryDrive (see driveA).
class MemoryMachine {
 public:
  MemoryMachine();
  MemoryBiosDisk disk;
  MemoryCmos cmos;
  MemoryLowMemory memory;
  MemoryDosSystem dos;
  DosFiles files;
  MemoryKeyboard keyboard;
  TextScreen screen;
  MemoryStandardOutput standardOutput;
  MemoryPrinter printer;
  MemorySpeaker speaker;
  MemoryChildProgram child;
  MemoryRestart restart;
  MemoryHostNotice notice;
  KeptRunAccount account;
  MemoryDrive* driveA;  // owned by files
  // Maps a new empty MemoryDrive at the letter and returns it.
  MemoryDrive* AddDrive(char letter);
  // Screen rows joined with '\n', trailing blanks of each row removed.
  std::string ScreenText() const;
  Machine machine();
};

}  // namespace pc
