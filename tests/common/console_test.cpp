/*
 * Checks the console layer against an in-memory PC: building the command line, choosing the output
 * mode and window, routing text to screen, report and printer, reading switch values, splitting
 * the program path, running the memory scanner and looking up files. Most tests make a fresh rig,
 * set the DOS version, program path or video mode first, run ConsoleInit, write through the
 * console functions and then read back the fake devices. Settings that ConsoleInit reads must be
 * in place before Init. The GetSwitchValue tables skip Init and set the command line directly, so
 * they can hold lines that Init would have changed.
 */
#include "common/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/memory_machine.h"

namespace {

// One in-memory PC with its Console; the Machine bundle lives as long as the
// Console that refers to it.
struct Rig {
  // The order of these three members matters: members are built in declaration order, the bundle
  // is made from pc, and the console refers to the bundle.
  pc::MemoryMachine pc;
  pc::Machine machine = pc.machine();
  common::Console console{machine};

  // Stores the tail before ConsoleInit, which reads it, and passes on the result: 0 when the
  // console is set up, 1 when the DOS version is too old.
  int Init(const std::string& tail) {
    pc.dos.commandTail = tail;
    return common::ConsoleInit(console);
  }
  // Screen text by 1-based row and column, in whole-screen coordinates even when a window is set.
  // Row(5, 10, 6) gives columns 10 to 15; a count that runs past the row's end is clipped by
  // substr.
  std::string Row(int row, int from = 1, int count = pc::kScreenColumns) {
    return pc.screen.RowText(row).substr(from - 1, count);
  }
};

// Blanks and control characters count alike: a run of them becomes one blank, leading ones vanish,
// and a line that isn't empty ends in exactly one blank. The tail with control characters is split
// into several literals because a hex escape takes every hex digit that follows, so "\x01c" would
// be one character instead of two.
TEST(ConsoleInit, BuildsTheCommandLineFromTheParameters) {
  struct Case {
    std::string tail, expected;
  } cases[] = {
      {"", ""},
      {"abc  /x", "ABC /X "},
      {"  lead and trail  ", "LEAD AND TRAIL "},
      {"a\tb\x01"
       "c\x1f"
       "d",
       "A B C D "},
      {"/R=\"my  file\"", "/R=\"MY FILE\" "},  // quotes are ordinary characters
      {"Zz{`@[\xe4x", "ZZ{`@[\xe4X "},         // only a to z change
      {"/LIST='a b'", "/LIST='A B' "},
  };
  for (const Case& c : cases) {
    Rig rig;
    EXPECT_EQ(rig.Init(c.tail), 0);
    EXPECT_EQ(rig.console.commandLine, c.expected) << "tail: " << c.tail;
  }
}

// The tail has 200 + 1 + 100 = 301 characters. At 255 there is room for the 200 A, the blank and
// 54 B, so a line that is cut loses the closing blank that shorter lines end in.
TEST(ConsoleInit, CutsTheCommandLineAt255Characters) {
  Rig rig;
  std::string tail(200, 'a');
  tail += " " + std::string(100, 'b');
  rig.Init(tail);
  EXPECT_EQ(rig.console.commandLine.size(), 255u);
  EXPECT_EQ(rig.console.commandLine, std::string(200, 'A') + " " + std::string(54, 'B'));
}

// Version 2.11 is refused and 3.0 accepted. Init must return before it touches anything: with this
// tail an accepted version would clear the screen with attribute 23, so the 7 set beforehand shows
// that no clearing took place.
TEST(ConsoleInit, OldDosSetsUpNothing) {
  Rig rig;
  rig.pc.dos.major = 2;
  rig.pc.dos.minor = 11;
  rig.pc.screen.SetAttribute(7);
  EXPECT_EQ(rig.Init("/NW abc"), 1);
  EXPECT_EQ(rig.console.commandLine, "");
  EXPECT_EQ(rig.console.screenMode, common::ScreenMode::FullScreen);
  EXPECT_EQ(rig.console.programPath, "");
  EXPECT_EQ(rig.pc.screen.Cell(1, 1).attr, 7);  // not cleared

  Rig three;
  three.pc.dos.major = 3;
  three.pc.dos.minor = 0;
  EXPECT_EQ(three.Init(""), 0);
}

// A tail with neither /W nor /NW selects standard mode. ConsoleWrite adds no line end, so A and B
// share a line, and the screen itself must hold nothing but blanks.
TEST(ConsoleInit, StandardModeWritesToStandardOutput) {
  Rig rig;
  rig.Init("abc");
  EXPECT_EQ(rig.console.screenMode, common::ScreenMode::Standard);
  common::ConsoleLine(rig.console, "Hello");
  common::ConsoleWrite(rig.console, "A");
  common::ScreenWriteLn(rig.console, "B");
  EXPECT_EQ(rig.pc.standardOutput.text, "Hello\r\nAB\r\n");
  EXPECT_EQ(rig.pc.ScreenText().find_first_not_of("\n "), std::string::npos);
}

// Only the Console target follows the mode. Window reaches the screen although the mode is
// standard, and StandardOutput bypasses the screen although the second rig runs with /W. Setting
// the target back to Console makes the mode decide again, so "back" lands on standard output.
TEST(ConsoleOutput, TheTargetChoosesTheScreenWhateverTheMode) {
  Rig rig;
  rig.Init("abc");
  EXPECT_EQ(rig.console.outputTarget, common::OutputTarget::Console);
  common::SetOutputTarget(rig.console, common::OutputTarget::Window);
  common::ConsoleLine(rig.console, "window");
  common::ConsoleEmptyLine(rig.console);
  common::SetOutputTarget(rig.console, common::OutputTarget::StandardOutput);
  common::ConsoleWrite(rig.console, "out");
  common::ConsoleLine(rig.console, "");
  common::ConsoleFlush(rig.console);
  common::SetOutputTarget(rig.console, common::OutputTarget::Console);
  common::ScreenWriteLn(rig.console, "back");
  EXPECT_EQ(rig.pc.standardOutput.text, "out\r\nback\r\n");
  EXPECT_EQ(rig.Row(1, 1, 6), "window");
  EXPECT_EQ(rig.pc.ScreenText().find("out"), std::string::npos);

  Rig window;
  window.Init("/W");
  common::SetOutputTarget(window.console, common::OutputTarget::StandardOutput);
  common::ConsoleLine(window.console, "report");
  EXPECT_EQ(window.pc.standardOutput.text, "report\r\n");
  EXPECT_EQ(window.pc.ScreenText().find("report"), std::string::npos);
}

// The attribute is picked during Init, so the video mode has to be set before it. Mode 7 gives
// attribute 7, the default mode 23 (0x17: foreground 7 on background 1).
TEST(ConsoleInit, TextAttributeFollowsTheVideoMode) {
  Rig mono;
  mono.pc.screen.SetVideoMode(7);
  mono.Init("/NW");
  EXPECT_EQ(mono.console.textAttribute, 7);
  EXPECT_EQ(mono.pc.screen.Cell(1, 1).attr, 7);

  Rig colour;
  colour.Init("/NW");
  EXPECT_EQ(colour.console.textAttribute, 23);
  EXPECT_EQ(colour.console.screenMode, common::ScreenMode::FullScreen);
  EXPECT_EQ(colour.pc.screen.Cell(1, 1).attr, 23);
  // Cell takes the column first; together with cell 1, 1 this corner shows that the clearing
  // covered the whole screen.
  EXPECT_EQ(colour.pc.screen.Cell(80, 25).attr, 23);
  common::ConsoleLine(colour.console, "full");
  EXPECT_EQ(colour.Row(1, 1, 4), "full");
  EXPECT_EQ(colour.pc.standardOutput.text, "");
}

// The switch is found as a substring of the upper-cased line, so /WATSON and /wholesum match too.
// /NW does not contain "/W", and when both are given the window wins in either order.
TEST(ConsoleInit, AnySlashWOpensTheDefaultWindow) {
  for (const char* tail : {"/WATSON", "/wholesum", "/NW /W", "/W /NW"}) {
    Rig rig;
    rig.pc.screen.SetAttribute(7);
    rig.Init(tail);
    EXPECT_EQ(rig.console.screenMode, common::ScreenMode::Window) << tail;
    EXPECT_EQ(rig.pc.screen.WindowLeft(), 3);
    EXPECT_EQ(rig.pc.screen.WindowTop(), 3);
    EXPECT_EQ(rig.pc.screen.WindowRight(), 78);
    EXPECT_EQ(rig.pc.screen.WindowBottom(), 23);
    EXPECT_EQ(rig.pc.screen.Cell(3, 3).attr, 23);
    EXPECT_EQ(rig.pc.screen.Cell(78, 23).attr, 23);
    // The attribute 7 set before Init survives here, so only the window was cleared.
    EXPECT_EQ(rig.pc.screen.Cell(2, 3).attr, 7);  // outside the window
    common::ConsoleLine(rig.console, "in");
    EXPECT_EQ(rig.Row(3, 3, 2), "in");
    EXPECT_EQ(rig.pc.standardOutput.text, "");
  }
}

// The digits after /WW are fixed-width fields: left, top, right and bottom with two characters
// each, then the attribute with three. /WW05041020030 reads as 5, 4, 10, 20 and 30. The attribute
// is kept as a byte, so 999 becomes 999 - 3 * 256 = 231. It is also used when the bounds are
// rejected: /WW20031023023 has left 20 beyond right 10, which leaves the whole screen as window
// but still clears it with 23.
TEST(ConsoleInit, ReadsTheFieldsOfSlashWW) {
  struct Case {
    std::string tail;
    int left, top, right, bottom;
    uint8_t attr;
  } cases[] = {
      {"/WW03037823023", 3, 3, 78, 23, 23},
      {"/WW05041020030", 5, 4, 10, 20, 30},
      {"/WW0510 720031", 5, 10, 7, 20, 31},    // leading blank of a field skipped
      {"/WW0101802507", 1, 1, 80, 25, 0},      // attribute "07 ": the blank makes it no number
      {"/q /WW02020909999", 2, 2, 9, 9, 231},  // 999 used as a byte
      // Ignored windows: the whole screen stays the window.
      {"/WW", 1, 1, 80, 25, 0},               // no digits: every field reads 0
      {"/WW03037899112", 1, 1, 80, 25, 112},  // right edge 99
      {"/WW05XX702003A", 1, 1, 80, 25, 0},    // not numbers read as 0
      {"/WW20031023023", 1, 1, 80, 25, 23},   // left beyond right
      {"/WW03207810023", 1, 1, 80, 25, 23},   // top beyond bottom
      {"/WW03037826023", 1, 1, 80, 25, 23},   // bottom beyond the screen
  };
  for (const Case& c : cases) {
    Rig rig;
    // A known attribute that none of the cases expects, so that the corner cells can only match if
    // Init cleared them.
    rig.pc.screen.SetAttribute(7);
    rig.Init(c.tail);
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(rig.console.screenMode, common::ScreenMode::Window);
    EXPECT_EQ(rig.console.textAttribute, c.attr);
    EXPECT_EQ(rig.pc.screen.WindowLeft(), c.left);
    EXPECT_EQ(rig.pc.screen.WindowTop(), c.top);
    EXPECT_EQ(rig.pc.screen.WindowRight(), c.right);
    EXPECT_EQ(rig.pc.screen.WindowBottom(), c.bottom);
    // The window (or the whole screen) is cleared with the attribute.
    EXPECT_EQ(rig.pc.screen.Cell(c.left, c.top).attr, c.attr);
    // The opposite corner proves that the clearing reached the right and bottom edges, not just
    // the first cell.
    EXPECT_EQ(rig.pc.screen.Cell(c.right, c.bottom).attr, c.attr);
  }
}

// The window is five columns wide, so the eight letters split into "abcde" and "fgh". Reading six
// columns, and the rows above and below, shows that neither wrapping nor scrolling spills over the
// edges.
TEST(ConsoleOutput, TextWrapsAndScrollsInsideTheWindow) {
  Rig rig;
  rig.Init("/WW10051407023");  // columns 10 to 14, rows 5 to 7
  common::ConsoleLine(rig.console, "abcdefgh");
  EXPECT_EQ(rig.Row(5, 10, 6), "abcde ");
  EXPECT_EQ(rig.Row(6, 10, 6), "fgh   ");
  EXPECT_EQ(rig.Row(5, 1, 9), std::string(9, ' '));
  common::ConsoleLine(rig.console, "one");
  common::ConsoleLine(rig.console, "two");
  // Four rows of text and the cursor's empty row in a three-row window: the
  // rows of abcdefgh have scrolled away.
  EXPECT_EQ(rig.Row(5, 10, 5), "one  ");
  EXPECT_EQ(rig.Row(6, 10, 5), "two  ");
  EXPECT_EQ(rig.Row(7, 10, 5), "     ");
  // The cursor row counts from the window's top: row 3 of the window is row 7 of the screen.
  EXPECT_EQ(rig.pc.screen.WhereY(), 3);
  EXPECT_EQ(rig.Row(4, 10, 5), std::string(5, ' '));
  EXPECT_EQ(rig.Row(8, 10, 5), std::string(5, ' '));
}

// A printer whose readiness follows a script, one answer per status query.
class ScriptedPrinter : public pc::Printer {
 public:
  // Answers for successive Status calls. Once they are used up, Status reports 0x90, a ready
  // printer.
  std::vector<uint8_t> statuses;
  // Counts on past the end of the script, so a test also notices queries it did not plan for.
  size_t queries = 0;
  std::string text;
  uint8_t Status() override {
    uint8_t s = queries < statuses.size() ? statuses[queries] : 0x90;
    ++queries;
    return s;
  }
  void Write(std::string_view t) override { text.append(t); }
  void Close() override {}
};

// A rig with a report file already open on drive A:, given to the console without OpenReport. The
// console's reportOn is left for the test to switch on, which lets a test have an open file and no
// echo. The constructor uses EXPECT because a fatal assertion cannot return from a constructor.
struct ReportRig : Rig {
  int handle = -1;
  ReportRig() {
    Init("");
    EXPECT_EQ(pc.files.Create("A:\\REPORT.TXT", handle), 0);
    console.reportFile = handle;
  }
  // Closes the file before reading its contents back. Call it once, after the last output, because
  // the console still holds the closed handle.
  std::string Report() {
    pc.files.Close(handle);
    return pc.driveA->Text("\\REPORT.TXT");
  }
};

// With report and printer both on, the function called decides the route: the All variants reach
// all three devices, ConsoleLine and ConsoleWrite the screen and report, ScreenWriteLn the screen
// alone. The two Write calls add no line end, hence the joined text "partscreen+reportscreen
// only".
TEST(ConsoleOutput, LineGoesToScreenAndReportNotPrinter) {
  ReportRig rig;
  rig.console.reportOn = true;
  rig.console.printerOn = true;
  common::ConsoleLine(rig.console, "plain");
  common::ConsoleLineAll(rig.console, "all");
  common::ConsoleWriteAll(rig.console, "part");
  common::ConsoleWrite(rig.console, "screen+report");
  common::ScreenWriteLn(rig.console, "screen only");
  EXPECT_EQ(rig.pc.standardOutput.text, "plain\r\nall\r\npartscreen+reportscreen only\r\n");
  EXPECT_EQ(rig.pc.printer.text, "all\r\npart");
  EXPECT_EQ(rig.Report(), "plain\r\nall\r\npartscreen+report");
  EXPECT_EQ(rig.console.reportResult, 0);
}

// Both echoes are switched on in every case, so the target bits alone explain why a device stays
// empty.
TEST(ConsoleOutput, EchoLineGoesToTheNamedTargetsOnly) {
  struct Case {
    unsigned targets;
    const char* screen;
    const char* report;
    const char* printer;
  };
  const Case cases[] = {
      {common::kEchoScreen, "x\r\n", "", ""},
      {common::kEchoReport | common::kEchoPrinter, "", "x\r\n", "x\r\n"},
      {common::kEchoAll, "x\r\n", "x\r\n", "x\r\n"},
  };
  for (const Case& c : cases) {
    ReportRig rig;
    rig.console.reportOn = true;
    rig.console.printerOn = true;
    common::EchoLine(rig.console, "x", c.targets);
    EXPECT_EQ(rig.pc.standardOutput.text, c.screen) << c.targets;
    EXPECT_EQ(rig.Report(), c.report) << c.targets;
    EXPECT_EQ(rig.pc.printer.text, c.printer) << c.targets;
  }
}

// The screen gets each line, while printer and report need their switches. The report handle is
// open from the start, so its missing first two lines come from reportOn being off.
TEST(ConsoleOutput, EchoesOnlyWhatIsSwitchedOn) {
  ReportRig rig;
  common::ConsoleLineAll(rig.console, "off");
  rig.console.printerOn = true;
  common::ConsoleLineAll(rig.console, "printer");
  rig.console.printerOn = false;
  rig.console.reportOn = true;
  common::ConsoleLineAll(rig.console, "report");
  EXPECT_EQ(rig.pc.standardOutput.text, "off\r\nprinter\r\nreport\r\n");
  EXPECT_EQ(rig.pc.printer.text, "printer\r\n");
  EXPECT_EQ(rig.Report(), "report\r\n");
}

// Any of the bits 0x01, 0x04 and 0x20 makes the printer not ready; the other five are ignored.
// 0xDA sets exactly those five and still counts as ready, while 0x30 fails through its 0x20 bit.
TEST(ConsoleOutput, PrinterReadyLooksAtTimeOutAndPaper) {
  struct Case {
    uint8_t status;
    bool ready;
  } cases[] = {{0x90, true},  {0x00, true},  {0x08, true},  {0x10, true},  {0xDA, true},
               {0x01, false}, {0x04, false}, {0x20, false}, {0x30, false}, {0xFF, false}};
  for (const Case& c : cases) {
    Rig rig;
    rig.Init("");
    rig.pc.printer.status = c.status;
    EXPECT_EQ(common::PrinterReady(rig.console), c.ready) << int(c.status);
  }
}

// The printer switch stays on here; it is the status that holds back both the text and its line
// end, while the other two outputs carry on.
TEST(ConsoleOutput, PrinterSwitchedOffSkipsOnlyThePrinter) {
  ReportRig rig;
  rig.console.reportOn = true;
  rig.console.printerOn = true;
  rig.pc.printer.status = 0x30;  // selected, out of paper
  common::ConsoleLineAll(rig.console, "Checking C:");
  EXPECT_EQ(rig.pc.printer.text, "");
  EXPECT_EQ(rig.pc.standardOutput.text, "Checking C:\r\n");
  EXPECT_EQ(rig.Report(), "Checking C:\r\n");
}

TEST(ConsoleOutput, PrinterIsAskedAgainForTheLineEnd) {
  pc::MemoryMachine pc;
  ScriptedPrinter printer;
  // The bundle is put together by hand to place the scripted printer where the rig would use the
  // in-memory one. The entries are positional, with the printer ninth.
  pc::Machine machine{pc.disk,     pc.cmos,    pc.memory,         pc.dos,    pc.files,
                      pc.keyboard, pc.screen,  pc.standardOutput, printer,   pc.speaker,
                      pc.child,    pc.restart, pc.notice,         pc.account};
  common::Console console(machine);
  common::ConsoleInit(console);
  console.printerOn = true;
  // One answer for each text and each line end of the two lines below. The total of four queries
  // also shows that ConsoleInit asks for no status.
  printer.statuses = {0x90, 0x01, 0x01, 0x90};
  common::ConsoleLineAll(console, "first");   // text printed, line end not
  common::ConsoleLineAll(console, "second");  // text skipped, line end printed
  EXPECT_EQ(printer.text, "first\r\n");
  EXPECT_EQ(printer.queries, 4u);
  EXPECT_EQ(pc.standardOutput.text, "first\r\nsecond\r\n");
}

// The hook takes over only the text of ConsoleLine; the line end still reaches standard output.
// Init has already filled screenLineHook, so it can be called without the test setting it.
TEST(ConsoleOutput, HooksReplaceTheWritesOfConsoleLine) {
  Rig rig;
  rig.Init("");
  std::vector<std::string> seen;
  rig.console.consoleWriteHook = [&](const std::string& text) { seen.push_back(text); };
  common::ConsoleLine(rig.console, "hooked");
  EXPECT_EQ(seen, std::vector<std::string>{"hooked"});
  EXPECT_EQ(rig.pc.standardOutput.text, "\r\n");
  rig.console.screenLineHook("direct");
  EXPECT_EQ(rig.pc.standardOutput.text, "\r\ndirect\r\n");
}

TEST(ConsoleOutput, ReportWriteFailureIsRecordedOnly) {
  Rig rig;
  rig.Init("");
  rig.console.reportOn = true;
  // The failed write must not hold up the screen output; its only trace is a nonzero reportResult.
  rig.console.reportFile = 57;  // not an open handle
  common::ConsoleLine(rig.console, "still shown");
  EXPECT_EQ(rig.pc.standardOutput.text, "still shown\r\n");
  EXPECT_NE(rig.console.reportResult, 0);
}

TEST(ConsoleOutput, OpenAndCloseTheReport) {
  Rig rig;
  rig.Init("");
  rig.pc.driveA->AddFile("\\OLD.TXT", std::string("old contents"));
  // Opening replaces an existing file, so the old contents are gone afterwards. ASSERT stops the
  // test here, since the later checks need the open report.
  ASSERT_EQ(common::OpenReport(rig.console, "A:\\OLD.TXT"), 0);
  EXPECT_TRUE(rig.console.reportOn);
  common::ConsoleLine(rig.console, "new");
  EXPECT_EQ(common::CloseReport(rig.console), 0);
  EXPECT_FALSE(rig.console.reportOn);
  EXPECT_EQ(rig.console.reportFile, -1);
  common::ConsoleLine(rig.console, "after");
  EXPECT_EQ(rig.pc.driveA->Text("\\OLD.TXT"), "new\r\n");
  // Closing when no report is open counts as success.
  EXPECT_EQ(common::CloseReport(rig.console), 0);

  // When the file cannot be created, the console must stay in its closed state, with echo off and
  // handle -1, so that later lines are not sent to a bad handle.
  rig.pc.driveA->SetReadOnly(true);
  EXPECT_NE(common::OpenReport(rig.console, "A:\\NEW.TXT"), 0);
  EXPECT_FALSE(rig.console.reportOn);
  EXPECT_EQ(rig.console.reportFile, -1);
}

// An unquoted value ends at a blank, slash, comma or semicolon, or at the line's end. A quote
// counts only as the value's first character; then everything up to the same quote belongs to the
// value. A missing switch and an empty value both give an empty string, so the caller can't tell
// them apart here.
TEST(GetSwitchValue, TakesValueToATerminatorOrInQuotes) {
  struct Case {
    std::string line, switchText, value;
  } cases[] = {
      {"/LIST=C:\\A.LST /Q ", "/LIST=", "C:\\A.LST"},
      {"/REPORT=OUT.TXT/Q ", "/REPORT=", "OUT.TXT"},
      {"/REPORT=\"C:\\MY REP.TXT\" ", "/REPORT=", "C:\\MY REP.TXT"},
      {"/LIST=A,B ", "/LIST=", "A"},
      {"/LIST=A;B ", "/LIST=", "A"},
      {"/LIST= /Q ", "/LIST=", ""},
      {"/LIST='A B' ", "/LIST=", "A B"},
      {"/LIST=\"A\" /Q ", "/LIST=", "A"},
      {"/LIST=\"A/B,C;D\" ", "/LIST=", "A/B,C;D"},
      {"/LIST='A\"B' ", "/LIST=", "A\"B"},    // only the same quote closes
      {"/LIST=\"A B ", "/LIST=", "A B "},     // no closing quote: to the end
      {"/LIST=X\"Y\" ", "/LIST=", "X\"Y\""},  // a quote inside is ordinary
      {"/Q /N=5 /N=7 ", "/N=", "5"},          // the first occurrence
      {"/FL=A /LIST=B ", "/LIST=", "B"},
      {"/LIST=END", "/LIST=", "END"},  // ends at the line's end
      {"/Q ", "/LIST=", ""},
      {"/LIST=\"", "/LIST=", ""},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.console.commandLine = c.line;
    EXPECT_EQ(common::GetSwitchValue(rig.console, c.switchText), c.value) << c.line;
  }
}

// GetSwitchList differs in one point: a comma no longer ends the value. Blank, slash and semicolon
// still do, so "/D=C, D " stops after "C,".
TEST(GetSwitchValue, AListRunsOnOverCommas) {
  struct Case {
    std::string line, value;
  } cases[] = {
      {"/D=C,D /Q ", "C,D"}, {"/D=C:,D:/Q ", "C:,D:"}, {"/D=C;D ", "C"},
      {"/D=,C ", ",C"},      {"/D='C D' ", "C D"},     {"/D=C, D ", "C,"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.console.commandLine = c.line;
    // The expectation below is worked out from the list value: "C:,D:" gives "C:" and ",C" gives
    // an empty string. "C D" has no comma, so find returns npos and substr keeps it whole.
    EXPECT_EQ(common::GetSwitchList(rig.console, "/D="), c.value) << c.line;
    // The plain value still ends at the comma.
    EXPECT_EQ(common::GetSwitchValue(rig.console, "/D="),
              c.value.substr(0, c.value[0] == ',' ? 0 : c.value.find(',')))
        << c.line;
  }
}

// Quotes do not protect the text while the line is built, so the three blanks inside them have
// shrunk to one by the time the value is read. HasSwitch compares exactly, and the built line has
// no lower-case a to z, so switches must be asked for in capitals.
TEST(GetSwitchValue, WorksOnTheBuiltCommandLine) {
  Rig rig;
  rig.Init("/report=\"c:\\my   rep.txt\"  /q");
  EXPECT_EQ(common::GetSwitchValue(rig.console, "/REPORT="), "C:\\MY REP.TXT");
  EXPECT_TRUE(common::HasSwitch(rig.console, "/Q"));
  EXPECT_TRUE(common::HasSwitch(rig.console, "REP"));  // plain substring
  EXPECT_FALSE(common::HasSwitch(rig.console, "/report="));
}

// The directory runs up to and including the last backslash, slash or colon, so a file name can be
// appended directly. A bare name has an empty directory.
TEST(ConsoleInit, SplitsTheProgramPath) {
  struct Case {
    std::string path, dir;
  } cases[] = {
      {"C:\\TOOLS\\PROGRAM.EXE", "C:\\TOOLS\\"},
      {"C:\\ZENDREL.EXE", "C:\\"},
      {"/usr/local/bin/zendrel", "/usr/local/bin/"},
      {"C:ZENDREL.EXE", "C:"},
      {"zendrel", ""},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.pc.dos.programPath = c.path;
    rig.Init("");
    EXPECT_EQ(rig.console.programPath, c.path);
    EXPECT_EQ(rig.console.programDir, c.dir) << c.path;
    EXPECT_EQ(rig.console.yesLetter, 'Y');
    EXPECT_EQ(rig.console.noLetter, 'N');
  }
}

// The short directory is limited to 67 characters, which here removes its closing slash as well;
// programDirFull keeps all 72. The path of 72 + 7 = 79 characters still fits uncut.
TEST(ConsoleInit, CutsLongProgramPaths) {
  // A directory of 72 characters is cut to 67.
  Rig rig;
  std::string dir = "/" + std::string(70, 'd') + "/";
  rig.pc.dos.programPath = dir + "zendrel";
  rig.Init("");
  EXPECT_EQ(rig.console.programPath, dir + "zendrel");
  EXPECT_EQ(rig.console.programDir, "/" + std::string(66, 'd'));
  EXPECT_EQ(rig.console.programDirFull, dir);

  // A path beyond 80 characters: only its first 79 are split.
  Rig longer;
  // The directory has 3 + 90 + 1 = 94 characters, so its last slash lies beyond the 79 that are
  // split. The last separator within them is the one after "a", which leaves "/a/".
  std::string deep = "/a/" + std::string(90, 'd') + "/";
  longer.pc.dos.programPath = deep + "zendrel";
  longer.Init("");
  EXPECT_EQ(longer.console.programPath, longer.pc.dos.programPath.substr(0, 80));
  EXPECT_EQ(longer.console.programDir, "/a/");
  EXPECT_EQ(longer.console.programDirFull, deep);
}

// The scanner's program and its driver file must both lie in the program's directory. A result of
// 0 could also be the exit status of a scanner that ran, so the number of runs is checked as well.
TEST(RunMemoryScanner, NeedsBothFilesBesideTheProgram) {
  struct Case {
    std::vector<std::string> files;
    bool runs;
  } cases[] = {
      {{}, false},
      {{"C:\\TOOLS\\TORVEX.COM"}, false},
      {{"C:\\TOOLS\\TORVEX.DRV"}, false},
      {{"C:\\TORVEX.COM", "C:\\TORVEX.DRV"}, false},  // not beside the program
      {{"C:\\TOOLS\\TORVEX.COM", "C:\\TOOLS\\TORVEX.DRV"}, true},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.Init("");
    rig.pc.child.files = c.files;
    rig.pc.child.exitStatus = 2;
    EXPECT_EQ(common::RunMemoryScanner(rig.console), c.runs ? 2 : 0);
    // ASSERT protects the access to runs[0] below, which would be invalid if nothing had run.
    ASSERT_EQ(rig.pc.child.runs.size(), c.runs ? 1u : 0u);
    if (c.runs) {
      EXPECT_EQ(rig.pc.child.runs[0].path, "C:\\TOOLS\\TORVEX.COM");
      EXPECT_EQ(rig.pc.child.runs[0].parameters, " /SILENT");
    }
  }
}

// Only the low byte of the status is returned: 0x0102 gives 2, and 0x0300 gives 0, the same as a
// scanner that was not run.
TEST(RunMemoryScanner, ReturnsTheLowByteOfTheExitStatus) {
  struct Case {
    int status;
    uint8_t result;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {0x0102, 2}, {0x0300, 0}, {255, 255}};
  for (const Case& c : cases) {
    Rig rig;
    rig.pc.dos.programPath = "/opt/kit/zendrel";
    rig.Init("");
    rig.pc.child.files = {"/opt/kit/TORVEX.COM", "/opt/kit/TORVEX.DRV"};
    rig.pc.child.exitStatus = c.status;
    EXPECT_EQ(common::RunMemoryScanner(rig.console), c.result) << c.status;
  }
}

// The directory has 96 characters, so programDir shrinks to "/opt/" while the search must use the
// full one. Files placed at the shortened directory must give 0 with no match, and only those in
// the full directory may run.
TEST(RunMemoryScanner, LooksInTheWholeDirectoryOfALongPath) {
  Rig rig;
  std::string dir = "/opt/" + std::string(90, 'd') + "/";
  rig.pc.dos.programPath = dir + "zendrel";
  rig.Init("");
  // Confirms that the path really was shortened; otherwise the files placed next would lie in the
  // right directory and the check would prove nothing.
  ASSERT_EQ(rig.console.programDir, "/opt/");
  // A file at the cut directory must not be taken for the scanner.
  std::string cut = rig.console.programDir;
  rig.pc.child.files = {cut + "TORVEX.COM", cut + "TORVEX.DRV"};
  EXPECT_EQ(common::RunMemoryScanner(rig.console), 0);
  rig.pc.child.files = {dir + "TORVEX.COM", dir + "TORVEX.DRV"};
  rig.pc.child.exitStatus = 1;
  EXPECT_EQ(common::RunMemoryScanner(rig.console), 1);
  EXPECT_EQ(rig.pc.child.runs.back().path, dir + "TORVEX.COM");
}

// Hidden, system and read-only entries are found as well as directories, and letter case does not
// matter. A drive that was never added and an empty path simply count as not found.
TEST(FileExists, FindsFilesDirectoriesHiddenAndSystemEntries) {
  Rig rig;
  pc::MemoryDrive* c = rig.pc.AddDrive('C');
  c->AddFile("\\PLAIN.TXT", std::string("x"));
  c->AddFile("\\HIDDEN.SYS", std::string("x"), pc::kAttrHidden);
  c->AddFile("\\IO.SYS", std::string("x"), pc::kAttrHidden | pc::kAttrSystem | 1);
  c->AddDirectory("\\DOS");
  c->AddFile("\\DOS\\FORMAT.COM", std::string("x"));
  for (const char* path : {"C:\\PLAIN.TXT", "C:\\HIDDEN.SYS", "C:\\IO.SYS", "C:\\DOS",
                           "C:\\DOS\\FORMAT.COM", "c:\\dos\\format.com"}) {
    EXPECT_TRUE(common::FileExists(rig.machine, path)) << path;
  }
  for (const char* path : {"C:\\MISSING.TXT", "C:\\DOS\\MISSING.COM", "Q:\\PLAIN.TXT", ""}) {
    EXPECT_FALSE(common::FileExists(rig.machine, path)) << path;
  }
}

}  // namespace
