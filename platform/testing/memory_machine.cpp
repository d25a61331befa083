// The in-memory PC used by the tests.
//
// BIOS disk: the programs' own (bios_view.h) over each drive's bytes, with
// the geometry the test gave. A drive that is not attached gives 80h
// (time-out), as on the host. GetParameters fails for a missing drive and
// for every drive passed to FailParameters; the highest cylinder reported is
// at most 1023.
#include "platform/testing/memory_machine.h"

#include <algorithm>

#include "platform/bios/bios_view.h"
#include "platform/dos/dos_names.h"

namespace pc {

// ---------------------------------------------------------------- BIOS disk

struct MemoryBiosDisk::Drive {
  // Stays ahead of view, which refers to these bytes and this flag: members are destroyed in
  // reverse order, so the view goes first.
  MemoryBiosDrive image;
  std::unique_ptr<BiosDrive> view;  // null after the test was given the bytes
};

// Defined here, where Drive is a complete type, because the map's unique_ptr members need that to
// destroy it.
MemoryBiosDisk::MemoryBiosDisk() = default;
MemoryBiosDisk::~MemoryBiosDisk() = default;

void MemoryBiosDisk::Attach(uint8_t drive, MemoryBiosDrive image) {
  std::unique_ptr<Drive>& d = drives_[drive];
  if (!d) d = std::make_unique<Drive>();
  d->image = std::move(image);
  // The old view was built with the previous geometry, so Current has to build another from the
  // new values.
  d->view.reset();
}

// Attach assigns into the same object, so the pointer stays good after a replacement. Call this
// again before each later change: a transfer in between builds a new view, and a change through an
// old pointer does not drop it.
MemoryBiosDrive* MemoryBiosDisk::Image(uint8_t drive) {
  auto it = drives_.find(drive);
  if (it == drives_.end()) return nullptr;
  it->second->view.reset();  // the test may change the bytes
  return &it->second->image;
}

MemoryBiosDisk::Drive* MemoryBiosDisk::Current(uint8_t drive) {
  auto it = drives_.find(drive);
  if (it == drives_.end()) return nullptr;
  Drive& d = *it->second;
  // Built only when needed, and then kept with its cache until Attach or Image drops it. The
  // geometry is taken at this moment.
  if (!d.view) {
    const DiskGeometry geometry{d.image.cylinders, d.image.heads, d.image.sectorsPerTrack};
    d.view = std::make_unique<BiosDrive>(MemoryDiskImageOver(d.image.bytes, d.image.readOnly),
                                         false, &geometry);
  }
  return &d;
}

void MemoryBiosDisk::FailReads(uint8_t drive, uint32_t psn, int times, uint8_t status) {
  readFails_[drive].Add(psn, times, status);
}

void MemoryBiosDisk::FailWrites(uint8_t drive, uint32_t psn, int times, uint8_t status) {
  writeFails_[drive].Add(psn, times, status);
}

// Only looks the drive up and logs the call. Scripted failures keep their remaining attempts, so a
// retry after a reset can fail again.
bool MemoryBiosDisk::Reset(uint8_t drive) {
  const bool known = drives_.count(drive) != 0;
  calls.push_back({'Z', drive, 0, 0, 0, 0, known ? kBiosOk : kBiosTimeout});
  return known;
}

uint8_t MemoryBiosDisk::Transfer(char op, uint8_t drive, uint16_t cylinder, uint8_t head,
                                 uint8_t sector, uint8_t count,
                                 const std::function<uint8_t(BiosDrive&)>& transfer) {
  Drive* d = Current(drive);
  uint8_t status = kBiosTimeout;
  uint64_t first = 0;
  if (d != nullptr) {
    status = kBiosOk;
    // Scripted attempts are used up only by addresses that can be located. For a count of 0 or a
    // bad address the status stays kBiosOk here, and the view's own transfer then decides the
    // result.
    if (count != 0 && d->view->Locate(cylinder, head, sector, count, first))
      status = (op == 'R' ? readFails_ : writeFails_)[drive].Take(first, count);
    // A scripted status ends the call before any bytes move. After FailReads with times 2 and
    // status 10h, two reads of the sector return 10h and the third reaches the view.
    if (status == kBiosOk) status = transfer(*d->view);
  }
  // Logged last so that the entry carries the final status, for a drive that is not attached too.
  calls.push_back({op, drive, cylinder, head, sector, count, status});
  return status;
}

uint8_t MemoryBiosDisk::Read(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                             uint8_t count, uint8_t* buffer) {
  return Transfer('R', drive, cylinder, head, sector, count, [&](BiosDrive& view) {
    return view.Read(cylinder, head, sector, count, buffer);
  });
}

uint8_t MemoryBiosDisk::Write(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                              uint8_t count, const uint8_t* buffer) {
  return Transfer('W', drive, cylinder, head, sector, count, [&](BiosDrive& view) {
    return view.Write(cylinder, head, sector, count, buffer);
  });
}

// Asks with Pending instead of Take, so a refusal here uses up no attempt and a later Read of the
// same sectors still meets the failure. Nothing is added to calls.
const uint8_t* MemoryBiosDisk::View(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                                    uint8_t count) {
  Drive* d = Current(drive);
  uint64_t first = 0;
  if (!views || d == nullptr || count == 0 ||
      !d->view->Locate(cylinder, head, sector, count, first) ||
      readFails_[drive].Pending(first, count))
    return nullptr;
  return d->view->View(cylinder, head, sector, count);
}

bool MemoryBiosDisk::GetParameters(uint8_t drive, int32_t& maxCylinder, int32_t& maxHead,
                                   int32_t& sectorsPerTrack) {
  const Drive* d = Current(drive);
  const bool refused =
      std::find(failParameters_.begin(), failParameters_.end(), drive) != failParameters_.end();
  const bool ok = d != nullptr && !refused;
  // A missing drive is logged with kBiosBadCommand here, where Reset and the transfers log
  // kBiosTimeout. On failure the three outputs are left as they were.
  calls.push_back({'P', drive, 0, 0, 0, 0, ok ? kBiosOk : kBiosBadCommand});
  if (!ok) return false;
  const DiskGeometry& g = d->view->Geometry();
  // Counts become highest numbers: 615 cylinders give 614, and 2000 give 1023, the most that the
  // BIOS's 10-bit cylinder number holds. Sectors are numbered from 1, so their count is already
  // the highest number.
  maxCylinder = std::min(g.cylinders - 1, 1023);
  maxHead = g.heads - 1;
  sectorsPerTrack = g.sectorsPerTrack;
  return true;
}

// ----------------------------------------------------------- CMOS, memory

uint8_t MemoryCmos::Read(uint8_t location) {
  if (!present) return 0xFF;
  // The mask drops bit 7, which on a PC's CMOS address port controls the NMI and is not part of
  // the address: 8Fh reads location 0Fh.
  return bytes[location & 0x7F];
}

void MemoryCmos::Write(uint8_t location, uint8_t value) {
  if (present) bytes[location & 0x7F] = value;
}

MemoryLowMemory::MemoryLowMemory() : bytes(1 << 20, 0) {
  // The word is stored low byte first: 640 is 0280h, so 80h goes to 413h and 02h to 414h.
  bytes[0x413] = 640 & 0xFF;
  bytes[0x414] = 640 >> 8;
}

// An address past the end reads as 0 and does not wrap to low memory.
uint8_t MemoryLowMemory::Byte(uint32_t linear) { return linear < bytes.size() ? bytes[linear] : 0; }

// --------------------------------------------------------- small devices

uint8_t MemoryKeyboard::ReadKey() {
  // An empty script never blocks: the caller gets Esc, and readsAtEnd lets a test notice that more
  // keys were read than it supplied.
  if (keys.empty()) {
    ++readsAtEnd;
    return kKeyEsc;
  }
  const uint8_t key = keys.front();
  keys.pop_front();
  return key;
}

void MemoryKeyboard::DiscardWaiting() {
  ++discards;
  // The queue also holds keys scripted for later prompts, so by default a discard is counted but
  // removes nothing.
  if (discardReal) keys.clear();
}

bool MemoryChildProgram::Exists(const std::string& path) {
  auto same = [&path](const std::string& f) { return SameDosName(f, path); };
  return std::any_of(files.begin(), files.end(), same);
}

int MemoryChildProgram::Run(const std::string& path, const std::string& parameters) {
  // Recorded whether or not the path is in files; only Exists looks at that list.
  runs.push_back({path, parameters});
  return exitStatus;
}

// ---------------------------------------------------------------- machine

MemoryMachine::MemoryMachine() {
  auto a = std::make_unique<MemoryDrive>();
  // The raw pointer is taken before the move, which leaves a empty.
  driveA = a.get();
  files.Map('A', std::move(a));
}

MemoryDrive* MemoryMachine::AddDrive(char letter) {
  auto drive = std::make_unique<MemoryDrive>();
  MemoryDrive* raw = drive.get();
  files.Map(letter, std::move(drive));
  // Keeps driveA on the drive now mapped at A, for a letter of either case.
  if (DosUpper(letter) == 'A') driveA = raw;
  return raw;
}

std::string MemoryMachine::ScreenText() const {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string line = screen.RowText(row);
    // For a blank row the search gives npos, and npos + 1 is 0, so the whole row is erased. The
    // row still counts as an empty line, so the text has 24 line breaks.
    line.erase(line.find_last_not_of(' ') + 1);
    if (row > 1) text += '\n';
    text += line;
  }
  return text;
}

Machine MemoryMachine::machine() {
  return Machine{disk,           cmos,    memory,  dos,   files,   keyboard, screen,
                 standardOutput, printer, speaker, child, restart, notice,   account};
}

}  // namespace pc
