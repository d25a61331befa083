// The fingerprint methods, the keyword's preparation and the fingerprint of
// a file: worked examples, sampling, the fast folds against the plain
// byte-by-byte definition, and the failure messages.
#include "verifier/fingerprint_methods.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "platform/testing/memory_machine.h"
#include "tests/verifier/fingerprint_reference.h"

namespace verifier {
namespace {

// A drive whose files fail chosen operations after they are opened.
class FaultyDrive : public pc::MemoryDrive {
 public:
  int failSize = 0;     // result of Size, 0 = works
  int failSeek = 0;     // result of Seek
  // The count starts again at each Open, because every File keeps its own reads counter. With 1,
  // the first read of a freshly opened file works, the second returns readResult, and later ones
  // work again.
  int failReadAt = -1;  // the read (0-based) that fails
  int readResult = pc::kCritReadFault;
  uint32_t shortRead = 0;  // when not 0, reads return at most this many bytes

  int Open(const std::string& path, pc::OpenMode mode,
           std::unique_ptr<pc::DriveFile>& file) override {
    std::unique_ptr<pc::DriveFile> inner;
    int result = MemoryDrive::Open(path, mode, inner);
    if (result != 0) return result;
    // The wrapper takes over the inner file and keeps a reference to this drive, so the drive has
    // to outlive the files it opened.
    file = std::make_unique<File>(*this, std::move(inner));
    return 0;
  }

 private:
  // Looks up the fault settings at each call instead of copying them at Open, so a test can change
  // them at any time. Write and Commit pass straight through.
  struct File : pc::DriveFile {
    File(FaultyDrive& d, std::unique_ptr<pc::DriveFile> f) : drive(d), inner(std::move(f)) {}
    FaultyDrive& drive;
    std::unique_ptr<pc::DriveFile> inner;
    int reads = 0;
    int Read(uint8_t* buffer, uint32_t count, uint32_t& done) override {
      // The counter moves on for a failing read too, so exactly one read per open file fails. The
      // default of -1 never matches, since the count starts at 0.
      if (reads++ == drive.failReadAt) {
        done = 0;
        return drive.readResult;
      }
      // Only the request is cut down; the result is still that of the inner read. The caller
      // therefore sees success with a small done, not an error code.
      if (drive.shortRead != 0 && count > drive.shortRead) count = drive.shortRead;
      return inner->Read(buffer, count, done);
    }
    int Write(const uint8_t* buffer, uint32_t count, uint32_t& done) override {
      return inner->Write(buffer, count, done);
    }
    int Seek(uint32_t position) override {
      return drive.failSeek != 0 ? drive.failSeek : inner->Seek(position);
    }
    int Size(uint32_t& size) override {
      return drive.failSize != 0 ? drive.failSize : inner->Size(size);
    }
    int Commit() override { return inner->Commit(); }
  };
};

// Gives each test its own machine, console and context, plus an empty drive C. Fold and FoldPieces
// call FingerprintBuffer directly, while FileValue goes through FingerprintFile, so a test can
// check one path against the other.
class FingerprintTest : public ::testing::Test {
 protected:
  FingerprintTest() {
    console.screenMode = common::ScreenMode::Standard;
    ctx.setExitCode = [this](int code) { exitCode = code; };
    // Answers that no abort is wanted and counts the questions, so tests can check how often a
    // file's run polls.
    ctx.abortPoll = [this] {
      ++abortPolls;
      return false;
    };
    driveC = mm.AddDrive('C');
  }

  // Takes the keyword by value because PrepareKeyword writes the prepared form back into its
  // argument. The step and endsOnly set here matter to FingerprintFile; Fold and FoldPieces pass
  // their own step.
  void Use(FingerprintMethod method, std::string keyword, unsigned step = 1,
           bool endsOnly = false) {
    // The method must be set before PrepareKeyword runs, since preparation depends on it: under
    // Des a keyword of 10 characters is lengthened to 16, under WholeSum it stays at 10.
    ctx.method = method;
    ctx.step = static_cast<uint16_t>(step);
    ctx.endsOnly = endsOnly;
    PrepareKeyword(ctx, keyword);
  }

  // Folds the bytes from a fresh state, in one call.
  uint32_t Fold(const std::vector<uint8_t>& bytes, unsigned step = 1) {
    // All three parts of the running state go back to their start, otherwise the result would
    // depend on whatever was folded before. The chain starts from the DES key text, not from zero.
    ctx.state.value = 0;
    ctx.state.keywordIndex = 1;
    DesResetChain(ctx.desKeyText, ctx.state.chain);
    // The copy has no bounds check, so callers must keep the data within ctx.buffer.
    std::copy(bytes.begin(), bytes.end(), ctx.buffer.begin());
    FingerprintBuffer(ctx, bytes.size(), step);
    return ctx.state.value;
  }

  // Folds the bytes from a fresh state in pieces of 8192, as a file is read.
  uint32_t FoldPieces(const std::vector<uint8_t>& data, unsigned step) {
    ctx.state.value = 0;
    ctx.state.keywordIndex = 1;
    DesResetChain(ctx.desKeyText, ctx.state.chain);
    // Value, keyword index and chain run on from piece to piece, but each call samples from offset
    // 0 again. With step 3 the last byte taken from a full piece is at 8190; the next is at 8192,
    // the start of the new piece, not at 8193.
    for (size_t at = 0; at < data.size(); at += kReadBufferSize) {
      size_t n = std::min(kReadBufferSize, data.size() - at);
      std::copy(data.begin() + at, data.begin() + at + n, ctx.buffer.begin());
      FingerprintBuffer(ctx, n, step);
    }
    return ctx.state.value;
  }

  uint32_t FileValue(const std::string& path) {
    // Only the chain is put back here. Tests compare the result with folds that start at value 0
    // and index 1, so they also check that FingerprintFile resets those two itself.
    DesResetChain(ctx.desKeyText, ctx.state.chain);
    EXPECT_TRUE(FingerprintFile(ctx, path)) << path;
    return ctx.state.value;
  }

  std::string& Out() { return mm.standardOutput.text; }

  // Members are built in the order they are declared: the machine needs mm, the console needs the
  // machine, and the context needs both. Reordering them would use objects before they exist.
  pc::MemoryMachine mm;
  pc::Machine machine = mm.machine();
  common::Console console{machine};
  FingerprintContext ctx{machine, console};
  pc::MemoryDrive* driveC;
  int exitCode = 0;
  int abortPolls = 0;
};

// The generator comes in by reference, so successive calls give different bytes, while a fixed
// seed gives the same sequence on each run.
std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

TEST_F(FingerprintTest, TwoZeroBytesUnderRotatingAndWholeSum) {
  Use(FingerprintMethod::Rotating, "ABCDEFGH");
  EXPECT_EQ(Fold({0x00}), 0x41u);                       // k(1)
  EXPECT_EQ(Fold({0x00, 0x00}), (0x41u << 1) ^ 0x42u);  // (k(1) << 1) xor k(2)
  Use(FingerprintMethod::WholeSum, "ABCDEFGH");
  EXPECT_EQ(Fold({0x00, 0x00}), 0x41u ^ 0x42u);
  // The byte is added before the keyword character is xored in. FFh xor 41h is BEh, plus 01h is
  // BFh, xor 42h is FDh.
  EXPECT_EQ(Fold({0xFF, 0x01}), ((0xFFu ^ 0x41u) + 1) ^ 0x42u);
}

// Fixed values, worked out with a separate implementation of the folds over a
// library DES: the keyword's case bit, its cycling, the sampling step, the
// doubled DES key text and the cipher's byte order all show in them.
TEST_F(FingerprintTest, KnownValuesOfAHundredBytes) {
  std::vector<uint8_t> data(100);
  // The factor 37 is odd, so the 100 bytes are all different modulo 256 and a fold that takes the
  // wrong offset meets a different byte.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  // The first keyword has 8 characters, so Des doubles it. The second has 18, so Des takes its key
  // text from the first 16 while the other methods cycle through all 18.
  const std::string shortKey = "abc1defg", longKey = "my key 12345678901";
  const struct {
    FingerprintMethod method;
    const std::string& keyword;
    unsigned step;
    uint32_t value;
  } cases[] = {
      {FingerprintMethod::Rotating, shortKey, 1, 0x000DFCE6u},
      {FingerprintMethod::Rotating, shortKey, 3, 0x007C8538u},
      {FingerprintMethod::Rotating, longKey, 1, 0x00D72AF9u},
      {FingerprintMethod::Rotating, longKey, 3, 0x00F84648u},
      {FingerprintMethod::WholeSum, shortKey, 1, 0x00003171u},
      {FingerprintMethod::WholeSum, shortKey, 3, 0x00000FCEu},
      {FingerprintMethod::WholeSum, longKey, 1, 0x000030F0u},
      {FingerprintMethod::WholeSum, longKey, 3, 0x00000FD4u},
      {FingerprintMethod::Des, shortKey, 1, 0x0013AFE8u},
      {FingerprintMethod::Des, shortKey, 3, 0x0006F0FCu},
      {FingerprintMethod::Des, longKey, 1, 0x0010F7BDu},
      {FingerprintMethod::Des, longKey, 3, 0x00064D95u},
  };
  for (const auto& c : cases) {
    Use(c.method, c.keyword);
    EXPECT_EQ(Fold(data, c.step), c.value)
        << static_cast<int>(c.method) << " " << c.keyword << " step " << c.step;
  }
}

TEST_F(FingerprintTest, RotatingStaysWithinTwentyFourBits) {
  Use(FingerprintMethod::Rotating, "ABCDEFGH");
  ctx.state.value = 0xFF800001u;  // bit 23 comes round to bit 0; bits 24..31 drop out
  ctx.state.keywordIndex = 1;
  ctx.buffer[0] = 0x00;
  FingerprintBuffer(ctx, 1, 1);
  // Shifting left gives FF000002h, the mask leaves 000002h, and the old bit 23 makes it 000003h.
  // The zero byte changes nothing, and the first keyword character brings it to 42h.
  EXPECT_EQ(ctx.state.value, 0x000003u ^ 0x41u);
  std::mt19937 random(1);
  EXPECT_EQ(Fold(RandomBytes(random, 5000)) >> 24, 0u);
}

TEST_F(FingerprintTest, KeywordCyclesAndRestartsPerEntry) {
  Use(FingerprintMethod::WholeSum, "ABCDEFGHIJ");
  std::vector<uint8_t> zeros(12, 0);
  // After the 10th character the keyword starts again at the 1st.
  uint32_t v = 0;
  const std::string k = "ABCDEFGHIJAB";
  // Adding zero bytes leaves the sum alone, so only the keyword characters remain. A and B occur
  // twice and cancel out, which a fold that failed to restart the keyword would not reproduce.
  for (char c : k) v ^= static_cast<uint8_t>(c);
  EXPECT_EQ(Fold(zeros), v);
  // The index names the next character, counted from 1. Twelve steps over 10 characters wrap once
  // and use A and B again, so C at 3 is next.
  EXPECT_EQ(ctx.state.keywordIndex, 3);
}

TEST_F(FingerprintTest, KeywordPreparation) {
  // Bit 5 cleared: lower case equals upper case, a digit 1 is code 11h.
  Use(FingerprintMethod::Rotating, "abcdefgh");
  EXPECT_EQ(ctx.keyword, "ABCDEFGH");
  // Nine bytes are one more than the keyword has characters, so the comparison also covers its
  // restart.
  uint32_t lower = Fold({1, 2, 3, 4, 5, 6, 7, 8, 9});
  Use(FingerprintMethod::Rotating, "ABCDEFGH");
  EXPECT_EQ(Fold({1, 2, 3, 4, 5, 6, 7, 8, 9}), lower);
  Use(FingerprintMethod::Rotating, "1AAAAAAA");
  EXPECT_EQ(Fold({0x00}), 0x11u);
  Use(FingerprintMethod::Rotating, "A BCDEFG");
  // The space, 20h, becomes a zero character that still counts as a position. The explicit length
  // of 8 is needed because the string would otherwise end at that zero.
  EXPECT_EQ(ctx.keyword, std::string("A\0BCDEFG", 8));

  // Des: a keyword of 8 is doubled, one of 10 gets its own first 6 again.
  Use(FingerprintMethod::Des, "secret12");
  // A hex escape runs on over all hex digits that follow. These end correctly because S is not
  // one; a letter from A to F after \x12 would be read as part of the number.
  EXPECT_EQ(ctx.desKeyText, "SECRET\x11\x12SECRET\x11\x12");
  Use(FingerprintMethod::Des, "ABCDEFGHIJ");
  EXPECT_EQ(ctx.keyword, "ABCDEFGHIJABCDEF");
  EXPECT_EQ(ctx.des.keyBlock, NibbleTextToBits("ABCDEFGHIJABCDEF"));
  Use(FingerprintMethod::Des, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(ctx.keyword, "ABCDEFGHIJKLMNOPQRST");
  // A keyword longer than 16 keeps its full length in ctx.keyword, and only the key text is cut to
  // the first 16 characters.
  EXPECT_EQ(ctx.desKeyText, "ABCDEFGHIJKLMNOP");
}

TEST_F(FingerprintTest, ShortKeywordIsAskedForWithThePrompt) {
  int asked = 0;
  ctx.askKeyword = [&](std::string& typed) {
    ++asked;
    typed = "typedkeyword";
    return true;
  };
  std::string keyword = "short";
  // The typed keyword replaces the caller's string in its prepared, upper-case form, so the caller
  // does not keep the short one.
  EXPECT_TRUE(PrepareKeyword(ctx, keyword));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(keyword, "TYPEDKEYWORD");
  EXPECT_EQ(Out(), "Please enter your keyword (at least eight characters):");
  keyword = "LONGENOUGH";
  // Emptying the output first lets the check below show that a long enough keyword brings up no
  // prompt.
  Out().clear();
  PrepareKeyword(ctx, keyword);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Out(), "");
}

TEST_F(FingerprintTest, StepSamplesEverySthByte) {
  Use(FingerprintMethod::Rotating, "ABCDEFGH");
  std::vector<uint8_t> ten = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  uint32_t sampled = Fold(ten, 2);
  // Step 2 takes offsets 0, 2, 4, 6 and 8. The keyword moves on once per sampled byte, not once
  // per byte passed over, so the five bytes folded alone give the same value.
  EXPECT_EQ(sampled, Fold({10, 12, 14, 16, 18}));
  std::vector<uint8_t> oddChanged = ten;
  for (size_t i = 1; i < 10; i += 2) oddChanged[i] ^= 0x5A;
  EXPECT_EQ(Fold(oddChanged, 2), sampled);
  Use(FingerprintMethod::WholeSum, "ABCDEFGH");
  // Offsets 0, 3, 6 and 9 are taken; the last is n - 1, so the end of the buffer is included.
  EXPECT_EQ(Fold(ten, 3), Fold({10, 13, 16, 19}));
}

// The Des block of a buffer, read the way the sampling reads it.
uint64_t DesBlock(const std::vector<uint8_t>& b, size_t i0, size_t s) {
  uint64_t block = 0;
  for (size_t j = 0; j < 8; ++j) {
    // The spacing is s + 1 because the reference moves its offset on by s after each byte and adds
    // the position within the block as well. With step 1 the block at 0 reads 0, 2, up to 14, and
    // the one at 8 reads 8, 10, up to 22, so neighbouring blocks overlap.
    size_t p = i0 + j * (s + 1);
    // The first byte read ends up in the top byte of the word.
    block = (block << 8) | (p < b.size() ? b[p] : 0);
  }
  return block;
}

// Adds up the eight cipher bytes, top byte first, with weights 1, 8, 64 and so on. Each term is
// cut to 16 bits on its own, but the sum is not, so a fingerprint can grow beyond 16 bits.
uint32_t Terms(uint64_t y) {
  uint32_t sum = 0;
  for (int j = 1; j <= 8; ++j) {
    uint32_t byte = (y >> (64 - 8 * j)) & 0xFF;
    sum += (byte << (3 * (j - 1))) & 0xFFFF;
  }
  return sum;
}

TEST_F(FingerprintTest, DesSamplingChainingAndSum) {
  Use(FingerprintMethod::Des, "DESKEYWORD123456");
  // The expected values use this schedule and DesEncryptWord directly, so the sampling, the
  // chaining and the sum in FingerprintBuffer are checked against a separate calculation.
  const DesKeySchedule schedule = DesScheduleKey(BitsToWord(NibbleTextToBits(ctx.desKeyText)));
  std::mt19937 random(5);
  for (size_t s : {1, 2, 3, 9}) {
    std::vector<uint8_t> data = RandomBytes(random, 45);
    uint64_t chain = BitsToWord(NibbleTextToBits(ctx.desKeyText));
    uint32_t expected = 0;
    size_t blocks = 0;
    // Blocks start 8s apart; a block reads 8 bytes s+1 apart, zeros past the end.
    for (size_t i0 = 0; i0 < data.size(); i0 += 8 * s, ++blocks) {
      // Each block is xored with the previous cipher block before it is encrypted, so the blocks
      // must be taken in order.
      chain = DesEncryptWord(schedule, DesBlock(data, i0, s) ^ chain);
      expected += Terms(chain);
    }
    EXPECT_EQ(Fold(data, static_cast<unsigned>(s)), expected) << s;
    EXPECT_EQ(BitsToWord(ctx.state.chain), chain) << s;
    // The count of blocks is rounded up: 45 bytes give 6 blocks at step 1, 3 at step 2, 2 at step
    // 3 and a single one at step 9.
    EXPECT_EQ(blocks, (45 + 8 * s - 1) / (8 * s));
  }
  // With step 1 the odd offsets of a block's span are not read.
  std::vector<uint8_t> sixteen(16, 0x33);
  uint32_t base = Fold(sixteen);
  sixteen[1] ^= 0xFF;  // read by no block: offsets 0,2,..14 and 8,10,..22
  EXPECT_EQ(Fold(sixteen), base);
  sixteen[2] ^= 0xFF;
  EXPECT_NE(Fold(sixteen), base);
  // The terms keep only 16 bits: y7 and y8 add nothing.
  EXPECT_EQ(Terms(0x000000000000FFFFu), 0u);
  EXPECT_EQ(Terms(0x0000000001000000u), 0x1000u);  // y5 times 4096
  EXPECT_EQ(Terms(0x00000000FF000000u), 0xF000u);  // only its low 4 bits
  EXPECT_EQ(Terms(0x0000000000010000u), 0x8000u);  // y6: its low bit
  EXPECT_EQ(Terms(0x00000000000E0000u), 0u);
  EXPECT_EQ(Terms(0x000000FF00000000u), 0xFE00u);  // y4 times 512, in 16 bits
}

TEST_F(FingerprintTest, DesChainRunsOnAcrossCallsOfOneEntry) {
  Use(FingerprintMethod::Des, "DESKEYWORD123456");
  const DesKeySchedule schedule = DesScheduleKey(BitsToWord(NibbleTextToBits(ctx.desKeyText)));
  std::mt19937 random(6);
  std::vector<uint8_t> a = RandomBytes(random, 64), b = RandomBytes(random, 40);
  Fold(a);
  const uint32_t afterA = ctx.state.value;
  // The chain has to be saved before the second call, which moves ctx.state.chain on.
  uint64_t chain = BitsToWord(ctx.state.chain);
  std::copy(b.begin(), b.end(), ctx.buffer.begin());
  FingerprintBuffer(ctx, b.size(), 1);
  // The second call starts its offsets at 0 again but keeps the chain.
  uint32_t expected = afterA;
  for (size_t i0 = 0; i0 < b.size(); i0 += 8) {
    chain = DesEncryptWord(schedule, DesBlock(b, i0, 1) ^ chain);
    expected += Terms(chain);
  }
  EXPECT_EQ(ctx.state.value, expected);
  // Taking afterA away leaves what b added while chained to a. Folding b alone must give something
  // else, or the chain was not carried over.
  EXPECT_NE(Fold(b), expected - afterA);  // b alone starts from a fresh chain
}

// The fast folds give exactly what the plain per-byte definition gives.
TEST_F(FingerprintTest, FastFoldsEqualTheByteByByteDefinition) {
  std::mt19937 random(20261223);
  const FingerprintMethod methods[] = {FingerprintMethod::Rotating, FingerprintMethod::Sizes,
                                       FingerprintMethod::WholeSum, FingerprintMethod::Des};
  for (FingerprintMethod method : methods) {
    const int rounds = method == FingerprintMethod::Des ? 25 : 400;
    for (int round = 0; round < rounds; ++round) {
      // Lengths run from 8 to 255 and characters from 32 to 255. At least 8 characters are needed,
      // since a shorter keyword would make PrepareKeyword ask for one.
      std::string keyword(8 + random() % 248, ' ');
      for (char& c : keyword) c = static_cast<char>(32 + random() % 224);
      Use(method, keyword);
      FingerprintContext other(machine, console);
      other.method = method;
      // The second context gets its own copy of the raw keyword, because PrepareKeyword overwrites
      // what it is given.
      std::string keyword2 = keyword;
      PrepareKeyword(other, keyword2);
      uint32_t start = static_cast<uint32_t>(random());
      // Rotating and Sizes hold only 24 bits, so their start value is kept in that range. WholeSum
      // and Des use all 32 bits and may wrap round.
      if (method != FingerprintMethod::WholeSum && method != FingerprintMethod::Des) {
        start &= 0xFFFFFF;
      }
      // The chain is not set here, so the Des rounds agree only if PrepareKeyword leaves both
      // contexts with the same one.
      ctx.state.value = other.state.value = start;
      // The range comes from the prepared keyword, which under Des can be longer than the one
      // passed in. Starting anywhere in it makes the folds begin in the middle of the keyword.
      ctx.state.keywordIndex = other.state.keywordIndex =
          1 + static_cast<int>(random() % ctx.keyword.size());
      const int calls = 1 + static_cast<int>(random() % 3);
      for (int call = 0; call < calls; ++call) {
        size_t n = 1 + random() % (method == FingerprintMethod::Des ? 600 : kReadBufferSize);
        // About a quarter of the calls use a full buffer, also under Des, where the other lengths
        // stop at 600.
        if (random() % 4 == 0) n = kReadBufferSize;
        unsigned s = random() % 3 == 0 ? 1 + random() % 9 : 1;
        std::vector<uint8_t> data = RandomBytes(random, n);
        std::copy(data.begin(), data.end(), ctx.buffer.begin());
        std::copy(data.begin(), data.end(), other.buffer.begin());
        FingerprintBuffer(ctx, n, s);
        FingerprintBufferBytewise(other, n, s);
        // Value, index and chain are compared after each call, so a difference shows at the call
        // that caused it. The methods other than Des must leave the chain as it was.
        ASSERT_EQ(ctx.state.value, other.state.value)
            << static_cast<int>(method) << " n=" << n << " s=" << s;
        ASSERT_EQ(ctx.state.keywordIndex, other.state.keywordIndex);
        ASSERT_EQ(ctx.state.chain, other.state.chain);
      }
    }
  }
}

// Every sampling step over buffer lengths whose sampled count falls on and
// beside the fold's 24- and 96-byte lanes, in one call and split over calls.
TEST_F(FingerprintTest, SampledRotatingFoldAtLaneEdges) {
  std::mt19937 random(7);
  for (unsigned s = 2; s <= 9; ++s) {
    for (size_t count : {size_t{1}, size_t{23}, size_t{24}, size_t{25}, size_t{95}, size_t{96},
                         size_t{97}, size_t{1000}}) {
      // The first length is the shortest that yields count samples, the second the longest, and
      // the third yields one more. For step 3 and count 24 these are 70, 72 and 73 bytes, with 24,
      // 24 and 25 samples.
      for (size_t n : {count * s - (s - 1), count * s, count * s + 1, kReadBufferSize}) {
        // This drops only the lengths around 1000 samples at step 9, which need at least 8992
        // bytes.
        if (n > kReadBufferSize) continue;
        Use(FingerprintMethod::Rotating, "SAMPLEDKEYWORD1");
        ctx.state = FingerprintState();
        FingerprintContext other(machine, console);
        other.method = FingerprintMethod::Rotating;
        // The prepared keyword is copied as it stands, so both folds work from the same characters
        // without a second preparation.
        other.keyword = ctx.keyword;
        // The state runs on over three calls, so later ones start inside the 15-character keyword.
        // After 24 samples, for example, the next call begins at the 10th character.
        for (int call = 0; call < 3; ++call) {
          std::vector<uint8_t> data = RandomBytes(random, n);
          std::copy(data.begin(), data.end(), ctx.buffer.begin());
          std::copy(data.begin(), data.end(), other.buffer.begin());
          FingerprintBuffer(ctx, n, s);
          FingerprintBufferBytewise(other, n, s);
          ASSERT_EQ(ctx.state.value, other.state.value) << "s=" << s << " n=" << n;
          ASSERT_EQ(ctx.state.keywordIndex, other.state.keywordIndex);
        }
      }
    }
  }
}

TEST_F(FingerprintTest, ShortBuffersAndNewKeywordFold) {
  std::mt19937 random(11);
  for (FingerprintMethod method : {FingerprintMethod::Rotating, FingerprintMethod::WholeSum}) {
    Use(method, "SHORTBUFFERKEY");
    ctx.state = FingerprintState();
    FingerprintContext other(machine, console);
    other.method = method;
    other.keyword = ctx.keyword;
    // The state is not reset between lengths, so the short buffers also begin at changing places
    // in the 14-character keyword: at 1, then 2, 4 and 7.
    for (size_t n = 1; n <= 100; ++n) {
      std::vector<uint8_t> data = RandomBytes(random, n);
      std::copy(data.begin(), data.end(), ctx.buffer.begin());
      std::copy(data.begin(), data.end(), other.buffer.begin());
      FingerprintBuffer(ctx, n, 1);
      FingerprintBufferBytewise(other, n, 1);
      ASSERT_EQ(ctx.state.value, other.state.value) << n;
      ASSERT_EQ(ctx.state.keywordIndex, other.state.keywordIndex) << n;
    }
  }
  // A keyword set directly, without PrepareKeyword, is still the one used.
  Use(FingerprintMethod::Rotating, "FIRSTKEYWORD");
  // The fold must follow ctx.keyword itself. Anything still held from the earlier preparation
  // would give F here instead of O.
  ctx.keyword = "OTHERKEYWORD";
  EXPECT_EQ(Fold({0x00}), static_cast<uint32_t>('O'));
}

TEST_F(FingerprintTest, FileIsReadInPiecesOf8192) {
  Use(FingerprintMethod::Rotating, "ABCDEFGH");
  std::mt19937 random(8);
  std::vector<uint8_t> data = RandomBytes(random, 3 * 8192 + 100);
  driveC->AddFile("\\PROG.EXE", data);
  uint32_t expected = FoldPieces(data, 1);
  // Step 1 reads every byte, so the pieces fold like one run of bytes.
  Use(FingerprintMethod::Rotating, "ABCDEFGH");
  ctx.state.value = 0;
  ctx.state.keywordIndex = 1;
  for (uint8_t b : data) {
    ctx.buffer[0] = b;
    FingerprintBuffer(ctx, 1, 1);
  }
  EXPECT_EQ(ctx.state.value, expected);
  EXPECT_EQ(FileValue("C:\\PROG.EXE"), expected);
  EXPECT_EQ(ctx.fingerprintText, NumberToText(expected));
  // FingerprintFile has run once so far, and it polls once for the file, not once per piece.
  EXPECT_EQ(abortPolls, 1);

  // With a step the sampling restarts at every piece of 8192 bytes, also
  // in files that take several of the reader's larger reads (whose ends
  // fall on, before and after a piece's end).
  for (size_t size : {data.size(), size_t{131072}, size_t{131072 + 8192}, size_t{131072 - 1},
                      size_t{2 * 131072 + 100}}) {
    const std::vector<uint8_t> bytes = RandomBytes(random, size);
    driveC->AddFile("\\SIZED.EXE", bytes);
    for (FingerprintMethod method :
         {FingerprintMethod::WholeSum, FingerprintMethod::Des, FingerprintMethod::Rotating}) {
      for (unsigned step : {1u, 3u}) {
        Use(method, "ABCDEFGH", step);
        // Both sides work on the same ctx.state, but each resets what it needs and returns its
        // value as a copy, so it does not matter which is evaluated first.
        EXPECT_EQ(FileValue("C:\\SIZED.EXE"), FoldPieces(bytes, step))
            << size << " bytes, method " << static_cast<int>(method) << ", step " << step;
      }
    }
  }

  driveC->AddFile("\\EMPTY.COM", std::vector<uint8_t>{});
  EXPECT_EQ(FileValue("C:\\EMPTY.COM"), 0u);
  // A file that could not be read gets this text too. The two cases are told apart by the result
  // of FingerprintFile, which is true here.
  EXPECT_EQ(ctx.fingerprintText, "00000000");
}

TEST_F(FingerprintTest, EndsOnlyReadsTheTwoEnds) {
  std::mt19937 random(9);
  std::vector<uint8_t> exact = RandomBytes(random, 8192);
  std::vector<uint8_t> longer = RandomBytes(random, 8193);
  std::vector<uint8_t> big = RandomBytes(random, 50000);
  driveC->AddFile("\\EXACT.COM", exact);
  driveC->AddFile("\\LONGER.COM", longer);
  driveC->AddFile("\\BIG.EXE", big);
  for (FingerprintMethod method : {FingerprintMethod::Rotating, FingerprintMethod::Des}) {
    Use(method, "ABCDEFGH", 1, true);
    // 8192 bytes: read whole, the middle byte counts.
    uint32_t whole = FileValue("C:\\EXACT.COM");
    EXPECT_EQ(whole, Fold(exact));
    // 8193 bytes: the first 4096 and the last 4096; offset 4096 is skipped.
    std::vector<uint8_t> ends(longer.begin(), longer.begin() + 4096);
    ends.insert(ends.end(), longer.end() - 4096, longer.end());
    uint32_t longerValue = FileValue("C:\\LONGER.COM");
    // Both halves must be folded as one buffer of 8192 bytes. Under Des the block starting at 4088
    // reads up to offset 4102, across the join, so folding the halves separately would give
    // another value.
    EXPECT_EQ(longerValue, Fold(ends));
    std::vector<uint8_t> changed = longer;
    changed[4096] ^= 0xFF;
    driveC->AddFile("\\LONGER.COM", changed);
    EXPECT_EQ(FileValue("C:\\LONGER.COM"), longerValue);
    // Offset 4097 is the first byte of the last 4096 and lands at 4096 in the joined buffer. That
    // offset is even, so Des at step 1 reads it; a change at an odd one would go unnoticed.
    changed[4097] ^= 0xFF;
    driveC->AddFile("\\LONGER.COM", changed);
    EXPECT_NE(FileValue("C:\\LONGER.COM"), longerValue);
    // The original content goes back because the next method's round starts by expecting it.
    driveC->AddFile("\\LONGER.COM", longer);

    std::vector<uint8_t> bigEnds(big.begin(), big.begin() + 4096);
    bigEnds.insert(bigEnds.end(), big.end() - 4096, big.end());
    EXPECT_EQ(FileValue("C:\\BIG.EXE"), Fold(bigEnds));
  }
}

TEST_F(FingerprintTest, SizesUsesSizeAndFirstEightChars) {
  Use(FingerprintMethod::Sizes, "ABCDEFGHIJKL");
  driveC->AddFile("\\ONE.COM", std::vector<uint8_t>(1000, 1));
  driveC->AddFile("\\TWO.COM", std::vector<uint8_t>(1000, 2));
  uint32_t expected = 1000;
  for (int j = 0; j < 8; ++j) {
    uint32_t k = static_cast<uint8_t>("ABCDEFGH"[j]);
    expected ^= j < 4 ? k : k << 1;
  }
  EXPECT_EQ(FileValue("C:\\ONE.COM"), expected);
  EXPECT_EQ(FileValue("C:\\TWO.COM"), expected);  // equal size, equal fingerprint
  EXPECT_EQ(ctx.fingerprintText, NumberToText(expected));
}

TEST_F(FingerprintTest, SizesOfAVanishedFileIsAFailure) {
  Use(FingerprintMethod::Sizes, "ABCDEFGH");
  driveC->AddFile("\\ONE.COM", std::vector<uint8_t>(1000, 1));
  // A successful file comes first, so a value or text left over from it would show in the checks
  // after the failure.
  FileValue("C:\\ONE.COM");
  EXPECT_FALSE(FingerprintFile(ctx, "C:\\GONE.COM"));
  EXPECT_EQ(Out(), "Cannot open C:\\GONE.COM 2\r\n");
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(ctx.state.value, kUnreadableValue);
  EXPECT_EQ(ctx.fingerprintText, "00000000");
}

struct FailureCase {
  const char* name;
  bool endsOnly;
  size_t size;
  int failSize, failSeek, failReadAt;
  uint32_t shortRead;
  // The expected screen line ends with the error number, which the report check cuts off again.
  const char* screen;
};

TEST_F(FingerprintTest, FailuresReachTheReportUnnumbered) {
  // Sizes are chosen so that the fault is reached: 300000 bytes need a third read, and 20000
  // exceed 8192, so endsOnly seeks and reads twice. In the short read case the drive reports
  // success, yet the file must still fail, with number 100.
  const FailureCase cases[] = {
      {"size", false, 100, pc::kErrAccessDenied, 0, -1, 0, "Cannot seek 5\r\n"},
      {"first read", false, 100, 0, 0, 0, 0, "Error reading 161\r\n"},
      {"later read", false, 300000, 0, 0, 2, 0, "Error reading 161\r\n"},
      {"ends, first half", true, 20000, 0, 0, 0, 0, "Error reading 161\r\n"},
      {"ends, seek", true, 20000, 0, pc::kCritSeekError, -1, 0, "Cannot seek 156\r\n"},
      {"ends, second half", true, 20000, 0, 0, 1, 0, "Error reading 161\r\n"},
      {"ends, short read", true, 20000, 0, 0, -1, 1000, "Error reading 100\r\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::MemoryMachine m;
    auto drive = std::make_unique<FaultyDrive>();
    // The plain pointer is taken before the drive is moved into the machine, which owns it from
    // then on; the faults are set through it later.
    FaultyDrive* faulty = drive.get();
    m.files.Map('D', std::move(drive));
    faulty->AddFile("\\GOOD.COM", std::vector<uint8_t>(300, 7));
    faulty->AddFile("\\BAD.COM", std::vector<uint8_t>(c.size, 9));
    int report = -1;
    ASSERT_EQ(m.files.Create("A:\\REPORT.TXT", report), 0);
    pc::Machine mach = m.machine();
    common::Console con(mach);
    con.screenMode = common::ScreenMode::Standard;
    con.reportOn = true;
    con.reportFile = report;
    FingerprintContext fc(mach, con);
    int code = 0;
    fc.setExitCode = [&](int v) { code = v; };
    fc.endsOnly = c.endsOnly;
    std::string keyword = "ABCDEFGH";
    PrepareKeyword(fc, keyword);
    // This must run before the faults are switched on. It leaves a real fingerprint behind, so the
    // checks below can tell whether the failed file cleared it.
    ASSERT_TRUE(FingerprintFile(fc, "D:\\GOOD.COM"));
    ASSERT_NE(fc.fingerprintText, "00000000");
    faulty->failSize = c.failSize;
    faulty->failSeek = c.failSeek;
    faulty->failReadAt = c.failReadAt;
    faulty->shortRead = c.shortRead;
    EXPECT_FALSE(FingerprintFile(fc, "D:\\BAD.COM"));
    EXPECT_EQ(m.standardOutput.text, c.screen);
    EXPECT_EQ(code, 1);
    // Never the fingerprint of the entry before.
    EXPECT_EQ(fc.state.value, kUnreadableValue);
    EXPECT_EQ(fc.fingerprintText, "00000000");
    m.files.Close(report);
    std::string screenText = c.screen;
    // Cutting at the last space removes the number and the line end with it: the report holds
    // "Error reading" where the screen shows "Error reading 161".
    EXPECT_EQ(m.driveA->Text("\\REPORT.TXT"), screenText.substr(0, screenText.rfind(' ')));
  }
}

TEST_F(FingerprintTest, UnopenableFile) {
  Use(FingerprintMethod::WholeSum, "ABCDEFGH");
  driveC->AddFile("\\DENIED.EXE", std::vector<uint8_t>(10, 1));
  driveC->FailPath("\\DENIED.EXE", pc::kErrAccessDenied);
  EXPECT_FALSE(FingerprintFile(ctx, "C:\\DENIED.EXE"));
  EXPECT_EQ(Out(), "Cannot open C:\\DENIED.EXE 5\r\n");
  EXPECT_EQ(exitCode, 1);
  // The poll takes place even though the file never opens.
  EXPECT_EQ(abortPolls, 1);
  Out().clear();
  EXPECT_FALSE(FingerprintFile(ctx, "C:\\MISSING.EXE"));
  EXPECT_EQ(Out(), "Cannot open C:\\MISSING.EXE 2\r\n");
}

}  // namespace
}  // namespace verifier
