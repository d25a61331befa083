// The digest each executable carries of its own program.
//
// The executable holds one marked region: a 16-byte marker followed by a
// 32-byte field. After linking, the patcher computes the digest of what the
// program is made of, with that field zeroed, and writes the result into the
// field. At start the program repeats the computation on its own file and
// compares. A file whose field is still zero (a build that skipped the patch
// step), or in which any byte of its code or data changed, does not match.
// The digest is SHA-256 in four streams (Sha256x4): as strong as SHA-256,
// and quicker with the CPU's SHA instructions, which run the streams side by
// side.
//
// What is made of the program is what the system loads of the ELF file: the
// ELF header (without the place and size of the section header table), the
// program header table, and the file contents of every loadable segment, in
// the order of the program headers. Symbols, debugging information, comments
// and the section headers are left out, so strip, objcopy --only-keep-debug
// and the packaging tools that run them keep a program that passes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/host/sha256.h"

namespace pc {

constexpr size_t kDigestMarkerSize = 16;
constexpr size_t kDigestFieldSize = 32;

// The marker bytes of the region compiled into this program.
std::array<uint8_t, kDigestMarkerSize> DigestMarker();

// A part of a file: offset and size.
struct FileRange {
  size_t offset = 0;
  size_t size = 0;
};

// The ranges of an ELF file of this machine's class and byte order that the
// digest covers: the ELF header, the program header table, the contents of
// each loadable segment. False when the bytes are no such file or a header
// points outside them.
bool LoadedRanges(std::span<const uint8_t> bytes, std::vector<FileRange>& ranges);

// Offsets of the digest fields (the bytes after each marker) inside the
// ranges. A program holds exactly one.
std::vector<size_t> FindDigestFields(std::span<const uint8_t> bytes,
                                     const std::vector<FileRange>& ranges);

// Sha256x4 of the ranges, in order, with the digest fields and the ELF
// header's section-table fields taken as zero.
Sha256Digest LoadedDigest(std::span<const uint8_t> bytes, const std::vector<FileRange>& ranges,
                          const std::vector<size_t>& fields);

// Writes the digest into the file's field. False with a reason when the
// file cannot be read or written, is no ELF file of this machine, or holds
// no marked region or more than one in its loadable segments.
bool PatchFileDigest(const std::string& path, std::string& error);

// True when the file holds one marked region whose field carries the
// digest of its loaded parts.
bool FileIntact(const std::string& path);

// FileIntact of the running program's own file (/proc/self/exe), whose
// field is the one the program's own region is loaded from: no search.
bool ProgramFileIntact();

}  // namespace pc
