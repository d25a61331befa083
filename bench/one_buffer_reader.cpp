// The floor of reading large files whole: every path given (arguments, as
// xargs passes them) read in order through one reused 1 MiB buffer, with a
// trivial fold of the bytes so that the reads cannot be skipped.
//
//   xargs -0 bench_one_buffer_reader < list
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  std::vector<uint64_t> buffer(1 << 17);
  uint64_t fold = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size() * sizeof(uint64_t));
      if (n < 0) return 1;
      if (n == 0) break;
      for (size_t k = 0; k < static_cast<size_t>(n) / sizeof(uint64_t); ++k) fold += buffer[k];
    }
    ::close(fd);
  }
  std::printf("%llu\n", static_cast<unsigned long long>(fold));
  return 0;
}
