// The backup file's header and the active entry of a partition sector.
#include "cleaner/backup_file.h"

#include "platform/format/mbr.h"

namespace cleaner {

namespace {

void PutLong(uint8_t* out, int32_t value) { pc::PutLe32(out, static_cast<uint32_t>(value)); }

int32_t GetLong(const uint8_t* in) { return static_cast<int32_t>(pc::GetLe32(in)); }

}  // namespace

int32_t LowerPasswordCode(int32_t code, const std::string& text) {
  // The arithmetic is unsigned because signed overflow is undefined in C++. Only the sum counts,
  // so "AB" and "BA" both lower the code by 131.
  uint32_t value = static_cast<uint32_t>(code);
  // Reading characters as unsigned char makes byte E9h subtract 233 even where plain char is
  // signed.
  for (unsigned char c : text) value -= c;
  return static_cast<int32_t>(value);
}

bool BackupHeader::VersionOk() const {
  return versionLength == 3 && version[0] == kBackupVersion[0] && version[1] == kBackupVersion[1] &&
         version[2] == kBackupVersion[2];
}

std::array<uint8_t, kBackupHeaderSize> EncodeBackupHeader(const BackupHeader& header) {
  // Fields are placed one by one at fixed offsets, since copying the struct's memory could bring
  // in alignment padding. DecodeBackupHeader must use the same offsets.
  std::array<uint8_t, kBackupHeaderSize> bytes{};
  bytes[0] = header.versionLength;
  for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<uint8_t>(header.version[i]);
  PutLong(&bytes[5], header.passwordCode);
  bytes[9] = header.cmosFlag;
  PutLong(&bytes[10], header.partitionPos);
  PutLong(&bytes[14], header.bootPos);
  PutLong(&bytes[18], header.cmosPos);
  for (int i = 0; i < 3; ++i) bytes[22 + i] = header.geometry[i];
  return bytes;
}

// Nothing is checked here: any 25 bytes decode, the version is judged by VersionOk, and positions
// may come back negative.
BackupHeader DecodeBackupHeader(std::span<const uint8_t, kBackupHeaderSize> bytes) {
  BackupHeader header;
  header.versionLength = bytes[0];
  for (int i = 0; i < 4; ++i) header.version[i] = static_cast<char>(bytes[1 + i]);
  header.passwordCode = GetLong(&bytes[5]);
  header.cmosFlag = bytes[9];
  header.partitionPos = GetLong(&bytes[10]);
  header.bootPos = GetLong(&bytes[14]);
  header.cmosPos = GetLong(&bytes[18]);
  for (int i = 0; i < 3; ++i) header.geometry[i] = bytes[22 + i];
  return header;
}

int32_t ActiveBootPsn(std::span<const uint8_t, 512> partitionSector, const PackedChs& geometry) {
  int32_t psn = -1;
  for (int i = 0; i < pc::kPartitionEntries; ++i) {
    const pc::PartitionEntry entry = pc::ReadPartitionEntry(partitionSector.data(), i);
    if (entry.bootIndicator != pc::kActivePartition) continue;
    // The loop goes on after a match, so with entries 0 and 2 both active, entry 2 decides.
    psn = ChsToPsn(geometry, entry.startAddress);
  }
  return psn;
}

}  // namespace cleaner
