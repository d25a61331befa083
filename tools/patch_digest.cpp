// Writes each executable's own digest into it after linking: the SHA-256 of
// its loaded parts (headers and loadable segments) with the digest field
// zeroed goes into that field, which the program checks against its file at
// start.
#include <cstdio>
#include <string>

#include "platform/host/self_digest.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: patch_digest EXECUTABLE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    std::string error;
    if (!pc::PatchFileDigest(argv[i], error)) {
      std::fprintf(stderr, "patch_digest: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
