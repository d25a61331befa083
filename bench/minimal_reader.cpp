// The floor of reading many small files: for each path given (arguments, as
// xargs passes them), open, fstat, one read of the whole file into a buffer
// of its size, close: four system calls a file, nothing computed.
//
//   xargs -0 bench_minimal_reader < list
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  std::vector<char> buffer;
  unsigned long long total = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = ::open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 1;
    buffer.resize(static_cast<size_t>(st.st_size) + 1);
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return 1;
    total += static_cast<unsigned long long>(n);
    ::close(fd);
  }
  std::printf("%llu\n", total);
  return 0;
}
