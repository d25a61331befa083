// The DES cipher: published test vectors, both forms against each other and
// against OpenSSL's DES, and the bit conversions.
#include "verifier/des.h"

#include <gtest/gtest.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstring>
#include <random>

#include "tests/verifier/des_reference.h"

namespace verifier {
namespace {

BitBlock BytesToBits(const uint8_t bytes[8]) {
  BitBlock block{};
  for (int i = 1; i <= 8; ++i) ByteToBits(bytes[i - 1], block, 8 * i);
  return block;
}

void WordToBytes(uint64_t word, uint8_t bytes[8]) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (56 - 8 * i));
}

uint64_t BytesToWord(const uint8_t bytes[8]) {
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = (word << 8) | bytes[i];
  return word;
}

// The bit-per-byte form, from bytes to bytes.
uint64_t EncryptBitwise(uint64_t key, uint64_t plain) {
  uint8_t bytes[8];
  WordToBytes(plain, bytes);
  BitBlock block = BytesToBits(bytes);
  WordToBytes(key, bytes);
  BitBlock keyBlock = BytesToBits(bytes);
  BitBlock out{};
  DesCryptBlock(block, keyBlock, out);
  BitsToBytes(bytes, out);
  return BytesToWord(bytes);
}

uint64_t EncryptPacked(uint64_t key, uint64_t plain) {
  return DesEncryptWord(DesScheduleKey(key), plain);
}

uint64_t EncryptOpenSsl(uint64_t key, uint64_t plain) {
  DES_cblock keyBytes, in, out;
  WordToBytes(key, keyBytes);
  WordToBytes(plain, in);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&keyBytes, &schedule);
  DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
  return BytesToWord(out);
}

struct Vector {
  uint64_t key, plain, cipher;
};

// Worked examples and validation vectors published for the standard.
const Vector kPublished[] = {
    {0x133457799BBCDFF1, 0x0123456789ABCDEF, 0x85E813540F0AB405},
    {0x0123456789ABCDEF, 0x4E6F772069732074, 0x3FA40E8A984D4815},  // "Now is t"
    {0x0101010101010101, 0x95F8A5E5DD31D900, 0x8000000000000000},
    {0x0101010101010101, 0xDD7F121CA5015619, 0x4000000000000000},
    {0x0101010101010101, 0x2E8653104F3834EA, 0x2000000000000000},
    {0x8001010101010101, 0x0000000000000000, 0x95A8D72813DAA94D},
    {0x4001010101010101, 0x0000000000000000, 0x0EEC1487DD8C26D5},
    {0x1046913489980131, 0x0000000000000000, 0x88D55E54F54C97B4},
    {0x7CA110454A1A6E57, 0x01A1D6D039776742, 0x690F5B0D9A26939B},
};

TEST(Des, PublishedVectorsInBothForms) {
  for (const Vector& v : kPublished) {
    EXPECT_EQ(EncryptBitwise(v.key, v.plain), v.cipher) << std::hex << v.key;
    EXPECT_EQ(EncryptPacked(v.key, v.plain), v.cipher) << std::hex << v.key;
  }
}

// The first round of the worked example, step by step.
TEST(Des, NamedStepsOfTheWorkedExample) {
  BitBlock block = WordToBits(0x0123456789ABCDEFu);
  DesPermute(block, kInitialPermutation, 64);
  EXPECT_EQ(BitsToWord(block), 0xCC00CCFFF0AAF0AAu);  // L0 R0

  BitBlock key = WordToBits(0x133457799BBCDFF1u);
  DesPermute(key, kPermutedChoice1, 56);
  // The 56-bit key block C0 D0 = F0CCAAF 556678F, bits 57..64 left as they were.
  EXPECT_EQ(BitsToWord(key) >> 8, 0xF0CCAAF556678Fu);

  BitBlock right{};  // the right half R0 in bits 1..32
  for (int i = 0; i < 32; ++i) right[i] = block[32 + i];
  BitBlock f{};
  DesRoundFunction(1, key, right, f);
  EXPECT_EQ(BitsToWord(f) >> 32, 0x234AA9BBu);  // f(R0, K1)
  // The key block moved on by the first round's one place: C1 D1.
  EXPECT_EQ(BitsToWord(key) >> 8, 0xE19955FAACCF1Eu);
}

TEST(Des, RandomKeysAndBlocksAgreeWithOpenSsl) {
  std::mt19937_64 random(20261223);
  for (int i = 0; i < 20000; ++i) {
    uint64_t key = random(), plain = random();
    ASSERT_EQ(EncryptPacked(key, plain), EncryptOpenSsl(key, plain))
        << std::hex << key << " " << plain;
    if (i < 300) {
      ASSERT_EQ(EncryptBitwise(key, plain), EncryptOpenSsl(key, plain))
          << std::hex << key << " " << plain;
    }
  }
}

TEST(Des, ParityBitsOfTheKeyDoNotMatter) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 200; ++i) {
    uint64_t key = random(), plain = random();
    uint64_t flipped = key ^ (random() & 0x0101010101010101);
    EXPECT_EQ(EncryptPacked(key, plain), EncryptPacked(flipped, plain));
  }
  EXPECT_EQ(EncryptBitwise(0x133457799BBCDFF1 ^ 0x0100000000000001, 0x0123456789ABCDEF),
            0x85E813540F0AB405u);
}

TEST(Des, ChainedEncryptionMatchesOpenSslCbc) {
  // The fingerprint chains each block to the previous ciphertext, as CBC does.
  std::mt19937_64 random(99);
  uint64_t key = random(), iv = random();
  DesKeySchedule schedule = DesScheduleKey(key);
  uint8_t data[8 * 64];
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  uint8_t expected[sizeof data];
  DES_cblock keyBytes, ivBytes;
  WordToBytes(key, keyBytes);
  WordToBytes(iv, ivBytes);
  DES_key_schedule ks;
  DES_set_key_unchecked(&keyBytes, &ks);
  DES_ncbc_encrypt(data, expected, sizeof data, &ks, &ivBytes, DES_ENCRYPT);
  uint64_t chain = iv;
  for (size_t i = 0; i < sizeof data; i += 8) {
    chain = DesEncryptWord(schedule, BytesToWord(data + i) ^ chain);
    ASSERT_EQ(chain, BytesToWord(expected + i)) << i;
  }
}

TEST(Des, InternalFormChainsWithoutThePermutations) {
  std::mt19937_64 random(123);
  DesKeySchedule schedule = DesScheduleKey(random());
  uint64_t chain = random(), internal = DesToInternal(chain);
  for (int i = 0; i < 1000; ++i) {
    uint64_t data = random();
    EXPECT_EQ(DesFromInternal(DesToInternal(data)), data);
    EXPECT_EQ(DesFromInternal(DesRounds(schedule, DesToInternal(data))),
              DesEncryptWord(schedule, data));
    chain = DesEncryptWord(schedule, data ^ chain);
    internal = DesRounds(schedule, DesToInternal(data) ^ internal);
    ASSERT_EQ(DesToInternal(chain), internal) << i;
  }
}

TEST(Des, NibbleTextUsesTheLowFourBitsOfEachCharacter) {
  BitBlock block = NibbleTextToBits("0123456789ABCDEFXYZ");
  uint8_t bytes[8];
  BitsToBytes(bytes, block);
  const uint8_t expected[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0x12, 0x34, 0x56};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 8));
  // A and Q share their low four bits; only the first 16 characters count.
  EXPECT_EQ(NibbleTextToBits("AAAAAAAAAAAAAAAA"), NibbleTextToBits("QQQQQQQQQQQQQQQQ"));
  EXPECT_EQ(NibbleTextToBits("ABCDEFGHIJKLMNOP1"), NibbleTextToBits("ABCDEFGHIJKLMNOP2"));
  BitBlock chain{};
  DesResetChain("QQQQQQQQQQQQQQQQ", chain);
  EXPECT_EQ(chain, NibbleTextToBits("AAAAAAAAAAAAAAAA"));
}

TEST(Des, BitConversionsKeepTheStandardsBitOrder) {
  BitBlock block{};
  ByteToBits(0x80, block, 8);
  ByteToBits(0x01, block, 64);
  EXPECT_EQ(block[0], 1);   // bit 1: most significant bit of byte 1
  EXPECT_EQ(block[63], 1);  // bit 64: least significant bit of byte 8
  for (int i = 1; i < 63; ++i) EXPECT_EQ(block[i], 0) << i;
  ByteToBits(0x1A5, block, 16);  // only the low 8 bits count
  uint8_t bytes[8];
  BitsToBytes(bytes, block);
  EXPECT_EQ(bytes[0], 0x80);
  EXPECT_EQ(bytes[1], 0xA5);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(BitsToWord(block), 0x80A5000000000001u);
  EXPECT_EQ(WordToBits(0x80A5000000000001u), block);
}

TEST(Des, XorBitsWorksInPlace) {
  BitBlock a = WordToBits(0xF0F0F0F0F0F0F0F0u), b = WordToBits(0xFF00FF00FF00FF00u);
  XorBits(a, b, a);
  EXPECT_EQ(BitsToWord(a), 0x0FF00FF00FF00FF0u);
  XorBits(a, b, b);
  EXPECT_EQ(BitsToWord(b), 0xF0F0F0F0F0F0F0F0u);
}

TEST(Des, PermuteAndRotateKey) {
  BitBlock block = WordToBits(0x8000000000000001u);
  DesPermute(block, kExchangeHalves, 64);
  EXPECT_EQ(BitsToWord(block), 0x0000000180000000u);
  // Fewer entries leave the bits past n as they were.
  BitBlock partial = WordToBits(0x00000000FFFFFFFFu);
  DesPermute(partial, kExchangeHalves, 32);
  EXPECT_EQ(BitsToWord(partial), 0xFFFFFFFFFFFFFFFFu);

  BitBlock key{};
  key[0] = 1;   // bit 1 wraps to bit 28
  key[28] = 1;  // bit 29 wraps to bit 56
  key[5] = 1;   // bit 6 moves to bit 5
  DesRotateKey(key);
  for (int i = 0; i < 64; ++i) {
    bool set = i == 27 || i == 55 || i == 4;
    EXPECT_EQ(key[i], set ? 1 : 0) << i + 1;
  }
  // The shifts of the sixteen rounds add up to a full turn of 28 places.
  BitBlock start = WordToBits(0x123456789ABCDEF0u);
  BitBlock k = start;
  for (int r = 0; r < 16; ++r) {
    for (int t = 0; t < kLeftShifts[r]; ++t) DesRotateKey(k);
  }
  EXPECT_EQ(k, start);
}

TEST(Des, DesInitSetsKeyBlockChainAndRoundKeys) {
  DesState des;
  BitBlock chain{};
  DesInit(des, "KEYWORDKEYWORDXX", chain);
  EXPECT_EQ(des.keyBlock, NibbleTextToBits("KEYWORDKEYWORDXX"));
  EXPECT_EQ(chain, des.keyBlock);
  EXPECT_EQ(des.schedule.roundKeys, DesScheduleKey(BitsToWord(des.keyBlock)).roundKeys);
}

}  // namespace
}  // namespace verifier
