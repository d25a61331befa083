// The backup file: a 25-byte header followed by the CMOS block (optional),
// the partition sector block and the boot sector block (when the partition
// sector has an active entry). All numbers little-endian; positions are
// byte offsets from the start of the file.
//
//   offset size field
//   0      5    version: length byte 3, "2.0", one unused character place
//   5      4    passwordCode (32-bit signed)
//   9      1    cmosFlag: 1 when a CMOS block is present
//   10     4    partitionPos
//   14     4    bootPos (0: no boot sector block)
//   18     4    cmosPos (0: no CMOS block)
//   22     3    geometry: the disk's cylinder, head and sector counts packed
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "cleaner/bios_disk.h"

namespace cleaner {

// The password code of the empty password. Every file stores the seed minus
// the sum of the character codes of its /P text, so the value is part of the
// file format: files written with one value are refused by a program with
// another.
inline constexpr int32_t PasswordSeed = 0x2E5A17C3;

// The code a /P text gives, continuing from `code` (PasswordSeed for the
// first /P): each character code is subtracted in 32-bit arithmetic that
// wraps around.
int32_t LowerPasswordCode(int32_t code, const std::string& text);

inline constexpr size_t kBackupHeaderSize = 25;
inline constexpr char kBackupVersion[] = "2.0";

struct BackupHeader {
  uint8_t versionLength = 3;
  std::array<char, 4> version = {'2', '.', '0', 0};  // the last place is unused
  int32_t passwordCode = PasswordSeed;
  uint8_t cmosFlag = 0;
  int32_t partitionPos = 0;
  int32_t bootPos = 0;
  int32_t cmosPos = 0;
  PackedChs geometry = {0, 0, 0};  // the disk's counts

  // version is "2.0" (length 3); the unused fifth byte is not looked at.
  bool VersionOk() const;
};

std::array<uint8_t, kBackupHeaderSize> EncodeBackupHeader(const BackupHeader& header);
BackupHeader DecodeBackupHeader(std::span<const uint8_t, kBackupHeaderSize> bytes);

// The PSN of the boot sector named by the partition sector's active entry:
// the start address of the last of the four entries whose boot indicator is
// exactly 80h, converted with the geometry's head and sector counts; -1 when
// none is active. A result below 0 means no boot sector block.
int32_t ActiveBootPsn(std::span<const uint8_t, 512> partitionSector, const PackedChs& geometry);

}  // namespace cleaner
