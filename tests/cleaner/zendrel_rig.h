// A Zendrel run over the in-memory PC for the backup, restore, clean and
// virus tests: a hard disk image, drive A:, the run state with its output
// captured as one transcript, and helpers for sectors and partition tables.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cleaner/bios_disk.h"
#include "cleaner/run_state.h"
#include "common/console.h"
#include "platform/dos/dos_drive.h"
#include "platform/testing/memory_machine.h"

namespace zendrel_test {

using Sector = std::array<uint8_t, 512>;

inline void SetEntry(Sector& s, int index, uint8_t indicator, int cylinder, int head, int sector,
                     uint8_t systemId = 0x06) {
  uint8_t* e = s.data() + 446 + 16 * index;
  e[0] = indicator;
  e[1] = static_cast<uint8_t>(head);
  e[2] = static_cast<uint8_t>(sector | ((cylinder >> 8) << 6));
  e[3] = static_cast<uint8_t>(cylinder);
  e[4] = systemId;
}

inline void Sign(Sector& s) {
  s[510] = 0x55;
  s[511] = 0xAA;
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
      : machine(mm.machine()), run(machine) {
    run.console.screenMode = common::ScreenMode::Standard;
    pc::MemoryBiosDrive image;
    image.cylinders = cylinders;
    image.heads = heads;
    image.sectorsPerTrack = sectorsPerTrack;
    image.bytes.assign(static_cast<size_t>(cylinders) * heads * sectorsPerTrack * 512, 0);
    mm.disk.Attach(0x80, image);
    this->heads = heads;
    this->sectors = sectorsPerTrack;
  }

  // The usual layout: sector 0 with one active FAT16 entry at 0/1/1, and its
  // boot sector at PSN sectors (head 1).
  void StandardDisk() {
    Sector mbr = Filled(0xC3);
    std::memset(mbr.data() + 446, 0, 64);
    SetEntry(mbr, 0, 0x80, 0, 1, 1);
    Put(0, mbr);
    Put(sectors, BootSector(0xB0, heads, sectors));
  }

  bool Open() {
    disk = cleaner::OpenBiosDisk(mm.disk, "128");
    return disk != nullptr;
  }

  std::vector<uint8_t>& Bytes() { return mm.disk.Image(0x80)->bytes; }
  Sector Get(int32_t psn) {
    Sector s;
    std::memcpy(s.data(), Bytes().data() + static_cast<size_t>(psn) * 512, 512);
    return s;
  }
  void Put(int32_t psn, const Sector& s) {
    std::memcpy(Bytes().data() + static_cast<size_t>(psn) * 512, s.data(), 512);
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
  pc::Machine machine;
  cleaner::Zendrel run;
  std::unique_ptr<cleaner::BiosDisk> disk;
  int heads, sectors;
};

}  // namespace zendrel_test
