#include "platform/disk/disk_image.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/testing/memory_image.h"

namespace pc {
namespace {

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

TEST(DiskImage, ViewsHandOutTheCachedBytesAndFollowWrites) {
  const std::vector<uint8_t> bytes = Counting(3 << 20);
  auto image = MemoryDiskImage(bytes);
  image->SetTrackBytes(17 * 512);
  // A view anywhere, also one across a track border, shows the image's bytes.
  for (uint64_t offset : {uint64_t{0}, uint64_t{17 * 512 - 100}, uint64_t{2 << 20}}) {
    const uint8_t* v = image->View(offset, 4096);
    ASSERT_NE(v, nullptr) << offset;
    EXPECT_TRUE(std::equal(v, v + 4096, bytes.begin() + static_cast<long>(offset))) << offset;
  }
  // A write shows in the next view of the same place.
  const std::vector<uint8_t> patch(512, 0xA5);
  ASSERT_EQ(image->Write(2 << 20, patch.data(), patch.size()), ImageResult::kOk);
  const uint8_t* v = image->View(2 << 20, 512);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(std::equal(patch.begin(), patch.end(), v));
  // Nothing past the end; nothing larger than the cache at once (Read serves that).
  EXPECT_EQ(image->View(bytes.size() - 10, 11), nullptr);
  EXPECT_EQ(image->View(0, 2 << 20), nullptr);
  std::vector<uint8_t> all(bytes.size());
  ASSERT_EQ(image->Read(0, all.data(), all.size()), ImageResult::kOk);
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + (2 << 20), bytes.begin()));
  EXPECT_EQ(image->Read(bytes.size() - 10, all.data(), 11), ImageResult::kOutOfRange);
}

TEST(DiskImage, ReadOnlyImageRefusesWritesAndKeepsItsBytes) {
  const std::vector<uint8_t> bytes = Counting(64 * 512);
  auto image = MemoryDiskImage(bytes, true);
  const std::vector<uint8_t> patch(512, 0);
  EXPECT_EQ(image->Write(512, patch.data(), patch.size()), ImageResult::kWriteProtected);
  EXPECT_EQ(image->Write(64 * 512, patch.data(), patch.size()), ImageResult::kOutOfRange);
  std::vector<uint8_t> back(512);
  ASSERT_EQ(image->Read(512, back.data(), back.size()), ImageResult::kOk);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + 512));
}

}  // namespace
}  // namespace pc
