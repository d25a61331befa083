#include "platform/host/files/host_cmos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/host_low_memory.h"
#include "tests/temp_folder.h"

namespace pc {
namespace {

using HostCmosTest = test_support::TempFolderTest;

TEST_F(HostCmosTest, LocationNIsOffsetNAndWritesReachTheFile) {
  std::vector<uint8_t> bytes(128);
  for (int i = 0; i < 128; ++i) bytes[i] = static_cast<uint8_t>(i * 3 + 1);
  std::string path = Write("cmos.bin", bytes);
  std::string error;
  auto cmos = HostCmos::Open(path, error);
  ASSERT_TRUE(cmos) << error;
  EXPECT_EQ(cmos->Read(0x0E), 0x0E * 3 + 1);
  EXPECT_EQ(cmos->Read(0x2F), 0x2F * 3 + 1);
  EXPECT_EQ(cmos->Read(0x8E), 0x0E * 3 + 1) << "bit 7 is the NMI mask, not the address";

  cmos->Write(0x10, 0x44);
  cmos->Write(0x2E, 0x05);
  EXPECT_EQ(cmos->Read(0x10), 0x44);
  // The file takes the writes as one change, at the commit.
  EXPECT_EQ(Contents(path), bytes);
  ASSERT_TRUE(cmos->Commit());
  bytes[0x10] = 0x44;
  bytes[0x2E] = 0x05;
  EXPECT_EQ(Contents(path), bytes);

  // A new run sees what the last one wrote.
  auto again = HostCmos::Open(path, error);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Read(0x2E), 0x05);
}

TEST_F(HostCmosTest, NoChipReadsFFAndKeepsNothing) {
  HostCmos cmos;
  EXPECT_FALSE(cmos.Present());
  cmos.Write(0x10, 0x12);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(cmos.Read(static_cast<uint8_t>(i)), 0xFF);
}

TEST_F(HostCmosTest, WrongSizeOrMissingFileIsRefused) {
  std::string error;
  EXPECT_FALSE(HostCmos::Open(Write("short.bin", std::vector<uint8_t>(64)), error));
  EXPECT_NE(error.find("holds 64 bytes; it must hold exactly 128"), std::string::npos) << error;
  EXPECT_FALSE(HostCmos::Open(Write("long.bin", std::vector<uint8_t>(129)), error));
  EXPECT_FALSE(HostCmos::Open(dir_ + "/none.bin", error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(HostCmos::Open(dir_, error));
}

TEST_F(HostCmosTest, LowMemoryFromImageOrDefault) {
  HostLowMemory plain;
  EXPECT_EQ(plain.Word(0x413), 640);
  EXPECT_EQ(plain.Byte(0x90000), 0);
  EXPECT_EQ(plain.Byte(0xFFFFF), 0);
  EXPECT_EQ(plain.Byte(0x100000), 0);

  std::vector<uint8_t> bytes(0x100000, 0);
  bytes[0x413] = 0x7F;  // 639 KB
  bytes[0x414] = 0x02;
  bytes[0x98000] = 0xEA;
  bytes[0xFFFFF] = 0x5A;
  std::string error;
  auto memory = HostLowMemory::Open(Write("mem.bin", bytes), error);
  ASSERT_TRUE(memory) << error;
  EXPECT_EQ(memory->Word(0x413), 639);
  EXPECT_EQ(memory->Byte(0x98000), 0xEA);
  EXPECT_EQ(memory->Byte(0xFFFFF), 0x5A);
  EXPECT_EQ(memory->Byte(0x100000), 0);
  // A block read ends at the first megabyte as the byte reads do.
  uint8_t block[4] = {1, 1, 1, 1};
  memory->Copy(0xFFFFE, block, sizeof block);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 4), (std::vector<uint8_t>{0, 0x5A, 0, 0}));
  memory->Copy(0x97FFF, block, 2);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[1], 0xEA);
  // A view is the bytes in place, within the first megabyte only.
  const uint8_t* view = memory->View(0x97FFF, 2);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[1], 0xEA);
  EXPECT_EQ(memory->View(0xFFFFF, 1)[0], 0x5A);
  EXPECT_EQ(memory->View(0xFFFFF, 2), nullptr);
  EXPECT_EQ(memory->View(0x100001, 0), nullptr);
  EXPECT_FALSE(HostLowMemory::Open(dir_ + "/none.bin", error));
  EXPECT_NE(error.find("cannot open memory image"), std::string::npos);
}

TEST_F(HostCmosTest, LowMemoryNotOneMegabyteIsRefused) {
  // A short image would read as a machine of 0 KB and switch the memory
  // checks off; a longer one is no image of the first megabyte either.
  for (size_t size : {size_t{0}, size_t{100}, size_t{0x413}, size_t{0xFFFFF}, size_t{0x100001}}) {
    // 0x413 bytes end just before the memory size word, and 0xFFFFF and 0x100001 miss the required
    // size by one on each side.
    SCOPED_TRACE(size);
    std::string path = Write("mem.bin", std::vector<uint8_t>(size, 0x11));
    std::string error;
    EXPECT_FALSE(HostLowMemory::Open(path, error));
    EXPECT_EQ(error, "memory image " + path + " holds " + std::to_string(size) +
                         " bytes; it must hold exactly 1048576");
  }
}

}  // namespace
}  // namespace pc
