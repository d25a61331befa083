/*
 * Checks that a descriptor wrapper has one owner at a time, and that the helpers on raw
 * descriptors move whole runs. The first test passes a memfd from holder to holder and asks the
 * kernel, through IsOpen, whether the raw number is still live. The second writes a run at an
 * offset, reads it back past its end, then provokes EBADF and ESPIPE, clearing errno first so that
 * a stale value cannot pass.
 */
#include "platform/host/files/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using pc::Fd;

// F_GETFD fails on a number that is not open, so this probes a descriptor without owning it.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(FdTest, ClosesOnceWhoeverHoldsIt) {
  int raw = -1;
  {
    Fd first(::memfd_create("fd-test", MFD_CLOEXEC));
    ASSERT_TRUE(first.ok());
    raw = first.get();
    Fd second(std::move(first));  // the new holder closes it, the old one not
    EXPECT_FALSE(first.ok());
    EXPECT_EQ(second.get(), raw);
    Fd third;
    third = std::move(second);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw));

  Fd replaced(::memfd_create("fd-test", MFD_CLOEXEC));
  const int old = replaced.get();
  // Both files are open at once here, so the kernel cannot reuse the old number and the two must
  // differ.
  replaced = Fd(::memfd_create("fd-test", MFD_CLOEXEC));  // the one it held is closed
  EXPECT_NE(replaced.get(), old);
  EXPECT_FALSE(IsOpen(old));
  EXPECT_EQ(replaced.Close(), 0);
  EXPECT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.Close(), 0);  // nothing left to close

  Fd given(::memfd_create("fd-test", MFD_CLOEXEC));
  const int kept = given.release();
  given.Reset();
  EXPECT_TRUE(IsOpen(kept));
  ::close(kept);
}

TEST(FdTest, LoopsReadAndWriteWholeRunsAndTellFailures) {
  const Fd file(::memfd_create("fd-test", MFD_CLOEXEC));
  ASSERT_TRUE(file.ok());
  std::vector<uint8_t> data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  uint64_t done = 0;
  ASSERT_TRUE(pc::WriteFullyAt(file.get(), data.data(), data.size(), 1000, done));
  EXPECT_EQ(done, data.size());

  std::vector<uint8_t> back(data.size() + 5000, 0xAA);
  // Up to the end of the file only: the bytes there, no more.
  EXPECT_EQ(pc::ReadFullyAt(file.get(), back.data(), back.size(), 1000), 300000);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  EXPECT_EQ(back[300000], 0xAA);
  EXPECT_EQ(pc::ReadFullyAt(file.get(), back.data(), 10, 400000), 0);
  // The data starts at 1000, so four bytes from 999 are one byte of hole, then data[0] to data[2].
  EXPECT_EQ(pc::ReadOnceAt(file.get(), back.data(), 4, 999), 4);
  EXPECT_EQ(back[0], 0);  // the hole before the data reads as zeros
  EXPECT_EQ(back[1], data[0]);

  const Fd readOnly(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(readOnly.ok());
  errno = 0;
  EXPECT_FALSE(pc::WriteFullyAt(readOnly.get(), data.data(), 10, 0, done));
  EXPECT_EQ(errno, EBADF);
  // The count still held 300000 from the first write, so zero shows that the failed call set it.
  EXPECT_EQ(done, 0u);
  errno = 0;
  EXPECT_FALSE(pc::WriteFully(readOnly.get(), data.data(), 10));
  EXPECT_EQ(errno, EBADF);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const Fd reader(pipeEnds[0]), writer(pipeEnds[1]);
  errno = 0;
  EXPECT_EQ(pc::ReadFullyAt(reader.get(), back.data(), 10, 0), -1);  // no offsets in a pipe
  EXPECT_EQ(errno, ESPIPE);
  EXPECT_TRUE(pc::WriteFully(writer.get(), "text", 4));
  EXPECT_EQ(::read(reader.get(), back.data(), 10), 4);
}

}  // namespace
