// The system-area readers: the first hard disk's partition sector, a drive's
// boot sector, and the sectors of C:'s system files.
#include "verifier/system_areas.h"

#include <algorithm>
#include <cstring>

#include "common/diskfile.h"
#include "platform/bios_disk_service.h"
#include "platform/dos/dos_types.h"
#include "platform/format/disk_geometry.h"

namespace verifier {

namespace {

constexpr int kDriveC = 3;       // drive number of the device request
constexpr int kDriveIndexC = 2;  // DOS drive index of the absolute read
constexpr uint16_t kMaxSectorsPerPiece = 4;
constexpr uint32_t kPieceBytes = 2048;  // the most one piece holds
constexpr uint8_t kAnyAttribute = 0xFF;
const char kUnreadableSector[] = "The partition sector cannot be read.";

// Data that cannot be read is a failure of the run, as a file that cannot
// be read is: a fingerprint file holding such an entry can never confirm it.
void Failed(FingerprintContext& ctx) {
  if (ctx.setExitCode) ctx.setExitCode(kExitFailure);
}

void SetUnreadable(FingerprintContext& ctx) {
  ctx.state.value = kUnreadableValue;
  ctx.fingerprintText = NumberToText(ctx.state.value);
  Failed(ctx);
}

bool SectorUnreadable(FingerprintContext& ctx) {
  common::ConsoleLine(ctx.console, kUnreadableSector);
  SetUnreadable(ctx);
  return false;
}

// One 512-byte sector in the buffer, folded with step 1.
void FoldSector(FingerprintContext& ctx) {
  ctx.state.keywordIndex = 1;
  ctx.state.value = 0;
  FingerprintBuffer(ctx, pc::kSectorBytes, 1);
  ctx.fingerprintText = NumberToText(ctx.state.value);
}

// Sectors per piece: at most four and at most 2048 bytes, never fewer than
// one (a last single 1024-byte sector is read as a piece of its own).
uint16_t PieceSectors(uint16_t count, uint16_t bytesPerSector) {
  uint16_t n = std::min(count, kMaxSectorsPerPiece);
  if (bytesPerSector == 1024) {
    n = static_cast<uint16_t>(n / 2);
  } else if (bytesPerSector == 2048) {
    n = 1;
  } else if (bytesPerSector > pc::kSectorBytes) {
    n = static_cast<uint16_t>(std::min<uint32_t>(n, kPieceBytes / bytesPerSector));
  }
  return std::max<uint16_t>(n, 1);
}

}  // namespace

bool FingerprintPartitionSector(FingerprintContext& ctx, int sector) {
  if (common::BiosReadSector(ctx.machine, pc::kFirstHardDisk, 0, 0, sector, ctx.buffer.data()) !=
      0) {
    return SectorUnreadable(ctx);
  }
  FoldSector(ctx);
  return true;
}

bool FingerprintBootSector(FingerprintContext& ctx, char letter) {
  if (letter < 'A' || letter > 'Z') return SectorUnreadable(ctx);
  int drive = letter - 64;
  if (ctx.forceFloppy) drive += 26;
  if (common::ReadBootSector(ctx.machine, ctx.buffer.data(), drive) != 0) {
    return SectorUnreadable(ctx);
  }
  FoldSector(ctx);
  return true;
}

bool FingerprintSystemArea(FingerprintContext& ctx) {
  pc::Machine& machine = ctx.machine;
  pc::DeviceParameters parameters;
  // A sector that does not fit the buffer cannot be read either.
  const int asked = machine.files.GetDeviceParameters(kDriveC, parameters);
  if (asked != 0 || parameters.bytesPerSector == 0 || parameters.bytesPerSector > kReadBufferSize) {
    if (asked != 0) machine.notice.SystemAreaUnanswered('C');
    SetUnreadable(ctx);
    return false;
  }
  const uint32_t sectorBytes = parameters.bytesPerSector;

  uint16_t start = static_cast<uint16_t>(parameters.fatCount * parameters.sectorsPerFat +
                                         parameters.reservedSectors + parameters.rootEntries / 16);
  uint32_t total = 0;
  pc::SearchRecord search;
  if (common::FindFirstFile(machine, "C:\\*.*", kAnyAttribute, search) == 0) {
    total = search.found.size;
    if (common::FindNextFile(machine, search) == 0) total += search.found.size;
  }
  uint16_t count =
      static_cast<uint16_t>((static_cast<uint64_t>(total) + sectorBytes - 1) / sectorBytes);

  if (ctx.debug) {
    ctx.console.screenLineHook("System " + std::to_string(start) + " " + std::to_string(count));
  }

  ctx.state.keywordIndex = 1;
  ctx.state.value = 0;
  uint8_t* buffer = ctx.buffer.data();
  bool allRead = true;
  while (count > 0) {
    uint16_t n = PieceSectors(count, parameters.bytesPerSector);
    if (n > count) n = count;
    const size_t bytes = static_cast<size_t>(n) * sectorBytes;
    if (common::AbsoluteRead(machine, kDriveIndexC, n, start, buffer) != 0) {
      // The large-partition form: the request block in the buffer that the
      // sectors then overwrite.
      pc::PutLargeReadRequest(buffer, start, n, reinterpret_cast<uintptr_t>(buffer));
      if (common::AbsoluteRead(machine, kDriveIndexC, pc::kLargeReadCount, 0, buffer) != 0) {
        // Neither form read the piece: it counts as zeros, never as what the
        // buffer held from an earlier read, and the area as not read.
        std::memset(buffer, 0, bytes);
        allRead = false;
      }
    }
    count = static_cast<uint16_t>(count - n);
    start = static_cast<uint16_t>(start + n);
    FingerprintBuffer(ctx, bytes, ctx.step);
  }
  ctx.fingerprintText = NumberToText(ctx.state.value);
  if (!allRead) Failed(ctx);
  return allRead;
}

}  // namespace verifier
