// The words of an nbdkit command line for NBD servers that fail on purpose,
// shared by the tests of the image layer and the end-to-end tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace nbdkit_words {

// nbdkit's eval plugin over the raw image file: reads and writes reach it,
// flushes succeed, except that the one operation named ("pwrite", "flush")
// fails with the error given ("EIO", "EPERM").
inline std::string FailingOperation(const std::string& raw, const std::string& operation,
                                    const std::string& error) {
  const std::string dd =
      "dd status=none conv=notrunc iflag=skip_bytes,count_bytes "
      "oflag=seek_bytes ";
  std::vector<std::pair<std::string, std::string>> scripts = {
      {"get_size", "stat -c %s " + raw},
      {"pread", dd + "if=" + raw + " skip=$4 count=$3"},
      {"pwrite", dd + "of=" + raw + " seek=$4"},
      {"can_write", "exit 0"},
      {"can_flush", "exit 0"},
      {"flush", "exit 0"}};
  std::string words = "eval";
  for (auto& [name, script] : scripts) {
    if (name == operation) script = "echo " + error + " refused >&2; exit 1";
    words += " " + name + "='" + script + "'";
  }
  return words;
}

}  // namespace nbdkit_words
