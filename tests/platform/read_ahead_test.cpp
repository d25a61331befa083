#include "platform/image/read_ahead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using pc::ReadAheadLength;
using pc::ReadWindow;

TEST(ReadAheadTest, LengthsGrowAsEachReaderReadsOn) {
  struct Case {
    const char* what;
    uint64_t first;
    int patience;
    uint64_t limit;
    std::vector<bool> runsOn;  // each read: does it run on from the last one?
    std::vector<uint64_t> lengths;
  };
  const Case cases[] = {
      // The image layer, in tracks: one track until two misses in a row ran on.
      {"tracks", 1, 2, 8, {false, true, true, true, true, true}, {1, 1, 2, 4, 8, 8}},
      {"tracks after a jump", 1, 2, 8, {true, true, true, false, true, true}, {1, 2, 4, 1, 1, 2}},
      // A host file, in KB: twice as long with every block that follows.
      {"blocks", 16, 1, 128, {false, true, true, true, true}, {16, 32, 64, 128, 128}},
  };
  for (const Case& c : cases) {
    ReadAheadLength length(c.first, c.patience);
    std::vector<uint64_t> got;
    for (bool on : c.runsOn) got.push_back(length.Next(on, c.limit));
    EXPECT_EQ(got, c.lengths) << c.what;
  }
  // A failed long read: the next is short, and the run still counts.
  ReadAheadLength tracks(1, 2);
  tracks.Next(false, 8);
  tracks.Next(true, 8);
  EXPECT_EQ(tracks.Next(true, 8), 2u);
  tracks.Shorten();
  EXPECT_EQ(tracks.Next(true, 8), 2u);
  // A file read through from its start begins at the limit.
  ReadAheadLength blocks(16, 1);
  EXPECT_EQ(blocks.Restart(128), 128u);
  EXPECT_EQ(blocks.Next(true, 128), 128u);
  EXPECT_EQ(blocks.Next(false, 128), 16u);
}

TEST(ReadAheadTest, WindowServesAndFollowsTheFile) {
  ReadWindow window;
  EXPECT_FALSE(window.EndsAt(0));  // nothing read yet: no read runs on from it
  ASSERT_TRUE(window.Reserve(10000));
  EXPECT_EQ(window.Capacity(), 10000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(window.Buffer()) % ReadWindow::kPageBytes, 0u);
  for (int i = 0; i < 100; ++i) window.Buffer()[i] = static_cast<uint8_t>(i);
  window.Filled(4096, 100);  // the file's bytes [4096, 4196)
  EXPECT_TRUE(window.Holds(4096));
  EXPECT_FALSE(window.Holds(4196));
  EXPECT_TRUE(window.HoldsAll(4100, 96));
  EXPECT_FALSE(window.HoldsAll(4100, 97));
  EXPECT_TRUE(window.EndsAt(4196));
  uint8_t out[50] = {};
  EXPECT_EQ(window.CopyOut(4190, out, sizeof out), 6u);  // up to the window's end
  EXPECT_EQ(out[0], 94);
  EXPECT_EQ(out[5], 99);
  // A write across the window's start changes the bytes it holds, only.
  const uint8_t written[8] = {200, 201, 202, 203, 204, 205, 206, 207};
  window.CopyIn(4092, written, sizeof written);
  EXPECT_EQ(*window.At(4096), 204);
  EXPECT_EQ(*window.At(4099), 207);
  EXPECT_EQ(*window.At(4100), 4);
  window.CopyIn(4196, written, sizeof written);  // past it: nothing
  EXPECT_EQ(*window.At(4195), 99);
  window.Clear();
  EXPECT_FALSE(window.Holds(4096));
  EXPECT_FALSE(window.EndsAt(4196));
}

}  // namespace
