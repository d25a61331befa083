#include "platform/self_digest.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pc {
namespace {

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
  EXPECT_EQ(HashText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(HashText("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnop"
                     "jklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
}

TEST(Sha256Test, MillionAsInUnevenPieces) {
  std::string a(1000000, 'a');
  Sha256 h;
  size_t pos = 0, piece = 1;
  while (pos < a.size()) {
    size_t n = std::min(piece, a.size() - pos);
    h.Update(reinterpret_cast<const uint8_t*>(a.data()) + pos, n);
    pos += n;
    piece = piece * 3 % 977 + 1;  // pieces of every size, across block borders
  }
  EXPECT_EQ(Hex(h.Final()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

class SelfDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/self_digest_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file shaped like an executable: bytes, the marked region, bytes.
  std::string MakeProgram(bool withRegion) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
    if (withRegion) {
      auto marker = DigestMarker();
      bytes.insert(bytes.end(), marker.begin(), marker.end());
      bytes.insert(bytes.end(), kDigestFieldSize, 0);
    }
    for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<uint8_t>(i * 13));
    std::string path = dir_ + "/program";
    WriteBytes(path, bytes);
    return path;
  }
  static void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  static std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(SelfDigestTest, PatchedFileIsIntactAndAnyChangeIsSeen) {
  std::string path = MakeProgram(true);
  EXPECT_FALSE(FileIntact(path)) << "an unpatched file must not pass";

  std::string error;
  ASSERT_TRUE(PatchFileDigest(path, error)) << error;
  EXPECT_TRUE(FileIntact(path));

  // The field holds the SHA-256 of the file with the field zeroed.
  std::vector<uint8_t> bytes = ReadBytes(path);
  std::vector<size_t> fields = FindDigestFields(bytes);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0], 5000 + kDigestMarkerSize);
  std::vector<uint8_t> zeroed = bytes;
  std::fill_n(zeroed.begin() + static_cast<long>(fields[0]), kDigestFieldSize, 0);
  Sha256Digest expected = Sha256Of(zeroed.data(), zeroed.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin() + 5016));

  for (size_t at : {size_t{0}, size_t{4999}, fields[0] + 5, bytes.size() - 1}) {
    std::vector<uint8_t> tampered = bytes;
    tampered[at] ^= 0x01;
    WriteBytes(path, tampered);
    EXPECT_FALSE(FileIntact(path)) << "byte " << at << " changed";
  }
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  WriteBytes(path, longer);
  EXPECT_FALSE(FileIntact(path)) << "a byte appended";
}

TEST_F(SelfDigestTest, FileWithoutRegionCannotBePatchedAndIsNotIntact) {
  std::string path = MakeProgram(false);
  std::string error;
  EXPECT_FALSE(PatchFileDigest(path, error));
  EXPECT_NE(error.find("no digest region"), std::string::npos) << error;
  EXPECT_FALSE(FileIntact(path));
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
    if (!std::filesystem::exists(path)) continue;
    EXPECT_TRUE(FileIntact(path)) << path;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "the executables are not built";
}

}  // namespace
}  // namespace pc
