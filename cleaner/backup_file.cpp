// The backup file's header and the active entry of a partition sector.
#include "cleaner/backup_file.h"

namespace cleaner {

namespace {

void PutLong(uint8_t* out, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t GetLong(const uint8_t* in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

constexpr size_t kTableOffset = 446;
constexpr size_t kEntrySize = 16;
constexpr uint8_t kActive = 0x80;

}  // namespace

int32_t LowerPasswordCode(int32_t code, const std::string& text) {
  uint32_t value = static_cast<uint32_t>(code);
  for (unsigned char c : text) value -= c;
  return static_cast<int32_t>(value);
}

bool BackupHeader::VersionOk() const {
  return versionLength == 3 && version[0] == kBackupVersion[0] && version[1] == kBackupVersion[1] &&
         version[2] == kBackupVersion[2];
}

std::array<uint8_t, kBackupHeaderSize> EncodeBackupHeader(const BackupHeader& header) {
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
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t* entry = &partitionSector[kTableOffset + i * kEntrySize];
    if (entry[0] != kActive) continue;
    const PackedChs start = {entry[1], entry[2], entry[3]};  // bytes 1 to 3
    psn = ChsToPsn(geometry, start);
  }
  return psn;
}

}  // namespace cleaner
