// Generating the fingerprint file, and its number-text conversions.
#include "verifier/fingerprint_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/verifier/krovis_run.h"

namespace {

using krovis_test::KrovisPc;

TEST(KrovisNumberText, NumberToText) {
  EXPECT_EQ(verifier::NumberToText(0), "00000000");
  EXPECT_EQ(verifier::NumberToText(0x00ABCDEF), "00ABCDEF");
  EXPECT_EQ(verifier::NumberToText(0x0000ABCD), "0000ABCD");
  EXPECT_EQ(verifier::NumberToText(0xFFFFFFFF), "FFFFFFFF");
  EXPECT_EQ(verifier::NumberToText(0x12345678), "12345678");
  EXPECT_EQ(verifier::NumberToText(0xFEDCBA98u), "FEDCBA98");
}

// A list entry names a system area exactly; a fingerprint line starts with
// the name, its digits after one more character.
TEST(KrovisNumberText, EntryKindsAndTheirNames) {
  using verifier::EntryKind;
  struct Case {
    const char* text;
    EntryKind kind;
    size_t nameLength;
  };
  const Case cases[] = {
      {"SYSTEM C", EntryKind::SystemArea, 8},
      {"SYSTEM C 0012AB", EntryKind::File, 8},
      {"PARTITION 0", EntryKind::PartitionZero, 11},
      {"PARTITION 1", EntryKind::PartitionOne, 11},
      {"PARTITION 2", EntryKind::File, 0},
      {"BOOT C", EntryKind::BootSector, 6},
      {"BOOT ", EntryKind::BootSector, 6},
      {"C:\\BOOT.COM 12", EntryKind::File, 0},
      {"SYSTEM", EntryKind::File, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verifier::KindOfEntry(c.text), c.kind) << c.text;
    EXPECT_EQ(verifier::SystemNameLength(c.text), c.nameLength) << c.text;
  }
  EXPECT_EQ(verifier::BootEntry('D'), "BOOT D");
  EXPECT_STREQ(verifier::EntryResultName(verifier::EntryResult::Unreadable), "unreadable");
}

TEST(KrovisNumberText, TextToNumberRules) {
  struct Case {
    const char* text;
    uint32_t value;
    bool understood;
  } cases[] = {
      {"", 0, true},
      {"0000C0", 0xC0, true},
      {"ABCDEF", 0xABCDEF, true},
      {"FFFFFFFF", 0xFFFFFFFF, true},
      {"00g0", 0, false},
      {"abcdef", 0, false},   // lower case is no digit
      {"1 2", 0x102, false},  // the blank keeps its position
      {"1G", 0x10, false},
      {"12345678 ", 0x23456781, false},  // "1" wraps to the lowest nibble
      // A ninth digit from the right lands in the lowest nibble again.
      {"123456789", 0x2345678A, true},
      {"FFFFFFFFF", 0x0000000E, true},
      {"10000000000000000", 0x1, true},
  };
  for (const Case& c : cases) {
    bool understood = !c.understood;
    EXPECT_EQ(verifier::TextToNumber(c.text, understood), c.value) << c.text;
    EXPECT_EQ(understood, c.understood) << c.text;
  }
  bool understood = false;
  EXPECT_EQ(verifier::TextToNumber(std::string("1\0", 2), understood), 0x10u);
  EXPECT_FALSE(understood);
}

// The rotating fold with a keyword already cleared of bit 5.
uint32_t Rotating(const std::string& data, const std::string& keyword, size_t step = 1) {
  uint32_t v = 0;
  size_t k = 0;
  for (size_t i = 0; i < data.size(); i += step) {
    v = ((v << 1) & 0xFFFFFF) | ((v >> 23) & 1);
    v ^= static_cast<uint8_t>(data[i]);
    v ^= static_cast<uint8_t>(keyword[k]);
    k = (k + 1) % keyword.size();
  }
  return v;
}

std::string Six(uint32_t v) { return verifier::NumberToText(v).substr(2); }

// A first hard disk whose partition sector holds known bytes.
void AttachDisk(pc::MemoryMachine& machine, uint8_t fill) {
  pc::MemoryBiosDrive image;
  image.cylinders = 4;
  image.heads = 2;
  image.sectorsPerTrack = 17;
  image.bytes.assign(4 * 2 * 17 * 512, 0);
  for (size_t i = 0; i < 512; ++i) image.bytes[i] = static_cast<uint8_t>(fill + i);
  machine.disk.Attach(0x80, image);
}

std::string Sector0(uint8_t fill) {
  std::string s(512, '\0');
  for (size_t i = 0; i < 512; ++i) s[i] = static_cast<char>(fill + i);
  return s;
}

TEST(KrovisGenerate, RecordsAreByteExact) {
  KrovisPc k;
  AttachDisk(k.pc, 7);
  k.c->AddFile("\\A.COM", std::string("\0\0", 2));
  k.c->AddFile("\\EMPTY.COM", "");
  k.c->AddFile("\\DOS\\BIG.EXE", std::string(20000, 'z'));
  k.pc.driveA->AddFile("\\X.COM", "x");
  k.pc.driveA->AddFile("\\FILES.KRL",
                       "PARTITION 1\r\n"
                       "C:\\A.COM\r\n"
                       "A:\\X.COM\r\n"  // A: is not in the default filter
                       "\r\n"
                       "; a comment\r\n"
                       "c:\\a.com\r\n"  // lower case: no drive of the filter
                       "C:\\EMPTY.COM\r\n"
                       "C:\\DOS\\BIG.EXE\n"
                       "PARTITION 0\r\n"
                       "BOOTX\r\n");
  // Sector 0, which no BIOS disk has, cannot be read: a failure, as an
  // unreadable file is.
  EXPECT_EQ(k.Run("/X=abcdefgh"), 1);
  const std::string kw = "ABCDEFGH";
  EXPECT_EQ(k.FileA("FINGERP.KRF"), "PARTITION 1 " + Six(Rotating(Sector0(7), kw)) +
                                        "\r\n"
                                        "C:\\A.COM 0000C0\r\n"
                                        "C:\\EMPTY.COM 000000\r\n"
                                        "C:\\DOS\\BIG.EXE " +
                                        Six(Rotating(std::string(20000, 'z'), kw)) + "\r\n");
  // Sector 0 does not exist on a BIOS disk: no record for it.
  EXPECT_NE(k.Out().find("The partition sector cannot be read.\r\n"), std::string::npos);
  EXPECT_NE(k.Out().find("Fingerprints have been calculated.\r\n"), std::string::npos);
}

TEST(KrovisGenerate, MethodsAndKeywords) {
  struct Case {
    const char* tail;
    const char* record;
  } cases[] = {
      {"/X=ABCDEFGH", "C:\\A.COM 0000C0\r\n"},
      {"/X=ABCDEFGH /WHOLESUM", "C:\\A.COM 00000003\r\n"},
      {"/X=ABCDEFGH /SIZES", "C:\\A.COM 0000001E\r\n"},
      // Digits in the keyword count with bit 5 cleared: "1" is 11h.
      {"/X=11111111 /WHOLESUM", "C:\\A.COM 00000000\r\n"},
  };
  for (const Case& c : cases) {
    KrovisPc k;
    k.c->AddFile("\\A.COM", std::string("\0\0", 2));
    k.pc.driveA->AddFile("\\FILES.KRL", "C:\\A.COM\r\n");
    EXPECT_EQ(k.Run(c.tail), 0) << c.tail;
    EXPECT_EQ(k.FileA("FINGERP.KRF"), c.record) << c.tail;
  }
  // Des with an 8-character keyword uses it twice over.
  auto des = [](const std::string& keyword) {
    KrovisPc k;
    k.c->AddFile("\\A.COM", "some bytes of a program");
    k.pc.driveA->AddFile("\\FILES.KRL", "C:\\A.COM\r\n");
    EXPECT_EQ(k.Run("/DES /X=" + keyword), 0);
    return k.FileA("FINGERP.KRF");
  };
  EXPECT_EQ(des("KEYWORD8"), des("KEYWORD8KEYWORD8"));
  EXPECT_NE(des("KEYWORD8"), des("KEYWORD9"));
  EXPECT_EQ(des("KEYWORD8").size(), std::string("C:\\A.COM 12345678\r\n").size());
}

TEST(KrovisGenerate, StepChangesFilesButNotSectors) {
  auto run = [](const std::string& tail) {
    KrovisPc k;
    AttachDisk(k.pc, 1);
    k.c->AddFile("\\A.COM", "0123456789");
    k.pc.driveA->AddFile("\\FILES.KRL", "PARTITION 1\r\nC:\\A.COM\r\n");
    EXPECT_EQ(k.Run(tail), 0);
    return k.FileA("FINGERP.KRF");
  };
  const std::string one = run("/X=ABCDEFGH");
  const std::string two = run("/X=ABCDEFGH /N=2");
  EXPECT_EQ(one.substr(0, one.find('\n')), two.substr(0, two.find('\n')));
  EXPECT_EQ(two.substr(two.find('\n') + 1),
            "C:\\A.COM " + Six(Rotating("0123456789", "ABCDEFGH", 2)) + "\r\n");
}

TEST(KrovisGenerate, KeywordPromptIsMasked) {
  KrovisPc k;
  k.c->AddFile("\\A.COM", std::string("\0\0", 2));
  k.pc.driveA->AddFile("\\FILES.KRL", "C:\\A.COM\r\n");
  EXPECT_EQ(k.Run("/X=SHORT /NW", "abc\rdefgh\r"), 0);
  EXPECT_EQ(k.FileA("FINGERP.KRF"), "C:\\A.COM 0000C0\r\n");
  const std::string screen = k.pc.ScreenText();
  EXPECT_NE(screen.find("Please enter your keyword (at least eight characters): ********\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("abc"), std::string::npos);
}

TEST(KrovisGenerate, ProgressScreenReportAndPrinter) {
  KrovisPc k;
  k.c->AddFile("\\A.COM", std::string("\0\0", 2));
  k.c->AddFile("\\B.COM", "");
  k.pc.driveA->AddFile("\\FILES.KRL", "C:\\A.COM\r\nC:\\B.COM\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH /PRINTOUT /REPORT=REP.TXT /NW"), 0);
  // ConsoleLine never prints; the entries follow one another without line
  // ends on the printer and in the report.
  EXPECT_EQ(k.pc.printer.text,
            "C:\\A.COM (0000C0) C:\\B.COM (000000) "
            "Fingerprints have been calculated.\r\n");
  EXPECT_EQ(k.FileA("REP.TXT"),
            "Generating fingerprints:\r\n"
            "C:\\A.COM (0000C0) C:\\B.COM (000000) "
            "Fingerprints have been calculated.\r\n");
  // On the screen each entry overwrites the one before.
  const std::string screen = k.pc.ScreenText();
  EXPECT_NE(screen.find("Generating fingerprints:\n\nFingerprints have been calculated.\n"),
            std::string::npos)
      << screen;
}

TEST(KrovisGenerate, RedirectedStandardOutputGetsALinePerEntry) {
  KrovisPc k;
  k.c->AddFile("\\A.COM", std::string("\0\0", 2));
  k.c->AddFile("\\B.COM", "");
  k.pc.driveA->AddFile("\\FILES.KRL", "C:\\A.COM\r\nC:\\B.COM\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH"), 0);
  // A file or a pipe cannot go back over an entry: each gets its own line.
  EXPECT_NE(k.Out().find("Generating fingerprints:\r\n\r\n"
                         "C:\\A.COM (0000C0) \r\nC:\\B.COM (000000) \r\n"
                         "Fingerprints have been calculated.\r\n"),
            std::string::npos)
      << k.Out();
}

TEST(KrovisGenerate, QuietWritesTheSameRecords) {
  auto run = [](const std::string& tail, std::string& out) {
    KrovisPc k;
    k.c->AddFile("\\A.COM", "abc");
    k.pc.driveA->AddFile("\\FILES.KRL", "C:\\A.COM\r\n");
    EXPECT_EQ(k.Run(tail), 0);
    out = k.Out();
    return k.FileA("FINGERP.KRF");
  };
  std::string loud, quiet;
  EXPECT_EQ(run("/X=ABCDEFGH", loud), run("/X=ABCDEFGH /Q", quiet));
  EXPECT_NE(loud.find("C:\\A.COM ("), std::string::npos);
  EXPECT_EQ(quiet.find("C:\\A.COM"), std::string::npos);
}

TEST(KrovisGenerate, FilesThatCannotBeOpened) {
  {
    // No fingerprints made: a failure, never the success code.
    KrovisPc k;
    EXPECT_EQ(k.Run("/SHERLOCK /X=ABCDEFGH"), 1);
    EXPECT_NE(k.Out().find("The file list could not be opened.\r\n"), std::string::npos);
    EXPECT_FALSE(k.HasA("FINGERP.KRF"));
    EXPECT_EQ(k.Out().find("Fingerprints have been calculated."), std::string::npos);
  }
  {
    KrovisPc k;
    k.pc.driveA->AddFile("\\FILES.KRL", "C:\\A.COM\r\n");
    EXPECT_EQ(k.Run("/X=ABCDEFGH /FS=Q:\\F.KRF"), 1);
    EXPECT_NE(k.Out().find("The fingerprint file could not be opened.\r\n"), std::string::npos);
  }
  {
    // An empty list gives an empty fingerprint file.
    KrovisPc k;
    k.pc.driveA->AddFile("\\FILES.KRL", "");
    EXPECT_EQ(k.Run("/X=ABCDEFGH"), 0);
    EXPECT_TRUE(k.HasA("FINGERP.KRF"));
    EXPECT_EQ(k.FileA("FINGERP.KRF"), "");
  }
  {
    // A listed file that has gone: its message, exit code 1, and no record
    // (neither the entry before's value nor any other).
    KrovisPc k;
    k.c->AddFile("\\A.COM", std::string("\0\0", 2));
    k.pc.driveA->AddFile("\\FILES.KRL", "C:\\A.COM\r\nC:\\GONE.COM\r\n");
    EXPECT_EQ(k.Run("/X=ABCDEFGH"), 1);
    EXPECT_EQ(k.FileA("FINGERP.KRF"), "C:\\A.COM 0000C0\r\n");
    EXPECT_NE(k.Out().find("Cannot open C:\\GONE.COM 2\r\n"), std::string::npos);
  }
}

TEST(KrovisGenerate, PrinterThatIsNotReadyStopsTheRun) {
  KrovisPc k;
  k.c->AddFile("\\A.COM", "a");
  k.c->AddFile("\\B.COM", "b");
  k.pc.driveA->AddFile("\\FILES.KRL", "C:\\A.COM\r\nC:\\B.COM\r\n");
  k.pc.printer.status = 0x90 | pc::kPrinterOutOfPaper;
  EXPECT_EQ(k.Run("/X=ABCDEFGH /P=Y /SHERLOCK"), 159);
  EXPECT_EQ(k.pc.printer.text, "");
  // The fingerprint file it had begun is removed: no later run takes the
  // part written for the whole disk.
  EXPECT_FALSE(k.HasA("FINGERP.KRF"));
  EXPECT_NE(k.Out().find("I/O error 159 writing to the printer, the run stops.\r\n"
                         "The unfinished file has been removed; fingerp.krf is as it was "
                         "before this run.\r\n"),
            std::string::npos)
      << k.Out();
  // So the next run generates again, rather than verifying half a disk.
  k.pc.printer.status = 0x90;
  EXPECT_EQ(k.Run("/X=ABCDEFGH /P=Y"), 0);
  EXPECT_NE(k.Out().find("Generating fingerprints:"), std::string::npos) << k.Out();
  const std::string fp = k.FileA("FINGERP.KRF");
  EXPECT_EQ(std::count(fp.begin(), fp.end(), '\n'), 2);
}

TEST(KrovisGenerate, EscThenXKeepsEveryRecordWritten) {
  KrovisPc k;
  for (int i = 0; i < 5; ++i) k.c->AddFile("\\F" + std::to_string(i) + ".COM", "data");
  k.pc.driveA->AddFile("\\FILES.KRL",
                       "C:\\F0.COM\r\nC:\\F1.COM\r\nC:\\F2.COM\r\nC:\\F3.COM\r\nC:\\F4.COM\r\n");
  // Esc before the first file, another key before the second, X before
  // the third: two records are written, whole.
  EXPECT_EQ(k.Run("/X=ABCDEFGH /HOLDKEY", "\x1bqx"), 0);
  const std::string one = "C:\\F0.COM " + Six(Rotating("data", "ABCDEFGH")) + "\r\n";
  EXPECT_EQ(k.FileA("FINGERP.KRF"), one + "C:\\F1.COM" + one.substr(9));
  EXPECT_NE(k.Out().find("Press any key to continue"), std::string::npos);
}

TEST(KrovisGenerate, OddListLines) {
  KrovisPc k;
  k.c->AddFile("\\A.COM", std::string("\0\0", 2));
  std::string list = "C:\\" + std::string(300, 'L') + "\r\n";  // cut at 255
  list += std::string("\x01\x02\xff\0junk\r\n", 10);
  list += "C:\\A.COM";  // no final line end
  k.pc.driveA->AddFile("\\FILES.KRL", list);
  EXPECT_EQ(k.Run("/X=ABCDEFGH /Q"), 1);  // the cut name cannot be opened
  const std::string fp = k.FileA("FINGERP.KRF");
  EXPECT_EQ(fp, "C:\\A.COM 0000C0\r\n");
}

}  // namespace

namespace {

// The fingerprint file is written beside itself under a temporary name and
// put in place when whole; that name is never one of the run's own files.
TEST(KrovisGenerate, TemporaryNameIsNoFileOfTheRun) {
  KrovisPc k;
  k.c->AddFile("\\A.COM", std::string("\0\0", 2));
  k.pc.driveA->AddFile("\\FP.$$$", "C:\\A.COM\r\n");  // the list
  k.pc.driveA->AddFile("\\FP.KRF", "C:\\A.COM 123456\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH /FL=FP.$$$ /FS=FP.KRF /REPORT=FP.$$0 MAKESIGN"), 0) << k.Out();
  EXPECT_EQ(k.FileA("FP.$$$"), "C:\\A.COM\r\n");
  EXPECT_EQ(k.FileA("FP.KRF"), "C:\\A.COM 0000C0\r\n");
  EXPECT_NE(k.FileA("FP.$$0").find("Generating fingerprints:"), std::string::npos);
  EXPECT_FALSE(k.HasA("FP.$$1"));
}

}  // namespace
