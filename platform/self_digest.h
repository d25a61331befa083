// The digest each executable carries of its own file.
//
// The executable holds one marked region: a 16-byte marker followed by a
// 32-byte field. After linking, the patcher computes the SHA-256 of the
// whole file with that field zeroed and writes the result into the field.
// At start the program repeats the computation on its own file and compares.
// A file whose field is still zero (a build that skipped the patch step), or
// in which any byte changed, does not match.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental SHA-256 (FIPS 180-4).
class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t size);
  Sha256Digest Final();

 private:
  void Block(const uint8_t* block);
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingSize_ = 0;
  uint64_t totalBytes_ = 0;
};

Sha256Digest Sha256Of(const uint8_t* data, size_t size);

constexpr size_t kDigestMarkerSize = 16;
constexpr size_t kDigestFieldSize = 32;

// The marker bytes of the region compiled into this program.
std::array<uint8_t, kDigestMarkerSize> DigestMarker();

// Offsets of the digest fields (the bytes after each marker) in a file's
// bytes. Normally exactly one.
std::vector<size_t> FindDigestFields(const std::vector<uint8_t>& bytes);

// SHA-256 of the bytes with every digest field taken as zero.
Sha256Digest DigestWithFieldsZeroed(const std::vector<uint8_t>& bytes,
                                    const std::vector<size_t>& fields);

// Writes the digest into the file's fields. False with a reason when the
// file cannot be read or written or holds no marked region.
bool PatchFileDigest(const std::string& path, std::string& error);

// True when the file holds a marked region whose fields all carry the
// digest of the file.
bool FileIntact(const std::string& path);

// FileIntact of the running program's own file (/proc/self/exe).
bool ProgramFileIntact();

}  // namespace pc
