// What Krovis's console on standard output shows of the texts it overwrites
// (the directories of the walk, the generation's progress, the ok results):
// a terminal sees each overwrite the one before, a file or a pipe gets each
// on a line of its own, the report keeps what the console writes to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/verifier/krovis_run.h"

namespace {

using krovis_test::KrovisPc;

// What a terminal of the given width shows after the bytes, one row per
// line, trailing blanks and empty rows at the end left out. It knows what the
// programs send: text, CR, LF, ESC [ n A (up), ESC [ J (clear to the end of
// the screen) and the wrap, which comes with the character after a full row.
std::string Shown(const std::string& bytes, size_t width) {
  std::vector<std::string> rows(1);
  size_t row = 0, column = 0;
  bool pendingWrap = false;
  auto down = [&] {
    ++row;
    if (row == rows.size()) rows.emplace_back();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
      pendingWrap = false;
    } else if (c == '\n') {
      down();
      pendingWrap = false;
    } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t end = bytes.find_first_not_of("0123456789", i + 2);
      if (end == std::string::npos) break;
      const size_t count = end > i + 2 ? std::stoul(bytes.substr(i + 2, end - i - 2)) : 1;
      if (bytes[end] == 'A') {
        row = count > row ? 0 : row - count;
      } else if (bytes[end] == 'J') {
        if (rows[row].size() > column) rows[row].resize(column);
        rows.resize(row + 1);
      } else {
        ADD_FAILURE() << "unexpected sequence ESC [" << bytes.substr(i + 2, end - i - 1);
      }
      pendingWrap = false;
      i = end;
    } else {
      if (pendingWrap) {
        down();
        column = 0;
        pendingWrap = false;
      }
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column] = c;
      if (column + 1 == width) {
        pendingWrap = true;
      } else {
        ++column;
      }
    }
  }
  std::string out;
  for (std::string line : rows) {
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  while (out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0) out.pop_back();
  return out;
}

// Lines as a terminal of the width shows them, each wrapped at its edge.
std::string Wrapped(const std::vector<std::string>& lines, size_t width) {
  std::string out;
  for (const std::string& line : lines) {
    if (line.empty()) out += "\n";
    for (size_t at = 0; at < line.size(); at += width) {
      std::string row = line.substr(at, width);
      out += row.erase(row.find_last_not_of(' ') + 1) + "\n";
    }
  }
  return out;
}

constexpr char kBanner[] = "Krovis 1.00 - fingerprints of executable code";
constexpr char kArgs[] = "/D=C /X=ABCDEFGH /NOPART /NOBOOT";

void MakeTree(KrovisPc& k) {
  k.c->AddFile("\\COMMAND.COM", "command interpreter");
  k.c->AddFile("\\DOS\\FORMAT.COM", "format");
  k.c->AddFile("\\DOS\\EDIT.EXE", "editor");
  k.c->AddFile("\\DOS\\HELP.TXT", "help");
}

// Each run's standard output, as the terminal shows it when columns > 0.
struct ThreeRuns {
  std::string list, generate, verify;
};

// A list, a generation and, after a change to the file, a verification.
ThreeRuns RunThree(KrovisPc& k, int columns, const std::string& changed) {
  k.pc.standardOutput.columns = columns;
  ThreeRuns out;
  auto run = [&](const std::string& tail, int code) {
    EXPECT_EQ(k.Run(tail), code) << tail;
    return columns > 0 ? Shown(k.pc.standardOutput.terminal, static_cast<size_t>(columns))
                       : k.Out();
  };
  out.list = run(std::string(kArgs) + " /REPORT=LIST.REP", 0);
  out.generate = run(std::string(kArgs) + " /REPORT=GEN.REP", 0);
  k.c->AddFile(changed, "changed");
  out.verify = run(std::string(kArgs) + " /REPORT=VER.REP", 2);
  return out;
}

// The report files of RunThree, which are the same whatever the screen is.
void ExpectReports(const KrovisPc& k) {
  EXPECT_EQ(k.FileA("LIST.REP"),
            "Searching for executable files:\r\n"
            "C:\r\nC:\\DOS\r\n"
            "1 files were not executable.\r\n3 executable files were found.\r\n"
            "File list has been created.\r\n");
  // The progress texts follow one another without line ends.
  EXPECT_EQ(k.FileA("GEN.REP"),
            "Generating fingerprints:\r\n"
            "C:\\COMMAND.COM (E52613) C:\\DOS\\FORMAT.COM (000766) C:\\DOS\\EDIT.EXE (000710) "
            "Fingerprints have been calculated.\r\n");
  EXPECT_EQ(k.FileA("VER.REP"),
            "Verifying fingerprints:\r\n"
            "C:\\COMMAND.COM is ok.\r\n"
            "C:\\DOS\\FORMAT.COM has been changed !!!\r\n"
            "C:\\DOS\\EDIT.EXE is ok.\r\n"
            "Executable code has been changed on this disk.\r\n");
}

TEST(KrovisStandardOutput, PipeGetsEachOverwriteOnALine) {
  KrovisPc k;
  MakeTree(k);
  const ThreeRuns out = RunThree(k, 0, "\\DOS\\FORMAT.COM");
  const std::string head = std::string(kBanner) + "\r\n\r\n";
  EXPECT_EQ(out.list, head +
                          "Searching for executable files:\r\n\r\n"
                          "C:\r\nC:\\DOS\r\n"
                          "1 files were not executable.\r\n3 executable files were found.\r\n"
                          "File list has been created.\r\n");
  EXPECT_EQ(out.generate, head +
                              "Generating fingerprints:\r\n\r\n"
                              "C:\\COMMAND.COM (E52613) \r\n"
                              "C:\\DOS\\FORMAT.COM (000766) \r\n"
                              "C:\\DOS\\EDIT.EXE (000710) \r\n"
                              "Fingerprints have been calculated.\r\n");
  EXPECT_EQ(out.verify, head +
                            "Verifying fingerprints:\r\n\r\n"
                            "C:\\COMMAND.COM is ok.\r\n"
                            "C:\\DOS\\FORMAT.COM has been changed !!!\r\n"
                            "C:\\DOS\\EDIT.EXE is ok.\r\n"
                            "Executable code has been changed on this disk.\r\n");
  ExpectReports(k);
}

TEST(KrovisStandardOutput, TerminalSeesEachOverwrite) {
  KrovisPc k;
  MakeTree(k);
  const ThreeRuns out = RunThree(k, 80, "\\DOS\\FORMAT.COM");
  // The directories overwrite the empty line below the title and each
  // other; every progress text and ok result is gone once the next output
  // comes; changed results stay.
  EXPECT_EQ(out.list, std::string(kBanner) +
                          "\n\nSearching for executable files:\nC:\\DOS\n"
                          "1 files were not executable.\n3 executable files were found.\n"
                          "File list has been created.\n");
  EXPECT_EQ(out.generate,
            std::string(kBanner) +
                "\n\nGenerating fingerprints:\n\nFingerprints have been calculated.\n");
  EXPECT_EQ(out.verify, std::string(kBanner) +
                            "\n\nVerifying fingerprints:\n\n"
                            "C:\\DOS\\FORMAT.COM has been changed !!!\n"
                            "Executable code has been changed on this disk.\n");
  ExpectReports(k);
  // What the terminal is sent: each ok result, then back up over it; each
  // record's output and the verdict clear what is left below the cursor.
  EXPECT_EQ(k.pc.standardOutput.terminal,
            std::string(kBanner) +
                "\r\n\r\nVerifying fingerprints:\r\n\r\n"
                "\x1b[JC:\\COMMAND.COM is ok.\r\n\r\x1b[1A"
                "\x1b[JC:\\DOS\\FORMAT.COM has been changed !!!\r\n"
                "\x1b[JC:\\DOS\\EDIT.EXE is ok.\r\n\r\x1b[1A"
                "\x1b[JExecutable code has been changed on this disk.\r\n");
}

TEST(KrovisStandardOutput, WideTextsAreOverwrittenWhole) {
  const size_t width = 16;
  KrovisPc k;
  k.c->AddFile("\\PROGRAMS\\TOOLS\\UTILITY\\CHECKER.EXE", "checker");  // 34 characters
  k.c->AddFile("\\PROGRAMS\\TOOLS\\UTILITY\\EDITOR12.EXE", "editor");
  k.c->AddFile("\\PROGRAMS\\TOOLS\\UTILITY\\PRINTER.COM", "printer");
  const ThreeRuns out =
      RunThree(k, static_cast<int>(width), "\\PROGRAMS\\TOOLS\\UTILITY\\EDITOR12.EXE");
  const std::string banner = Wrapped({kBanner, ""}, width);
  EXPECT_EQ(out.list,
            banner + Wrapped({"Searching for executable files:", "C:\\PROGRAMS\\TOOLS\\UTILITY",
                              "0 files were not executable.", "3 executable files were found.",
                              "File list has been created."},
                             width));
  EXPECT_EQ(out.generate,
            banner + Wrapped({"Generating fingerprints:", "", "Fingerprints have been calculated."},
                             width));
  EXPECT_EQ(out.verify,
            banner + Wrapped({"Verifying fingerprints:", "",
                              "C:\\PROGRAMS\\TOOLS\\UTILITY\\EDITOR12.EXE has been changed !!!",
                              "Executable code has been changed on this disk."},
                             width));
}

TEST(KrovisStandardOutput, ControlCharsInNamesShowAsQuery) {
  KrovisPc k;
  k.c->AddFile(std::string("\\BAD\x1b[2JDIR\\X.COM"), "x");
  EXPECT_EQ(k.Run("/D=C /NOPART /NOBOOT /REPORT=LIST.REP"), 0);
  EXPECT_NE(k.Out().find("\r\nC:\\BAD?[2JDIR\r\n"), std::string::npos) << k.Out();
  EXPECT_EQ(k.Out().find('\x1b'), std::string::npos);
  EXPECT_NE(k.FileA("LIST.REP").find("\r\nC:\\BAD?[2JDIR\r\n"), std::string::npos);
}

}  // namespace
