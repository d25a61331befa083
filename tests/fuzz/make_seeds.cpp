// Writes the seeds of the harnesses that the in-memory PC can make: sound
// and infected small disks, backup files of them, a file list and the
// fingerprint file generated from it, and command lines. Usage:
// make_seeds DIR (one folder per harness below DIR).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cleaner/backup_restore.h"
#include "cleaner/virus_removal.h"
#include "tests/cleaner/zendrel_fixture.h"
#include "tests/verifier/krovis_run.h"

namespace {

namespace fs = std::filesystem;
using zendrel_fixture::Rig;
using zendrel_fixture::Sector;

// Each generator builds its input from in-memory disks, an in-memory PC or literal strings, and
// hands the bytes to Seed, which writes them as one file below root. Disk and Krovis seeds begin
// with the flag bytes their harnesses take off first, so a change to the layout read there has to
// be repeated here. Seed reads root, so main sets it before calling a generator.
fs::path root;

void Seed(const std::string& harness, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(root / harness);
  // Binary mode keeps a 0x0A byte from becoming CR LF on Windows. A seed of the same name is
  // overwritten.
  std::ofstream out(root / harness / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A disk seed: switches, modes (1: the geometry given), the geometry as
// the harness reads it, then the disk as a sparse image (fuzz_support.h).
void DiskSeed(const std::string& name, uint8_t flags, uint8_t modes, Rig& rig, int cylinders) {
  // The harness adds one to each geometry value, so they are stored less one: 4 cylinders, 4 heads
  // and 17 sectors become 3, 0, 3, 16.
  std::vector<uint8_t> out = {flags,
                              modes,
                              static_cast<uint8_t>(cylinders - 1),
                              static_cast<uint8_t>((cylinders - 1) >> 8),
                              static_cast<uint8_t>(rig.heads - 1),
                              static_cast<uint8_t>(rig.sectors - 1)};
  const std::vector<uint8_t>& bytes = rig.Bytes();
  const uint32_t sectors = static_cast<uint32_t>(bytes.size() / 512);
  // Low byte first, the order in which fuzz::Input::U32 puts the number together.
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put32(sectors);
  for (uint32_t i = 0; i < sectors; ++i) {
    const auto first = bytes.begin() + static_cast<long>(i) * 512;
    // Sectors left out read back as zeros from the sparse image, so skipping them only shortens
    // the seed.
    if (std::all_of(first, first + 512, [](uint8_t b) { return b == 0; })) continue;
    put32(i);
    out.insert(out.end(), first, first + 512);
  }
  Seed("zendrel_disk", name, out);
}

// Sector 0 holding a known virus's pattern, its hash made to match.
Sector Infected(const cleaner::KnownVirus& v) {
  Sector s;
  // A fixed seed gives the same filler on each run.
  std::mt19937 random(7);
  for (auto& b : s) b = static_cast<uint8_t>(random());
  std::copy(v.pattern.begin(), v.pattern.end(), s.begin() + 100);
  // Clears the random bytes from the four partition entries before the first one is set.
  std::memset(s.data() + 446, 0, 64);
  zendrel_fixture::SetEntryStart(s, 0, 0x80, 0, 1, 1, 0x06);
  zendrel_fixture::Sign(s);
  const int last = v.Ranges().back().last;
  const int high = last - 8;
  s[last] = 0;
  s[high] = 0;
  // Computed after all other bytes are final, with both adjusting bytes zero. It relies on the
  // hash taking the last byte into its low eight bits and the byte eight before it into the bits
  // above, by XOR. A delta of 0x1234 puts 0x34 at last and 0x12 at high; bit 15 is left out.
  const uint16_t delta = (cleaner::SectorHash(s, v.Ranges()) ^ v.expectedHash) & 0x7FFF;
  s[last] = static_cast<uint8_t>(delta);
  s[high] = static_cast<uint8_t>(delta >> 8);
  return s;
}

void DiskSeeds() {
  for (auto fat : {zendrel_fixture::Fat::Fat12, zendrel_fixture::Fat::Fat16}) {
    Rig rig(4, 4, 17);
    rig.SoundDisk(fat);
    const std::string kind = fat == zendrel_fixture::Fat::Fat12 ? "12" : "16";
    DiskSeed("sound" + kind, 0, 1, rig, 4);
    // Mode 0 passes no geometry, so the run has to find it from the disk's bytes.
    DiskSeed("sound" + kind + "-found-geometry", 0, 0, rig, 4);
    // Bits 0 and 1 select /M and /D.
    DiskSeed("sound" + kind + "-full-debug", 0x03, 1, rig, 4);
  }
  Rig standard(4, 4, 17);
  standard.StandardDisk();
  // Bit 3 selects /F.
  DiskSeed("standard-fix", 0x08, 1, standard, 4);
  for (const cleaner::KnownVirus& v : cleaner::KnownViruses()) {
    Rig rig(4, 4, 17);
    rig.StandardDisk();
    rig.Put(0, Infected(v));
    // The disk has 4 * 4 * 17 = 272 sectors, so a sector number of 272 or more has no place on it.
    if (v.oldSectorPsn < 4 * 4 * 17) rig.Put(v.oldSectorPsn, zendrel_fixture::Filled(0x4F));
    DiskSeed("virus" + std::to_string(v.index), 0, 1, rig, 4);
  }
}

void RestoreSeeds() {
  for (int variant = 0; variant < 3; ++variant) {
    Rig rig(4, 4, 17);
    if (variant == 2)
      rig.SoundDisk();
    else
      rig.StandardDisk();
    // A variant that fails to open or back up is skipped, and the others keep their numbers.
    if (!rig.Open()) continue;
    rig.run.options.pathName = "A:\\BACKUP.DAT";
    rig.run.options.useCmos = variant == 1;
    if (!cleaner::BackupDisk(rig.run, *rig.disk, cleaner::PasswordSeed, true)) continue;
    std::vector<uint8_t> out = {static_cast<uint8_t>(variant == 1 ? 0x03 : variant == 2 ? 8 : 0)};
    const std::vector<uint8_t> file = rig.File("\\BACKUP.DAT");
    out.insert(out.end(), file.begin(), file.end());
    Seed("zendrel_restore", "backup" + std::to_string(variant), out);
  }
}

void KrovisSeeds() {
  krovis_test::KrovisPc k;
  krovis_test::AttachFirstHardDisk(k.pc);
  k.c->AddFile("\\COMMAND.COM", "command interpreter");
  k.c->AddFile("\\DOS\\FORMAT.COM", "format");
  k.c->AddFile("\\DOS\\EDIT.EXE", std::vector<uint8_t>(700, 0x4D));
  k.Run("/D=C");
  const std::string list = k.FileA("FILES.KRL");
  // Needs the FILES.KRL left by the run before; this run generates the fingerprints from it.
  k.Run("/X=KEYWORDS");
  const std::string fingerprints = k.FileA("FINGERP.KRF");
  auto seed = [](const std::string& name, uint8_t flags, const std::string& text) {
    std::vector<uint8_t> out = {flags};
    out.insert(out.end(), text.begin(), text.end());
    Seed("krovis_files", name, out);
  };
  // Bit 0 marks the input as a file list, and bit 1 attaches the hard disk, as was done above.
  seed("list", 0x03, list);
  seed("fingerprints", 0x02, fingerprints);
  // 0x4E is 64 + 8 + 4 + 2: reportNew, /BADLIST, /REPORT and the hard disk.
  seed("fingerprints-report", 0x4E, fingerprints);
}

void CommandLineSeeds() {
  using namespace std::string_literals;
  // The s suffix keeps the NULs that separate arguments; a plain literal would end at the first.
  // An octal escape takes up to three digits, so the NUL before 4/16/63 is written \000, as \04
  // would be a single character.
  const std::vector<std::string> lines = {
      "--disk\0x.img\0--geometry\0004/16/63\0/F\0/B:A:\\B.DAT"s,
      "--drive=C=dir\0--json=a.json\0/R:A:\\BACKUP.DAT\0/C\0/P=abc"s,
      "--read-only\0--\0/D=C\0/NOPART\0/LIST=A:\\F.KRL\0FILELIST"s,
      "/X=KEYWORDS\0/FS=A:\\FP.KRF\0/REPORT=R.TXT\0/BADLIST=B.LST\0/Q"s,
      "129\0/M\0/D\0/O\0/A\0/S"s,
  };
  int i = 0;
  for (const std::string& line : lines)
    Seed("command_line", "line" + std::to_string(i++),
         std::vector<uint8_t>(line.begin(), line.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  root = argv[1];
  DiskSeeds();
  RestoreSeeds();
  KrovisSeeds();
  CommandLineSeeds();
  return 0;
}
