// The in-memory PC of the cleaner's tests: one hard disk, drive A:, a Zendrel
// run whose screen is logged line by line, and builders for partition and
// FAT boot sectors whose contents classify as the analysis expects.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cleaner/bios_disk.h"
#include "cleaner/run_state.h"
#include "common/console.h"
#include "platform/dos/dos_drive.h"
#include "platform/testing/memory_machine.h"

namespace zendrel_fixture {

using Sector = std::array<uint8_t, 512>;

inline void Put16(Sector& s, int offset, uint32_t v) {
  s[offset] = static_cast<uint8_t>(v);
  s[offset + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(Sector& s, int offset, uint32_t v) {
  Put16(s, offset, v & 0xFFFF);
  Put16(s, offset + 2, v >> 16);
}
inline void Sign(Sector& s) {
  s[510] = 0x55;
  s[511] = 0xAA;
}

struct Chs {
  int cylinder, head, sector;
};

// Entry i of a partition table: start and end addresses, type, first
// sector and count.
inline void SetEntry(Sector& s, int i, uint8_t indicator, Chs start, uint8_t systemId, Chs end,
                     uint32_t first, uint32_t count) {
  const int b = 446 + 16 * i;
  s[b] = indicator;
  s[b + 1] = static_cast<uint8_t>(start.head);
  s[b + 2] = static_cast<uint8_t>(start.sector | ((start.cylinder >> 8) << 6));
  s[b + 3] = static_cast<uint8_t>(start.cylinder);
  s[b + 4] = systemId;
  s[b + 5] = static_cast<uint8_t>(end.head);
  s[b + 6] = static_cast<uint8_t>(end.sector | ((end.cylinder >> 8) << 6));
  s[b + 7] = static_cast<uint8_t>(end.cylinder);
  Put32(s, b + 8, first);
  Put32(s, b + 12, count);
}

// A signed sector with some code bytes (none where a boot sector keeps its
// parameters) and an empty table.
inline Sector CodeSector(uint8_t fill = 0xC3) {
  Sector s{};
  for (int i = 0; i < 446; ++i) s[i] = i >= 0x0B && i < 0x3E ? 0 : fill;
  Sign(s);
  return s;
}

enum class Fat { Fat12, Fat16 };

// A DOS boot sector for a volume of `total` sectors: FAT size chosen so the
// volume classifies as FAT12 (type 1) or FAT16 (type 4, or 6 when the count
// needs 32 bits).
inline Sector FatBoot(Fat fat, uint32_t total, uint32_t hidden, int heads, int sectorsPerTrack) {
  Sector s{};
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
  std::memcpy(s.data() + 3, "MSDOS5.0", 8);
  const int bps = 512, spc = fat == Fat::Fat12 ? 1 : 4, reserved = 1, root = 512;
  Put16(s, 0x0B, bps);
  s[0x0D] = static_cast<uint8_t>(spc);
  Put16(s, 0x0E, reserved);
  s[0x10] = 2;
  Put16(s, 0x11, root);
  if (total < 65536) {
    Put16(s, 0x13, total);
  } else {
    Put32(s, 0x20, total);
  }
  s[0x15] = 0xF8;
  Put16(s, 0x18, sectorsPerTrack);
  Put16(s, 0x1A, heads);
  Put32(s, 0x1C, hidden);
  // The FAT size the classification computes, found by iteration.
  int spf = 1;
  for (int round = 0; round < 64; ++round) {
    const int rootSectors = root * 32 / bps;
    const int data = static_cast<int>(total) + 1 - reserved - 2 * spf - rootSectors;
    const int clusters = data / spc + 2;
    const int size = fat == Fat::Fat12 ? clusters * 3 / 2 / bps + 1 : clusters * 2 / bps + 1;
    if (size == spf) break;
    spf = size;
  }
  Put16(s, 0x16, spf);
  Sign(s);
  return s;
}

// Only the indicator, start address and type of entry i, as the boot code
// and the virus checks read them.
inline void SetEntryStart(Sector& s, int i, uint8_t indicator, int cylinder, int head, int sector,
                          uint8_t systemId = 0x06) {
  uint8_t* e = s.data() + 446 + 16 * i;
  e[0] = indicator;
  e[1] = static_cast<uint8_t>(head);
  e[2] = static_cast<uint8_t>(sector | ((cylinder >> 8) << 6));
  e[3] = static_cast<uint8_t>(cylinder);
  e[4] = systemId;
}

// A sector filled with a byte, signed unless told otherwise.
inline Sector Filled(uint8_t value, bool sign = true) {
  Sector s;
  s.fill(value);
  if (sign)
    Sign(s);
  else
    s[510] = s[511] = 0;
  return s;
}

// A DOS boot sector with the given geometry fields.
inline Sector BootSector(uint8_t tag, int heads, int sectorsPerTrack) {
  Sector s = Filled(tag);
  s[24] = static_cast<uint8_t>(sectorsPerTrack);
  s[25] = static_cast<uint8_t>(sectorsPerTrack >> 8);
  s[26] = static_cast<uint8_t>(heads);
  s[27] = static_cast<uint8_t>(heads >> 8);
  return s;
}

// Records every text the screen draws, a line end when the drawing moves to
// another row, so a whole run can be read back after it scrolled away.
class ScreenLog : public pc::ScreenRenderer {
 public:
  void Text(int, int row, std::string_view text, uint8_t) override {
    if (row != row_ && !log.empty()) log += '\n';
    row_ = row;
    log.append(text);
  }
  void Clear(int, int, int, int, uint8_t) override {}
  void ScrollUp(int, int, int, int, uint8_t) override { row_ = -1; }
  void Cursor(int, int) override {}
  void Flush() override {}
  std::string log;

 private:
  int row_ = 0;
};

// A drive whose created files fail one chosen write, or their commit.
class FaultyDrive : public pc::DosDrive {
 public:
  int failWrite = 0;  // 1-based number of the write that fails; 0: none
  bool failCommit = false;
  int writes = 0;
  int commits = 0;
  pc::MemoryDrive store;

  class File : public pc::DriveFile {
   public:
    File(FaultyDrive& drive, std::unique_ptr<pc::DriveFile> inner)
        : drive_(drive), inner_(std::move(inner)) {}
    int Read(uint8_t* b, uint32_t n, uint32_t& done) override { return inner_->Read(b, n, done); }
    int Write(const uint8_t* b, uint32_t n, uint32_t& done) override {
      if (++drive_.writes == drive_.failWrite) {
        done = 0;
        return pc::kCritWriteFault;
      }
      return inner_->Write(b, n, done);
    }
    int Seek(uint32_t position) override { return inner_->Seek(position); }
    int Size(uint32_t& size) override { return inner_->Size(size); }
    int Commit() override {
      ++drive_.commits;
      return drive_.failCommit ? pc::kCritWriteFault : inner_->Commit();
    }

   private:
    FaultyDrive& drive_;
    std::unique_ptr<pc::DriveFile> inner_;
  };

  int List(const std::string& d, std::vector<pc::DirEntry>& e) override { return store.List(d, e); }
  int Stat(const std::string& p, pc::DirEntry& e) override { return store.Stat(p, e); }
  int Open(const std::string& p, pc::OpenMode m, std::unique_ptr<pc::DriveFile>& f) override {
    return store.Open(p, m, f);
  }
  int Create(const std::string& p, std::unique_ptr<pc::DriveFile>& f) override {
    std::unique_ptr<pc::DriveFile> inner;
    int result = store.Create(p, inner);
    if (result == 0) f = std::make_unique<File>(*this, std::move(inner));
    return result;
  }
  int Remove(const std::string& p) override { return store.Remove(p); }
  int AbsoluteRead(uint32_t, uint16_t, uint8_t*, bool) override { return 1; }
  int GetDeviceParameters(pc::DeviceParameters&) override { return 1; }
};

struct Rig {
  explicit Rig(int cylinders = 20, int heads = 16, int sectorsPerTrack = 63)
      : machine(mm.machine()), run(machine), console(run.console) {
    console.screenMode = common::ScreenMode::Standard;
    pc::MemoryBiosDrive image;
    image.cylinders = cylinders;
    image.heads = heads;
    image.sectorsPerTrack = sectorsPerTrack;
    image.bytes.assign(static_cast<size_t>(cylinders) * heads * sectorsPerTrack * 512, 0);
    mm.disk.Attach(0x80, image);
    this->heads = heads;
    this->sectors = sectorsPerTrack;
    mm.screen.SetRenderer(&screenLog);
  }
  int32_t Psn(int c, int h, int s) const { return (c * heads + h) * sectors + s - 1; }
  std::vector<uint8_t>& Bytes() { return mm.disk.Image(0x80)->bytes; }
  void Put(int32_t psn, const Sector& s) {
    std::memcpy(Bytes().data() + static_cast<size_t>(psn) * 512, s.data(), 512);
  }
  Sector Get(int32_t psn) {
    Sector s;
    std::memcpy(s.data(), Bytes().data() + static_cast<size_t>(psn) * 512, 512);
    return s;
  }
  int LastCylinder() { return static_cast<int>(mm.disk.Image(0x80)->cylinders) - 1; }

  // A sound disk: sector 0 with one active entry for a volume at C0 H1 S1
  // filling the disk, the volume's boot sector there.
  void SoundDisk(Fat fat = Fat::Fat16) {
    const uint32_t total = static_cast<uint32_t>(Bytes().size() / 512) - sectors;
    Sector mbr = CodeSector();
    SetEntry(mbr, 0, 0x80, {0, 1, 1}, fat == Fat::Fat12 ? 0x01 : (total < 65536 ? 0x04 : 0x06),
             {LastCylinder(), heads - 1, sectors}, sectors, total);
    Put(0, mbr);
    Put(sectors, FatBoot(fat, total, sectors, heads, sectors));
  }
  // The usual layout of the backup and clean tests: sector 0 with one active
  // FAT16 entry at 0/1/1 (start and type only), and its boot sector at PSN
  // sectors (head 1).
  void StandardDisk() {
    Sector mbr = Filled(0xC3);
    std::memset(mbr.data() + 446, 0, 64);
    SetEntryStart(mbr, 0, 0x80, 0, 1, 1);
    Put(0, mbr);
    Put(sectors, BootSector(0xB0, heads, sectors));
  }

  // A new device for the disk, or none when it cannot be opened.
  std::unique_ptr<cleaner::BiosDisk> NewDisk() { return cleaner::OpenBiosDisk(mm.disk, "128"); }
  // Opens the run's disk into `disk`.
  bool Open() {
    disk = NewDisk();
    return disk != nullptr;
  }
  // The number of sector writes made so far.
  int Writes() const {
    int n = 0;
    for (const auto& call : mm.disk.calls) n += call.op == 'W' && call.status == 0;
    return n;
  }

  std::string Out() const { return mm.standardOutput.text; }
  std::vector<uint8_t> File(const std::string& path) const { return mm.driveA->Contents(path); }

  pc::MemoryMachine mm;
  ScreenLog screenLog;
  pc::Machine machine;
  cleaner::Zendrel run;
  common::Console& console;
  std::unique_ptr<cleaner::BiosDisk> disk;
  int heads, sectors;
};

}  // namespace zendrel_fixture
