/*
 * Pins the SHA-256 hashers to known digests and to one another, then checks which bytes of an ELF
 * program its stored digest guards. The expected four-stream value is built from the one-stream
 * hash, so the known digests have to hold first. The file tests start from the image laid out by
 * ElfFile::Make: Patched writes it to path_, has PatchFileDigest fill in the field and reads the
 * bytes back. A test then alters a copy, writes it over the same path and asks FileIntact for a
 * verdict. The last two tests look at real executables instead.
 */
#include "platform/host/self_digest.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace pc {
namespace {

// Gives two lower-case digits a byte, high half first, the way digests are usually printed: 0xba
// becomes 'b' (11), then 'a' (10).
std::string Hex(const Sha256Digest& d) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

std::string HashText(const std::string& text) {
  return Hex(Sha256Of(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(Sha256Test, PublishedVectors) {
  EXPECT_EQ(HashText(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HashText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in their block for the 0x80 byte and the 8-byte length (56 + 1 +
  // 8 = 65), so the padding spills into a second block.
  EXPECT_EQ(HashText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(HashText("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnop"
                     "jklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
}

TEST(Sha256Test, MillionAsInUnevenPieces) {
  std::string a(1000000, 'a');
  Sha256 h;
  // piece runs 1, 4, 13, 40, 121, 364, 116 and stays within 1 to 977. The + 1 keeps it from
  // becoming 0, which would stop pos and make the loop endless.
  size_t pos = 0, piece = 1;
  while (pos < a.size()) {
    size_t n = std::min(piece, a.size() - pos);
    h.Update(reinterpret_cast<const uint8_t*>(a.data()) + pos, n);
    pos += n;
    piece = piece * 3 % 977 + 1;  // pieces of every size, across block borders
  }
  EXPECT_EQ(Hex(h.Final()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, CpuInstructionsGiveThePortableDigest) {
  // Without the instructions the comparison below would say nothing about them, so the test
  // reports itself skipped rather than passed.
  if (!Sha256CpuInstructions()) GTEST_SKIP() << "this processor has no SHA instructions";
  std::vector<uint8_t> bytes(70000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  // Lengths round the block and padding borders, fed in one piece and in two.
  for (size_t size : {size_t{0}, size_t{55}, size_t{56}, size_t{64}, size_t{65}, size_t{119},
                      size_t{128}, size_t{4097}, bytes.size()}) {
    // With their 9 bytes of padding, 55 bytes just fill one block and 119 just fill two.
    SCOPED_TRACE(size);
    Sha256 portable(true), cpu;
    portable.Update(bytes.data(), size);
    // The split leaves a partly filled block between the calls: 128 bytes go in as 42 and 86,
    // where the second call must first complete the block with 22 bytes and then take a whole one.
    // For size 0 both calls are empty.
    cpu.Update(bytes.data(), size / 3);
    cpu.Update(bytes.data() + size / 3, size - size / 3);
    EXPECT_EQ(Hex(cpu.Final()), Hex(portable.Final()));
  }
}

// The four streams by their definition: block i of the message to stream
// i mod 4, the last part of a block to the stream whose turn it is, then the
// SHA-256 of the four digests.
Sha256Digest FourStreams(const std::vector<uint8_t>& message) {
  std::vector<uint8_t> streams[4];
  for (size_t at = 0; at < message.size(); at += 64) {
    const size_t n = std::min<size_t>(64, message.size() - at);
    // At offset 320 this is block 5, which goes to stream 1. A message of 257 bytes gives stream 0
    // its first block and the single last byte, 65 in all, and the other streams 64 each.
    streams[at / 64 % 4].insert(streams[at / 64 % 4].end(), message.begin() + at,
                                message.begin() + at + n);
  }
  // The digests are joined in stream order, 4 * 32 = 128 bytes. A stream that got no data still
  // adds the digest of an empty message, so the length is the same for every message.
  std::vector<uint8_t> digests;
  for (const std::vector<uint8_t>& stream : streams) {
    const Sha256Digest d = Sha256Of(stream.data(), stream.size());
    digests.insert(digests.end(), d.begin(), d.end());
  }
  return Sha256Of(digests.data(), digests.size());
}

TEST(Sha256Test, FourStreamsAsDefinedInEveryWay) {
  std::vector<uint8_t> bytes(70000);
  // Kept to its low byte, i * 131 alone repeats every 256 bytes, exactly one group of four blocks,
  // and each stream would see the same block over and over. Adding i >> 9 changes the pattern
  // every 512 bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  // Lengths round the borders of a block, of a group of four and of the
  // padding, fed in one piece and in uneven pieces.
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{55}, size_t{64}, size_t{120}, size_t{192}, size_t{255},
        size_t{256}, size_t{257}, size_t{311}, size_t{4097}, bytes.size()}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> message(bytes.begin(), bytes.begin() + size);
    const std::string expected = Hex(FourStreams(message));
    for (bool portable : {true, false}) {
      Sha256x4 whole(portable), pieces(portable);
      whole.Update(message.data(), size);
      EXPECT_EQ(Hex(whole.Final()), expected) << "portable " << portable;
      // For size 0 this loop does not run, so pieces is finished without any Update while whole
      // had an empty one; both must give the same digest.
      for (size_t pos = 0, piece = 1; pos < size; piece = piece * 5 % 331 + 1) {
        const size_t n = std::min(piece, size - pos);
        pieces.Update(message.data() + pos, n);
        pos += n;
      }
      EXPECT_EQ(Hex(pieces.Final()), expected) << "portable " << portable;
    }
  }
}

// A small ELF executable laid out as a linker and strip leave one: the ELF
// header and the program headers at the start of the first loadable segment,
// which also holds the marked region; a second loadable segment; then bytes
// no segment loads (symbols, debugging information) and the section headers.
struct ElfFile {
  static constexpr size_t kFirstLoadEnd = 0x1000;
  static constexpr size_t kSecondLoad = 0x1000;
  static constexpr size_t kSecondLoadEnd = 0x1800;
  // The gap from 0x1800 up to here belongs to no segment, which gives the tests unloaded bytes
  // that are not section headers either.
  static constexpr size_t kSectionTable = 0x2000;
  static constexpr size_t kEnd = 0x2400;
  static constexpr size_t kRegionAt = 0x400;  // the marker; the field follows
  static constexpr size_t kField = kRegionAt + kDigestMarkerSize;

  static std::vector<uint8_t> Make() {
    std::vector<uint8_t> bytes(kEnd);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_entry = 0x200;
    // The three program headers of 56 bytes follow at 64 and end at 232, clear of the note at
    // 0x300 and the marker at 0x400.
    header.e_phoff = sizeof header;
    header.e_shoff = kSectionTable;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 3;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 4;
    header.e_shstrndx = 3;
    std::memcpy(bytes.data(), &header, sizeof header);
    Elf64_Phdr segments[3] = {};
    segments[0].p_type = PT_LOAD;
    // p_offset stays 0 from the initialiser, so this segment takes in the ELF header and the
    // program headers as well.
    segments[0].p_filesz = segments[0].p_memsz = kFirstLoadEnd;
    segments[1].p_type = PT_NOTE;  // inside the first segment
    segments[1].p_offset = 0x300;
    segments[1].p_filesz = 0x20;
    segments[2].p_type = PT_LOAD;
    segments[2].p_offset = kSecondLoad;
    segments[2].p_vaddr = 0x3000;
    segments[2].p_filesz = kSecondLoadEnd - kSecondLoad;
    // Only p_filesz counts for the file: a range sized by p_memsz would reach 0x2000 and cover the
    // bytes after 0x1800 that must stay free to change.
    segments[2].p_memsz = 0x1000;  // and zeros the file does not hold (.bss)
    std::memcpy(bytes.data() + sizeof header, segments, sizeof segments);
    auto marker = DigestMarker();
    std::copy(marker.begin(), marker.end(), bytes.begin() + kRegionAt);
    // A zero field is the known starting state; a test can zero it again after patching and
    // compare the whole file with a fresh image.
    std::fill_n(bytes.begin() + kField, kDigestFieldSize, 0);
    return bytes;
  }
};

class SelfDigestTest : public test_support::TempFolderTest {
 protected:
  // The crafted program, patched.
  std::vector<uint8_t> Patched() {
    test_support::WriteFile(path_, ElfFile::Make());
    std::string error;
    // An ASSERT would not compile here, because it returns without a value; after a failure the
    // test goes on with whatever the file holds.
    EXPECT_TRUE(PatchFileDigest(path_, error)) << error;
    return Contents(path_);
  }
  // Set while the fixture is constructed, before SetUp runs, so dir_ must have its value by then.
  const std::string path_ = dir_ + "/program";
};

TEST_F(SelfDigestTest, PatchedProgramIsIntactAndNotBefore) {
  test_support::WriteFile(path_, ElfFile::Make());
  EXPECT_FALSE(FileIntact(path_)) << "an unpatched file must not pass";
  std::vector<uint8_t> bytes = Patched();
  EXPECT_TRUE(FileIntact(path_));
  std::vector<FileRange> ranges;
  ASSERT_TRUE(LoadedRanges(bytes, ranges));
  // The offset found is that of the field, just past the marker, and there must be exactly one.
  EXPECT_EQ(FindDigestFields(bytes, ranges), std::vector<size_t>{ElfFile::kField});
  // Only the field changed.
  std::vector<uint8_t> unpatched = ElfFile::Make();
  std::fill_n(bytes.begin() + ElfFile::kField, kDigestFieldSize, 0);
  EXPECT_EQ(bytes, unpatched);
}

TEST_F(SelfDigestTest, AnyChangeToWhatIsLoadedIsSeen) {
  const std::vector<uint8_t> patched = Patched();
  struct Case {
    const char* what;
    size_t at;
  };
  const Case cases[] = {
      {"the ELF header's entry point", offsetof(Elf64_Ehdr, e_entry)},
      {"a program header's segment size", sizeof(Elf64_Ehdr) + offsetof(Elf64_Phdr, p_filesz)},
      {"the note inside the first segment", 0x310},
      {"the first segment before the region", ElfFile::kRegionAt - 1},
      {"the digest field", ElfFile::kField + 5},
      {"the marker", ElfFile::kRegionAt + 3},
      {"the first segment's last byte", ElfFile::kFirstLoadEnd - 1},
      {"the second segment's first byte", ElfFile::kSecondLoad},
      {"the second segment's last byte", ElfFile::kSecondLoadEnd - 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> tampered = patched;
    // One flipped bit is enough: the entry point goes from 0x200 to 0x201. Each case starts from a
    // fresh copy, so no earlier change can cause the refusal.
    tampered[c.at] ^= 0x01;
    test_support::WriteFile(path_, tampered);
    EXPECT_FALSE(FileIntact(path_)) << c.what << " changed";
  }
}

TEST_F(SelfDigestTest, WhatStrippingChangesIsNotLookedAt) {
  const std::vector<uint8_t> patched = Patched();
  struct Case {
    const char* what;
    size_t at;
  };
  const Case cases[] = {
      {"the section table's place", offsetof(Elf64_Ehdr, e_shoff)},
      {"the section header size", offsetof(Elf64_Ehdr, e_shentsize)},
      {"the section count", offsetof(Elf64_Ehdr, e_shnum) + 1},
      {"the section name table index", offsetof(Elf64_Ehdr, e_shstrndx)},
      {"bytes between the segments and the section table", ElfFile::kSecondLoadEnd + 10},
      {"the section table", ElfFile::kSectionTable + 20},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> changed = patched;
    // The first four cases lie in the ELF header, inside the first segment, so the digest has to
    // pass over those fields although their bytes are loaded.
    changed[c.at] ^= 0x5A;
    test_support::WriteFile(path_, changed);
    EXPECT_TRUE(FileIntact(path_)) << c.what << " changed";
  }
  // e_shoff still says 0x2000, now past the end of the file, and that must not matter.
  std::vector<uint8_t> cut(patched.begin(), patched.begin() + ElfFile::kSecondLoadEnd);
  test_support::WriteFile(path_, cut);
  EXPECT_TRUE(FileIntact(path_)) << "everything after the segments removed";
  std::vector<uint8_t> longer = patched;
  longer.insert(longer.end(), 100, 0xEE);
  test_support::WriteFile(path_, longer);
  EXPECT_TRUE(FileIntact(path_)) << "a section appended";
  std::vector<uint8_t> tooShort(patched.begin(), patched.begin() + ElfFile::kSecondLoadEnd - 1);
  test_support::WriteFile(path_, tooShort);
  EXPECT_FALSE(FileIntact(path_)) << "a segment's last byte missing";
}

TEST_F(SelfDigestTest, FilesThatAreNoProgramOrHoldNoRegion) {
  std::vector<uint8_t> noRegion = ElfFile::Make();
  noRegion[ElfFile::kRegionAt] ^= 0xFF;
  std::vector<uint8_t> regionOutsideSegments = ElfFile::Make();
  auto marker = DigestMarker();
  std::copy(marker.begin(), marker.end(), regionOutsideSegments.begin() + ElfFile::kSectionTable);
  // The original marker is broken too; otherwise the file would still hold a valid region in a
  // segment.
  regionOutsideSegments[ElfFile::kRegionAt] ^= 0xFF;
  std::vector<uint8_t> twoRegions = ElfFile::Make();
  // Both markers are now in loaded segments, so it is ambiguous which field should take the
  // digest, and patching must refuse.
  std::copy(marker.begin(), marker.end(), twoRegions.begin() + ElfFile::kSecondLoad);
  std::vector<uint8_t> notElf = ElfFile::Make();
  notElf[1] = 'X';
  std::vector<uint8_t> otherByteOrder = ElfFile::Make();
  otherByteOrder[EI_DATA] = ELFDATA2MSB;
  std::vector<uint8_t> segmentPastEnd = ElfFile::Make();
  segmentPastEnd.resize(ElfFile::kSecondLoadEnd - 1);
  std::vector<uint8_t> headersPastEnd = ElfFile::Make();
  // 255 headers of 56 bytes from offset 64 would end at 14344, beyond the file's 0x2400 (9216)
  // bytes.
  headersPastEnd[offsetof(Elf64_Ehdr, e_phnum)] = 0xFF;
  std::vector<uint8_t> noHeaders = ElfFile::Make();
  noHeaders[offsetof(Elf64_Ehdr, e_phnum)] = 0;
  std::vector<uint8_t> headerOnly = ElfFile::Make();
  // The magic is intact, but 40 bytes are fewer than the 64 of an ELF header.
  headerOnly.resize(40);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"no marker", &noRegion, "no digest region"},
      {"a marker outside the segments", &regionOutsideSegments, "no digest region"},
      {"a second marker", &twoRegions, "more than one digest region"},
      {"no ELF magic", &notElf, "no ELF executable"},
      {"the other byte order", &otherByteOrder, "no ELF executable"},
      {"a segment past the end", &segmentPastEnd, "no ELF executable"},
      {"program headers past the end", &headersPastEnd, "no ELF executable"},
      {"no program headers", &noHeaders, "no ELF executable"},
      {"a cut ELF header", &headerOnly, "no ELF executable"},
  };
  for (const Case& c : cases) {
    test_support::WriteFile(path_, *c.bytes);
    std::string error;
    EXPECT_FALSE(PatchFileDigest(path_, error)) << c.what;
    // reason needs to be only a part of the message, so the wording around it can change freely.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    EXPECT_FALSE(FileIntact(path_)) << c.what;
  }
  std::string error;
  EXPECT_FALSE(FileIntact(dir_ + "/missing"));
  EXPECT_FALSE(PatchFileDigest(dir_ + "/missing", error));
}

TEST(ProgramDigestTest, UnpatchedTestProgramDoesNotPass) {
  // This test program carries the region but nothing patched it.
  EXPECT_FALSE(ProgramFileIntact());
}

TEST(ProgramDigestTest, BuiltExecutablesCarryTheirDigest) {
  int checked = 0;
  for (const char* name : {"zendrel", "krovis"}) {
    std::string path = std::string(TEST_BINARY_DIR) + "/" + name;
    // A program that was not built is passed over; if neither exists, the test ends as skipped
    // instead of passing with nothing checked.
    if (!std::filesystem::exists(path)) continue;
    EXPECT_TRUE(FileIntact(path)) << path;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "the executables are not built";
}

}  // namespace
}  // namespace pc
