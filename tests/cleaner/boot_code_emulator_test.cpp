// Runs the clean master boot program in an x86 emulator over a small stand-in
// BIOS (teletype output, disk read and reset, no-bootable-disk service) and
// checks what it does with different partition tables and disks.
#include <gtest/gtest.h>
#include <x86emu.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cleaner/partition_clean.h"

namespace {

// Puts the clean boot code into a master sector, loads it at 7C00h in an emulated CPU and records
// what it does until it hands over or uses up its instruction budget. Interrupt plays the BIOS,
// and CodeCheck watches each step for the jump back to 7C00h. Both reach the run's state through
// the global current, which Boot sets before the emulator starts and clears afterwards, so runs
// cannot overlap. The tests then judge the finished Outcome: disk calls, screen text, registers
// and two memory ranges.
constexpr uint32_t kLoad = 0x7C00;

using Sector = std::array<uint8_t, 512>;

// The registers as they stood on entry to INT 13h, before the handler puts its results into AX.
struct DiskCall {
  uint16_t ax, bx, cx, dx, es;
};

// The stand-in BIOS and the machine state a run leaves behind.
struct Pc {
  std::map<std::tuple<int, int, int>, Sector> disk;  // (cylinder, head, sector)
  // Counts down once per read that is made to fail; resets do not use it up.
  int failingReads = 0;
  std::string screen;
  std::vector<uint16_t> teletypeBx;
  std::vector<DiskCall> diskCalls;
  int noBootCalls = 0;
  uint64_t steps = 0;
  bool handedOver = false;
  uint16_t handSi = 0, handDx = 0, handCs = 0, handSs = 0, handSp = 0;
  // Linear addresses of the latest instructions, oldest first, at most 16; Hangs judges by them.
  std::vector<uint32_t> lastIps;
};

Pc* current = nullptr;

// Returning 1 tells the emulator that the interrupt is done; 0 leaves it to the emulator's own
// handling through the vector table.
int Interrupt(x86emu_t* emu, u8 number, unsigned /*type*/) {
  Pc& pc = *current;
  auto& r = emu->x86;
  // Carry is bit 0 of the flags; the disk service reports failure through it, so each INT 13h path
  // has to set or clear it.
  auto setCarry = [&](bool on) {
    if (on)
      r.R_FLG |= 1;
    else
      r.R_FLG &= ~1u;
  };
  switch (number) {
    case 0x10:
      if (r.R_AH == 0x0E) {
        pc.screen.push_back(static_cast<char>(r.R_AL));
        pc.teletypeBx.push_back(r.R_BX);
      }
      return 1;
    case 0x13: {
      pc.diskCalls.push_back({r.R_AX, r.R_BX, r.R_CX, r.R_DX, r.R_ES});
      if (r.R_AH == 0x00) {
        r.R_AH = 0;
        setCarry(false);
        return 1;
      }
      if (r.R_AH == 0x02) {
        if (pc.failingReads > 0) {
          --pc.failingReads;
          r.R_AH = 0x04;
          setCarry(true);
          return 1;
        }
        // CL carries cylinder bits 8 and 9 above the six sector bits. Cylinder 1000 with sector 63
        // arrives as CH=E8h, CL=FFh: (FFh & C0h) << 2 is 300h, and with E8h that gives 3E8h.
        int cylinder = r.R_CH | ((r.R_CL & 0xC0) << 2);
        int sector = r.R_CL & 0x3F;
        auto found = pc.disk.find({cylinder, r.R_DH, sector});
        // A sector that no test has put on the disk reads successfully as zeros, and so has no
        // signature.
        Sector data{};
        if (found != pc.disk.end()) data = found->second;
        uint32_t target = r.R_ES_BASE + r.R_BX;
        for (int i = 0; i < 512; ++i) x86emu_write_byte(emu, target + i, data[i]);
        // AH=0 is success and AL=1 the number of sectors read; one sector is delivered whatever
        // count was asked for.
        r.R_AX = 0x0001;
        setCarry(false);
        return 1;
      }
      r.R_AH = 0x01;
      setCarry(true);
      return 1;
    }
    case 0x18:
      // The service returns to its caller here, which lets a test see what the program does after
      // INT 18h.
      ++pc.noBootCalls;
      return 1;
    default:
      return 0;
  }
}

int CodeCheck(x86emu_t* emu) {
  Pc& pc = *current;
  auto& r = emu->x86;
  uint32_t linear = r.R_CS_BASE + r.R_IP;
  // The very first instruction also sits at 7C00h, so the step count keeps it from passing as the
  // handover. Returning 1 stops the run before the loaded sector's bytes are executed.
  if (pc.steps++ > 0 && linear == kLoad) {
    pc.handedOver = true;
    pc.handSi = r.R_SI;
    pc.handDx = r.R_DX;
    pc.handCs = r.R_CS;
    pc.handSs = r.R_SS;
    pc.handSp = r.R_SP;
    return 1;
  }
  pc.lastIps.push_back(linear);
  if (pc.lastIps.size() > 16) pc.lastIps.erase(pc.lastIps.begin());
  return 0;
}

// Cylinder goes up to 1023, head to 255 and sector to 63; MasterSector packs them into the on-disk
// order of head, sector, cylinder.
struct Entry {
  uint8_t indicator;
  int cylinder, head, sector;
};

// Sector 0: the clean boot code, the four entries and the signature.
Sector MasterSector(const std::array<Entry, 4>& entries) {
  Sector s{};
  std::memcpy(s.data(), cleaner::CleanBootCode.data(), cleaner::CleanBootCode.size());
  for (int i = 0; i < 4; ++i) {
    uint8_t* e = s.data() + 446 + 16 * i;
    e[0] = entries[i].indicator;
    e[1] = static_cast<uint8_t>(entries[i].head);
    // The top two cylinder bits share the sector byte. Cylinder 300 (12Ch) with sector 1 gives 41h
    // here and 2Ch in the next byte.
    e[2] = static_cast<uint8_t>(entries[i].sector | ((entries[i].cylinder >> 8) << 6));
    e[3] = static_cast<uint8_t>(entries[i].cylinder);
    e[4] = 0x06;
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// The tag makes the loaded sector recognisable in memory. Without a signature the last two bytes
// become zero rather than the tag, so the check fails for any tag.
Sector BootSector(uint8_t tag, bool signed_ = true) {
  Sector s{};
  s.fill(tag);
  s[510] = signed_ ? 0x55 : 0x00;
  s[511] = signed_ ? 0xAA : 0x00;
  return s;
}

// Boots the machine from `master` as the BIOS does, with boot drive `drive`.
struct Outcome {
  Pc pc;
  std::vector<uint8_t> low;  // 0000:0600h to 0000:07FFh after the run
  std::vector<uint8_t> loaded;
};

Outcome Boot(Pc pc, const Sector& master, uint8_t drive = 0x80) {
  Outcome out;
  out.pc = std::move(pc);
  // Points into the local result, so it holds only until this function returns.
  current = &out.pc;
  x86emu_t* emu = x86emu_new(X86EMU_PERM_RWX, X86EMU_PERM_RW);
  x86emu_set_intr_handler(emu, Interrupt);
  x86emu_set_code_handler(emu, CodeCheck);
  for (int i = 0; i < 512; ++i) x86emu_write_byte(emu, kLoad + i, master[i]);
  // Segment registers and the stack as a BIOS might leave them.
  x86emu_set_seg_register(emu, emu->x86.R_CS_SEL, 0x0000);
  // With these segments, a program that took DS, ES or SS to be zero would read and write far from
  // 0000:7C00h.
  x86emu_set_seg_register(emu, emu->x86.R_DS_SEL, 0x1234);
  x86emu_set_seg_register(emu, emu->x86.R_ES_SEL, 0x5678);
  x86emu_set_seg_register(emu, emu->x86.R_SS_SEL, 0x3000);
  emu->x86.R_ESP = 0xFFF0;
  emu->x86.R_EIP = kLoad;
  emu->x86.R_EDX = drive;
  // A value no table entry has as its address, so a correct SI at the handover must come from the
  // program.
  emu->x86.R_ESI = 0xBEEF;
  // Ends the runs that loop forever; without a limit the hanging cases would never return.
  emu->max_instr = 20000;
  x86emu_run(emu, X86EMU_RUN_MAX_INSTR);
  for (uint32_t a = 0x600; a < 0x800; ++a) out.low.push_back(x86emu_read_byte(emu, a));
  for (uint32_t a = kLoad; a < kLoad + 512; ++a) out.loaded.push_back(x86emu_read_byte(emu, a));
  x86emu_done(emu);
  current = nullptr;
  return out;
}

// The last instructions all at one address: the program loops on the spot.
bool Hangs(const Pc& pc) {
  if (pc.lastIps.size() < 16) return false;
  for (uint32_t ip : pc.lastIps)
    if (ip != pc.lastIps.back()) return false;
  return true;
}

TEST(CleanBootCodeTemplate, MessagesAtTheirOffsetsAndZeroTail) {
  const auto& code = cleaner::CleanBootCode;
  ASSERT_EQ(code.size(), 224u);
  auto text = [&](size_t offset) {
    return std::string(reinterpret_cast<const char*>(&code[offset]));
  };
  // Each text ends in a zero and the next follows directly: 8Bh + 23 characters + 1 is A3h, A3h +
  // 30 + 1 is C2h, and C2h + 24 + 1 is DBh, where the zero tail begins.
  EXPECT_EQ(text(0x8B), "Invalid partition table");
  EXPECT_EQ(text(0xA3), "Error loading operating system");
  EXPECT_EQ(text(0xC2), "Missing operating system");
  for (size_t i = 0xDB; i < 0xE0; ++i) EXPECT_EQ(code[i], 0) << i;
  EXPECT_EQ(code[0], 0xFA);  // starts by disabling interrupts
}

struct BootCase {
  const char* name;
  std::array<Entry, 4> entries;
  // Address of the active entry in the moved copy: 600h + 1BEh + 16 * index, so the fourth entry
  // gives 7EEh.
  uint16_t expectedSi;
  int head, cylinder, sector;  // of the active entry
};

TEST(CleanBootCode, BootsTheActiveEntry) {
  const BootCase cases[] = {
      {"first", {{{0x80, 0, 1, 1}, {0, 100, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}}, 0x7BE, 1, 0, 1},
      {"second", {{{0, 0, 1, 1}, {0x80, 300, 5, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}}, 0x7CE, 5, 300, 1},
      {"fourth, high cylinder",
       {{{0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0x80, 1000, 15, 63}}},
       0x7EE,
       15,
       1000,
       63},
  };
  for (const BootCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    pc.disk[{c.cylinder, c.head, c.sector}] = BootSector(0x5A);
    Sector master = MasterSector(c.entries);
    // Booted from another drive: the read still goes to 80h from the entry.
    Outcome out = Boot(pc, master, 0x81);
    ASSERT_TRUE(out.pc.handedOver) << out.pc.screen;
    EXPECT_EQ(out.pc.screen, "");
    EXPECT_EQ(out.pc.handCs, 0);
    EXPECT_EQ(out.pc.handSs, 0);
    EXPECT_EQ(out.pc.handSp, 0x7C00);
    EXPECT_EQ(out.pc.handSi, c.expectedSi);
    EXPECT_EQ(out.pc.handDx, 0x80 | (c.head << 8));
    ASSERT_EQ(out.pc.diskCalls.size(), 1u);
    const DiskCall& read = out.pc.diskCalls[0];
    EXPECT_EQ(read.ax, 0x0201);
    EXPECT_EQ(read.es, 0);
    EXPECT_EQ(read.bx, 0x7C00);
    EXPECT_EQ(read.dx, 0x80 | (c.head << 8));
    // For cylinder 1000, sector 63 this is E800h | C0h | 3Fh = E8FFh.
    EXPECT_EQ(read.cx, (c.cylinder & 0xFF) << 8 | ((c.cylinder >> 8) << 6) | c.sector);
    EXPECT_EQ(std::vector<uint8_t>(master.begin(), master.end()), out.low)
        << "the program moved itself to 0000:0600h";
    EXPECT_EQ(out.loaded[0], 0x5A);
    EXPECT_EQ(out.loaded[511], 0xAA);
    EXPECT_EQ(out.pc.noBootCalls, 0);
  }
}

TEST(CleanBootCode, InvalidIndicatorPrintsMessageAndHangs) {
  struct Case {
    const char* name;
    std::array<Entry, 4> entries;
  };
  const Case cases[] = {
      {"third entry 01h", {{{0, 0, 1, 1}, {0, 0, 0, 0}, {0x01, 0, 1, 1}, {0, 0, 0, 0}}}},
      {"first entry 7Fh", {{{0x7F, 0, 1, 1}, {0x80, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}}},
      {"two active entries", {{{0x80, 0, 1, 1}, {0, 0, 0, 0}, {0x80, 9, 1, 1}, {0, 0, 0, 0}}}},
      {"active then 01h", {{{0, 0, 0, 0}, {0x80, 0, 1, 1}, {0, 0, 0, 0}, {0x01, 0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc;
    // A bootable sector lies ready, so only the table can be what stops the run.
    pc.disk[{0, 1, 1}] = BootSector(0x5A);
    Outcome out = Boot(pc, MasterSector(c.entries));
    EXPECT_FALSE(out.pc.handedOver);
    EXPECT_EQ(out.pc.screen, "Invalid partition table");
    EXPECT_TRUE(out.pc.diskCalls.empty());
    EXPECT_TRUE(Hangs(out.pc));
    for (uint16_t bx : out.pc.teletypeBx) EXPECT_EQ(bx, 7);
  }
}

TEST(CleanBootCode, NoActiveEntryCallsInterrupt18) {
  Pc pc;
  Outcome out = Boot(pc, MasterSector({{{0, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}));
  EXPECT_EQ(out.pc.noBootCalls, 1);
  EXPECT_TRUE(out.pc.diskCalls.empty());
  EXPECT_EQ(out.pc.screen, "");
  EXPECT_FALSE(out.pc.handedOver);
  EXPECT_TRUE(Hangs(out.pc)) << "a returning INT 18h leaves the program looping";
}

TEST(CleanBootCode, FiveFailedReadsWithResetsGiveErrorLoading) {
  Pc pc;
  pc.disk[{0, 1, 1}] = BootSector(0x5A);
  // Exactly five: a sixth attempt would succeed and hand over.
  pc.failingReads = 5;
  Outcome out =
      Boot(pc, MasterSector({{{0x80, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}));
  EXPECT_FALSE(out.pc.handedOver);
  EXPECT_EQ(out.pc.screen, "Error loading operating system");
  ASSERT_EQ(out.pc.diskCalls.size(), 10u);
  // Reads stand at the even places and resets at the odd ones; the fifth failure is followed by a
  // reset too.
  for (size_t i = 0; i < 10; i += 2) {
    EXPECT_EQ(out.pc.diskCalls[i].ax, 0x0201) << i;
    EXPECT_EQ(out.pc.diskCalls[i].bx, 0x7C00) << i;
    EXPECT_EQ(out.pc.diskCalls[i].cx, 0x0001) << i;
    EXPECT_EQ(out.pc.diskCalls[i + 1].ax >> 8, 0x00) << "reset after attempt " << i / 2 + 1;
    EXPECT_EQ(out.pc.diskCalls[i + 1].dx & 0xFF, 0x80);
  }
  EXPECT_TRUE(Hangs(out.pc));
}

TEST(CleanBootCode, FourFailedReadsThenSuccessBoots) {
  Pc pc;
  pc.disk[{0, 1, 1}] = BootSector(0x5A);
  pc.failingReads = 4;
  Outcome out =
      Boot(pc, MasterSector({{{0x80, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}));
  ASSERT_TRUE(out.pc.handedOver);
  // Four failed reads, four resets and the read that succeeds.
  EXPECT_EQ(out.pc.diskCalls.size(), 9u);
  EXPECT_EQ(out.pc.handSi, 0x7BE);
  EXPECT_EQ(out.pc.screen, "");
}

TEST(CleanBootCode, MissingSignatureGivesItsMessage) {
  Pc pc;
  pc.disk[{0, 1, 1}] = BootSector(0x5A, false);
  Outcome out =
      Boot(pc, MasterSector({{{0x80, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}));
  EXPECT_FALSE(out.pc.handedOver);
  EXPECT_EQ(out.pc.screen, "Missing operating system");
  // A sector that was read but lacks the signature is not read again.
  EXPECT_EQ(out.pc.diskCalls.size(), 1u);
  EXPECT_TRUE(Hangs(out.pc));
}

}  // namespace
