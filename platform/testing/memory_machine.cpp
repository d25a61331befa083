// The in-memory PC used by the tests.
//
// BIOS disk: a transfer must lie wholly inside the geometry and the image:
// cylinder and head below their counts, the first sector from 1 and the
// last (sector + count - 1) on the same track, and every byte inside the
// image; otherwise status 04h and nothing is read or written. A count of 0
// gives 01h, a drive that is not attached 80h (time-out), as on the host. Scripted failures are
// checked before the write protection, so a read-only image can still show a scripted status.
// GetParameters fails for a missing drive and for every drive passed to
// FailParameters; the highest cylinder reported is at most 1023.
#include "platform/testing/memory_machine.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos_names.h"

namespace pc {

namespace {

uint32_t Psn(const MemoryBiosDrive& image, uint16_t cylinder, uint8_t head, uint8_t sector) {
  return (static_cast<uint32_t>(cylinder) * image.heads + head) * image.sectorsPerTrack + sector -
         1;
}

// Status of a transfer's address checks: 0 when every sector is inside.
uint8_t CheckTransfer(const MemoryBiosDrive* image, uint16_t cylinder, uint8_t head, uint8_t sector,
                      uint8_t count) {
  if (!image) return kBiosTimeout;
  if (count == 0) return kBiosBadCommand;
  if (cylinder >= image->cylinders || head >= image->heads || sector < 1 ||
      sector + count - 1 > image->sectorsPerTrack)
    return kBiosSectorNotFound;
  const uint64_t end = (static_cast<uint64_t>(Psn(*image, cylinder, head, sector)) + count) * 512;
  if (end > image->bytes.size()) return kBiosSectorNotFound;
  return kBiosOk;
}

}  // namespace

// ---------------------------------------------------------------- BIOS disk

void MemoryBiosDisk::Attach(uint8_t drive, MemoryBiosDrive image) {
  images_[drive] = std::move(image);
}

MemoryBiosDrive* MemoryBiosDisk::Image(uint8_t drive) {
  auto it = images_.find(drive);
  return it == images_.end() ? nullptr : &it->second;
}

void MemoryBiosDisk::FailReads(uint8_t drive, uint32_t psn, int times, uint8_t status) {
  readFails_.push_back({drive, psn, times, status});
}

void MemoryBiosDisk::FailWrites(uint8_t drive, uint32_t psn, int times, uint8_t status) {
  writeFails_.push_back({drive, psn, times, status});
}

namespace {

// Takes one attempt from every scripted failure the transfer touches; the
// status of the first one touched, or 0.
template <typename Fails>
uint8_t ScriptedStatus(Fails& fails, uint8_t drive, uint32_t first, uint8_t count) {
  uint8_t status = kBiosOk;
  for (auto& fail : fails) {
    if (fail.drive != drive || fail.times <= 0) continue;
    if (fail.psn < first || fail.psn >= first + count) continue;
    --fail.times;
    if (status == kBiosOk) status = fail.status;
  }
  return status;
}

}  // namespace

bool MemoryBiosDisk::Reset(uint8_t drive) {
  const bool known = images_.count(drive) != 0;
  calls.push_back({'Z', drive, 0, 0, 0, 0, known ? kBiosOk : kBiosTimeout});
  return known;
}

uint8_t MemoryBiosDisk::Read(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                             uint8_t count, uint8_t* buffer) {
  MemoryBiosDrive* image = Image(drive);
  uint8_t status = CheckTransfer(image, cylinder, head, sector, count);
  if (status == kBiosOk) {
    const uint32_t psn = Psn(*image, cylinder, head, sector);
    status = ScriptedStatus(readFails_, drive, psn, count);
    if (status == kBiosOk)
      std::memcpy(buffer, image->bytes.data() + static_cast<size_t>(psn) * 512,
                  static_cast<size_t>(count) * 512);
  }
  calls.push_back({'R', drive, cylinder, head, sector, count, status});
  return status;
}

uint8_t MemoryBiosDisk::Write(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                              uint8_t count, const uint8_t* buffer) {
  MemoryBiosDrive* image = Image(drive);
  uint8_t status = CheckTransfer(image, cylinder, head, sector, count);
  if (status == kBiosOk) {
    const uint32_t psn = Psn(*image, cylinder, head, sector);
    status = ScriptedStatus(writeFails_, drive, psn, count);
    if (status == kBiosOk && image->readOnly) status = kBiosWriteProtected;
    if (status == kBiosOk)
      std::memcpy(image->bytes.data() + static_cast<size_t>(psn) * 512, buffer,
                  static_cast<size_t>(count) * 512);
  }
  calls.push_back({'W', drive, cylinder, head, sector, count, status});
  return status;
}

bool MemoryBiosDisk::GetParameters(uint8_t drive, int32_t& maxCylinder, int32_t& maxHead,
                                   int32_t& sectorsPerTrack) {
  const MemoryBiosDrive* image = Image(drive);
  const bool refused =
      std::find(failParameters_.begin(), failParameters_.end(), drive) != failParameters_.end();
  const bool ok = image && !refused;
  calls.push_back({'P', drive, 0, 0, 0, 0, ok ? kBiosOk : kBiosBadCommand});
  if (!ok) return false;
  maxCylinder = std::min(image->cylinders - 1, 1023);
  maxHead = image->heads - 1;
  sectorsPerTrack = image->sectorsPerTrack;
  return true;
}

// ----------------------------------------------------------- CMOS, memory

uint8_t MemoryCmos::Read(uint8_t location) {
  if (!present) return 0xFF;
  return bytes[location & 0x7F];
}

void MemoryCmos::Write(uint8_t location, uint8_t value) {
  if (present) bytes[location & 0x7F] = value;
}

MemoryLowMemory::MemoryLowMemory() : bytes(1 << 20, 0) {
  bytes[0x413] = 640 & 0xFF;
  bytes[0x414] = 640 >> 8;
}

uint8_t MemoryLowMemory::Byte(uint32_t linear) { return linear < bytes.size() ? bytes[linear] : 0; }

// --------------------------------------------------------- small devices

uint8_t MemoryKeyboard::ReadKey() {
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
  if (discardReal) keys.clear();
}

bool MemoryChildProgram::Exists(const std::string& path) {
  auto same = [&path](const std::string& f) { return SameDosName(f, path); };
  return std::any_of(files.begin(), files.end(), same);
}

int MemoryChildProgram::Run(const std::string& path, const std::string& parameters) {
  runs.push_back({path, parameters});
  return exitStatus;
}

// ---------------------------------------------------------------- machine

MemoryMachine::MemoryMachine() {
  auto a = std::make_unique<MemoryDrive>();
  driveA = a.get();
  files.Map('A', std::move(a));
}

MemoryDrive* MemoryMachine::AddDrive(char letter) {
  auto drive = std::make_unique<MemoryDrive>();
  MemoryDrive* raw = drive.get();
  files.Map(letter, std::move(drive));
  if (DosUpper(letter) == 'A') driveA = raw;
  return raw;
}

std::string MemoryMachine::ScreenText() const {
  std::string text;
  for (int row = 1; row <= kScreenRows; ++row) {
    std::string line = screen.RowText(row);
    line.erase(line.find_last_not_of(' ') + 1);
    if (row > 1) text += '\n';
    text += line;
  }
  return text;
}

Machine MemoryMachine::machine() {
  return Machine{disk,    cmos,    memory, dos,     files,  keyboard, screen,  standardOutput,
                 printer, speaker, child,  restart, notice, account,  requests};
}

}  // namespace pc
