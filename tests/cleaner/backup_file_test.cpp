// The backup file header, the password code and the active entry.
#include "cleaner/backup_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using cleaner::ActiveBootPsn;
using cleaner::BackupHeader;
using cleaner::DecodeBackupHeader;
using cleaner::EncodeBackupHeader;
using Sector = std::array<uint8_t, 512>;

// Checks the encoding of the 25-byte backup header, the number a password is reduced to, and the
// search for the boot sector that a partition table marks active. Header values go through
// EncodeBackupHeader and back through DecodeBackupHeader, with the bytes between them compared to
// a fixed layout. The active entry tests build tables with SetEntry and work out the expected
// sector number by hand.
TEST(BackupHeader, ByteLayout) {
  BackupHeader h;
  h.passwordCode = 0x11223344;
  h.cmosFlag = 1;
  h.cmosPos = 25;
  h.partitionPos = 57;
  h.bootPos = 569;
  h.geometry = {0x10, 0x3F, 0x00};
  auto bytes = EncodeBackupHeader(h);
  const std::array<uint8_t, 25> expected = {3,  '2', '.', '0', 0,    0x44, 0x33, 0x22, 0x11,
                                            1,  57,  0,   0,   0,    0x39, 0x02, 0,    0,
                                            25, 0,   0,   0,   0x10, 0x3F, 0x00};
  EXPECT_EQ(bytes, expected);
  BackupHeader back = DecodeBackupHeader(bytes);
  EXPECT_TRUE(back.VersionOk());
  EXPECT_EQ(back.passwordCode, 0x11223344);
  EXPECT_EQ(back.cmosFlag, 1);
  EXPECT_EQ(back.cmosPos, 25);
  EXPECT_EQ(back.partitionPos, 57);
  EXPECT_EQ(back.bootPos, 569);
  EXPECT_EQ(back.geometry, h.geometry);
}

TEST(BackupHeader, NegativeCodesAndVersionChecks) {
  BackupHeader h;
  h.passwordCode = -5;
  auto bytes = EncodeBackupHeader(h);
  // -5 is FFFFFFFBh in 32 bits and is stored low byte first from byte 5 on, so FBh comes first and
  // FFh last.
  EXPECT_EQ(bytes[5], 0xFB);
  EXPECT_EQ(bytes[8], 0xFF);
  EXPECT_EQ(DecodeBackupHeader(bytes).passwordCode, -5);
  // The version check rests on the first four bytes; the fifth may hold anything tried here.
  for (int spare : {0, 0x20, 0xFF}) {
    bytes[4] = static_cast<uint8_t>(spare);
    EXPECT_TRUE(DecodeBackupHeader(bytes).VersionOk()) << "fifth byte " << spare;
  }
  auto wrong = bytes;
  wrong[0] = 4;
  EXPECT_FALSE(DecodeBackupHeader(wrong).VersionOk());
  wrong = bytes;
  wrong[3] = '1';
  EXPECT_FALSE(DecodeBackupHeader(wrong).VersionOk());
  wrong = bytes;
  wrong[0] = 2;  // "2." is not "2.0"
  EXPECT_FALSE(DecodeBackupHeader(wrong).VersionOk());
}

TEST(PasswordCode, SumOfCharacterCodesWrapsAround) {
  using cleaner::LowerPasswordCode;
  using cleaner::PasswordSeed;
  EXPECT_EQ(LowerPasswordCode(PasswordSeed, ""), PasswordSeed);
  // Character codes are subtracted from the start value, here 97 + 98 + 99 = 294. That is why
  // order does not matter, case does, and a password can be fed in parts.
  EXPECT_EQ(LowerPasswordCode(PasswordSeed, "abc"), PasswordSeed - ('a' + 'b' + 'c'));
  EXPECT_EQ(LowerPasswordCode(PasswordSeed, "abc"), LowerPasswordCode(PasswordSeed, "cab"));
  EXPECT_NE(LowerPasswordCode(PasswordSeed, "abc"), LowerPasswordCode(PasswordSeed, "ABC"));
  EXPECT_EQ(LowerPasswordCode(LowerPasswordCode(PasswordSeed, "ab"), "c"),
            LowerPasswordCode(PasswordSeed, "abc"));
  EXPECT_EQ(LowerPasswordCode(INT32_MIN, "\x01"), INT32_MAX);
  EXPECT_EQ(LowerPasswordCode(0, "\xFF"), -255) << "characters count 0 to 255";
}

// Packs the start address as a partition table does: the sector byte carries cylinder bits 8 and 9
// on top. Cylinder 300 (12Ch) with sector 5 gives 45h and then 2Ch.
void SetEntry(Sector& s, int index, uint8_t indicator, int cylinder, int head, int sector) {
  uint8_t* e = s.data() + 446 + 16 * index;
  e[0] = indicator;
  e[1] = static_cast<uint8_t>(head);
  e[2] = static_cast<uint8_t>(sector | ((cylinder >> 8) << 6));
  e[3] = static_cast<uint8_t>(cylinder);
}

TEST(ActiveBootPsn, LastActiveEntryWins) {
  const std::array<uint8_t, 3> geometry = {16, 63, 0};  // 16 heads, 63 sectors
  Sector s{};
  EXPECT_EQ(ActiveBootPsn(s, geometry), -1) << "no active entry";
  SetEntry(s, 0, 0x80, 0, 1, 1);
  EXPECT_EQ(ActiveBootPsn(s, geometry), 63);
  SetEntry(s, 2, 0x80, 300, 2, 5);
  // The sector number is (cylinder * heads + head) * sectors + sector - 1, here 4802 * 63 + 4 =
  // 302530.
  EXPECT_EQ(ActiveBootPsn(s, geometry), (300 * 16 + 2) * 63 + 4) << "the later entry";
  SetEntry(s, 3, 0x81, 1, 0, 1);
  EXPECT_EQ(ActiveBootPsn(s, geometry), (300 * 16 + 2) * 63 + 4) << "81h is not active";
  SetEntry(s, 3, 0x80, 1023, 15, 63);
  EXPECT_EQ(ActiveBootPsn(s, geometry), (1023 * 16 + 15) * 63 + 62) << "ten-bit cylinder";
  Sector z{};
  SetEntry(z, 1, 0x80, 0, 0, 0);
  EXPECT_EQ(ActiveBootPsn(z, geometry), -1) << "start address 0/0/0 needs no boot block";
  // The cylinder field of the geometry is not used.
  EXPECT_EQ(ActiveBootPsn(s, {16, 63, 0xFF}), ActiveBootPsn(s, geometry));
  // Heads and sectors of another geometry.
  Sector o{};
  SetEntry(o, 0, 0x80, 2, 3, 4);
  EXPECT_EQ(ActiveBootPsn(o, {4, 17, 0}), (2 * 4 + 3) * 17 + 3);
}

}  // namespace
