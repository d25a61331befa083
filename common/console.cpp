// The start-up unit and the Console output operations.
#include "common/console.h"

#include <string_view>

#include "platform/dos/command_tail.h"
#include "platform/dos/dos_names.h"

namespace common {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr uint8_t kMonochromeMode = 7;
constexpr uint8_t kMonochromeAttribute = 7;
constexpr uint8_t kColourAttribute = 23;  // light grey on blue
constexpr size_t kMaxProgramPath = 80;
constexpr size_t kSplitLength = 79;
constexpr size_t kMaxProgramDir = 67;

bool IsSwitchTerminator(char c) { return c == ' ' || c == ',' || c == '/' || c == ';'; }

bool IsPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The directory part of a path, up to and including its last separator.
std::string DirectoryPart(const std::string& path) {
  // Walks back to the last separator: "C:\TOOLS\X.EXE" gives "C:\TOOLS\" and "C:X.EXE" gives "C:".
  // A bare file name has no directory part and gives an empty text.
  for (size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return path.substr(0, i);
  }
  return std::string();
}

// A field of the /WW switch read as a decimal integer: leading blanks
// skipped, an optional sign, then digits up to the field's end. Anything else
// (also an empty field) reads as 0. The value is used as a byte.
uint8_t FieldValue(const std::string& text, size_t start, size_t length) {
  // A start beyond the text is tested first because substr would throw there; a field that is
  // merely too short is cut at the text's end.
  std::string field = start < text.size() ? text.substr(start, length) : std::string();
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
    negative = field[i] == '-';
    ++i;
  }
  // Reached with nothing left after the blanks and the sign, so a lone "-" also reads as 0.
  if (i == field.size()) return 0;
  int value = 0;
  for (; i < field.size(); ++i) {
    // A trailing blank counts as a wrong character too: "23 " reads as 0, while "023" and " 23"
    // read as 23.
    if (field[i] < '0' || field[i] > '9') return 0;
    value = value * 10 + (field[i] - '0');
  }
  // The conversion wraps modulo 256: 300 becomes 44 and -1 becomes 255.
  return static_cast<uint8_t>(negative ? -value : value);
}

void ReportWrite(Console& console, std::string_view text) {
  if (console.reportFile < 0 || text.empty()) return;
  uint32_t done = 0;
  int result =
      console.machine.files.Write(console.reportFile, reinterpret_cast<const uint8_t*>(text.data()),
                                  static_cast<uint32_t>(text.size()), done);
  // A write that reports success but stores fewer bytes is turned into a disk write error, so a
  // full disk does not pass unnoticed.
  if (result == 0 && done < text.size()) result = pc::kErrDiskWrite;
  if (result != 0 && console.reportResult == 0) console.reportResult = result;
}

void PrinterWrite(Console& console, std::string_view text) {
  // The printer's status is asked for only while printing is on.
  if (!console.printerOn || !PrinterReady(console)) return;
  console.machine.printer.Write(text);
}

}  // namespace

Console::Console(pc::Machine& m) : machine(m) {
  // Both hooks capture this, so a Console has to stay where it was built: the hooks of a copy
  // would still write through the first object.
  consoleWriteHook = [this](const std::string& text) { ConsoleWrite(*this, text); };
  screenLineHook = [this](const std::string& text) { ScreenWriteLn(*this, text); };
}

std::string CutText(const std::string& text, size_t limit) {
  return text.size() > limit ? text.substr(0, limit) : text;
}

int ConsoleInit(Console& console) {
  pc::Machine& machine = console.machine;
  if (machine.dos.MajorVersion() < 3) return 1;

  // The parameters, split at every control character or blank, each
  // followed by one blank.
  std::string line;
  for (const std::string& parameter : pc::SplitParameters(machine.dos.CommandTail())) {
    line += parameter;
    line += ' ';
  }
  // Upper case lets the switch searches, which compare exactly, find what was typed in lower case.
  // The cut to 255 characters may drop the last blank.
  line = pc::DosUpper(CutText(line));
  console.commandLine = line;

  console.textAttribute =
      machine.screen.VideoMode() == kMonochromeMode ? kMonochromeAttribute : kColourAttribute;

  // A substring search, so "/WW" passes this test as well, while "/NW" does not contain "/W". When
  // both "/W" and "/NW" are given, the window wins.
  if (HasSwitch(console, "/W")) {
    console.screenMode = ScreenMode::Window;
    int left = 3, top = 3, right = 78, bottom = 23;
    size_t p = line.find("/WW");
    if (p != std::string::npos) {
      // The fields have fixed places after the switch: "/WW03037823023" gives left 3, top 3, right
      // 78, bottom 23 and attribute 23. A field left out becomes 0; the defaults above do not fill
      // it in.
      left = FieldValue(line, p + 3, 2);
      top = FieldValue(line, p + 5, 2);
      right = FieldValue(line, p + 7, 2);
      bottom = FieldValue(line, p + 9, 2);
      console.textAttribute = FieldValue(line, p + 11, 3);
    }
    machine.screen.SetAttribute(console.textAttribute);
    machine.screen.Window(left, top, right, bottom);
    machine.screen.ClearScreen();
    machine.screen.Flush();
  } else if (HasSwitch(console, "/NW")) {
    console.screenMode = ScreenMode::FullScreen;
    machine.screen.SetAttribute(console.textAttribute);
    machine.screen.ClearScreen();
    machine.screen.Flush();
  } else {
    console.screenMode = ScreenMode::Standard;
  }

  const std::string path = machine.dos.ProgramPath();
  console.programPath = CutText(path, kMaxProgramPath);
  // The path is cut before its directory is taken, so a separator beyond the 79th character plays
  // no part here; programDirFull below comes from the uncut path.
  console.programDir = CutText(DirectoryPart(CutText(path, kSplitLength)), kMaxProgramDir);
  console.programDirFull = DirectoryPart(path);

  console.yesLetter = 'Y';
  console.noLetter = 'N';
  return 0;
}

void ScreenWrite(Console& console, const std::string& text) {
  // The tap comes before the tests for empty text, so it is also told of texts that then write
  // nothing.
  if (console.screenTap && console.outputTarget != OutputTarget::StandardOutput) {
    console.screenTap(text);
  }
  switch (console.outputTarget) {
    case OutputTarget::Console:
      if (console.screenMode == ScreenMode::Standard) {
        console.machine.standardOutput.Write(text);
        console.machine.standardOutput.Flush();
      } else {
        console.machine.screen.Write(text);
        console.machine.screen.Flush();
      }
      break;
    case OutputTarget::Window:
      if (text.empty()) return;
      console.machine.screen.Write(text);
      console.machine.screen.Flush();
      break;
    case OutputTarget::StandardOutput:
      if (text.empty()) return;
      // Left unflushed; SetOutputTarget or ConsoleFlush pushes the text out later.
      console.machine.standardOutput.Write(text);
      break;
  }
}

void SetOutputTarget(Console& console, OutputTarget target) {
  // Flushing before the switch keeps the order: text still held for standard output appears ahead
  // of what the next target writes.
  if (console.outputTarget == OutputTarget::StandardOutput) console.machine.standardOutput.Flush();
  console.outputTarget = target;
}

void ConsoleFlush(Console& console) {
  console.machine.screen.Flush();
  console.machine.standardOutput.Flush();
}

void ConsoleWrite(Console& console, const std::string& text) {
  ScreenWrite(console, text);
  if (console.reportOn) ReportWrite(console, text);
}

void ScreenWriteLn(Console& console, const std::string& text) {
  // Text and line end go out as two writes, so screenTap sees them as two calls.
  ScreenWrite(console, text);
  ScreenWrite(console, std::string(kLineEnd));
}

void Echo(Console& console, const std::string& text, unsigned targets) {
  if (targets & kEchoScreen) ScreenWrite(console, text);
  // A failed write is kept in reportResult and does not stop the echo to the printer.
  if ((targets & kEchoReport) && console.reportOn) ReportWrite(console, text);
  if (targets & kEchoPrinter) PrinterWrite(console, text);
}

void EchoLine(Console& console, const std::string& text, unsigned targets) {
  Echo(console, text, targets);
  Echo(console, std::string(kLineEnd), targets);
}

void ConsoleWriteAll(Console& console, const std::string& text) { Echo(console, text, kEchoAll); }

void ConsoleLine(Console& console, const std::string& text) {
  // The hook receives the text without its line end. The line end below goes straight to the
  // screen and report, so a replaced hook does not redirect it.
  if (console.consoleWriteHook) {
    console.consoleWriteHook(text);
  } else {
    ConsoleWrite(console, text);
  }
  ScreenWrite(console, std::string(kLineEnd));
  if (console.reportOn) ReportWrite(console, kLineEnd);
}

void ConsoleLineAll(Console& console, const std::string& text) {
  EchoLine(console, text, kEchoAll);
}

void ConsoleEmptyLine(Console& console) { ConsoleWrite(console, std::string(kLineEnd)); }

bool PrinterReady(Console& console) {
  // The constant is a mask: one of its bits set in the status is enough to count as not ready.
  return (console.machine.printer.Status() & pc::kPrinterNotReady) == 0;
}

int OpenReport(Console& console, const std::string& path) {
  int handle = -1;
  // The new handle stays in a local until Create succeeds, so a failure leaves the Console's
  // report fields as they were.
  int result = console.machine.files.Create(path, handle);
  if (result != 0) return result;
  console.reportFile = handle;
  console.reportResult = 0;
  console.reportOn = true;
  return 0;
}

int CloseReport(Console& console) {
  // Cleared first, even when no file is open, so later output no longer goes to the report.
  // Closing twice is harmless: the second call returns 0.
  console.reportOn = false;
  if (console.reportFile < 0) return 0;
  console.machine.files.Commit(console.reportFile);
  int result = console.machine.files.Close(console.reportFile);
  console.reportFile = -1;
  return console.reportResult != 0 ? console.reportResult : result;
}

namespace {

std::string SwitchValue(const Console& console, const std::string& switchText, bool commaJoins) {
  const std::string& line = console.commandLine;
  // The first occurrence counts. A missing switch and a switch without a value both give an empty
  // text, so HasSwitch is needed to tell them apart.
  size_t at = line.find(switchText);
  if (at == std::string::npos) return std::string();
  size_t start = at + switchText.size();
  size_t end = start;
  // For "/D=C,D " the value is "C" when commas end it and "C,D" when commaJoins is set.
  auto ends = [&](char c) { return IsSwitchTerminator(c) && !(commaJoins && c == ','); };
  while (end < line.size() && !ends(line[end])) ++end;
  if (end > start && (line[start] == '"' || line[start] == '\'')) {
    // A value opening with a quote runs to the next quote of the same kind, past blanks and other
    // terminators: "/LIST='A B' " gives "A B". Without a closing quote the rest of the command
    // line is taken.
    size_t close = line.find(line[start], start + 1);
    if (close == std::string::npos) close = line.size();
    return CutText(line.substr(start + 1, close - start - 1));
  }
  return CutText(line.substr(start, end - start));
}

}  // namespace

std::string GetSwitchValue(const Console& console, const std::string& switchText) {
  return SwitchValue(console, switchText, false);
}

std::string GetSwitchList(const Console& console, const std::string& switchText) {
  return SwitchValue(console, switchText, true);
}

bool HasSwitch(const Console& console, const std::string& text) {
  // The text may stand anywhere, inside another switch or a value too, and has to be given in
  // upper case to match.
  return console.commandLine.find(text) != std::string::npos;
}

bool FileExists(pc::Machine& machine, const std::string& path) {
  bool isFile = false;
  return FileExists(machine, path, isFile);
}

bool FileExists(pc::Machine& machine, const std::string& path, bool& isFile) {
  return machine.files.Exists(path, isFile) == 0;
}

uint8_t RunMemoryScanner(Console& console) {
  // The files are looked up in the program's whole directory: a directory
  // cut to the DOS length limit would name some other place.
  const std::string& dir =
      console.programDirFull.empty() ? console.programDir : console.programDirFull;
  const std::string scanner = dir + kMemoryScanner;
  // Both files are checked before the run, so a scanner without its companion is not started.
  if (!console.machine.child.Exists(scanner)) return 0;
  if (!console.machine.child.Exists(dir + kMemoryScannerCompanion)) return 0;
  int status = console.machine.child.Run(scanner, " /SILENT");
  // Only the low byte is kept: a status of 0x0103 returns 3, and 0x0100 returns 0, the same as
  // when nothing was run.
  return static_cast<uint8_t>(status & 0xFF);
}

}  // namespace common
