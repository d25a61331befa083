// The start-up unit shared by both programs: the CommandLine, the screen
// mode, the program's own path, the yes/no letters, the Console output
// operations with their target, report and printer echo, switch values, and
// the memory scanner run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/machine.h"

namespace common {

constexpr size_t kMaxText = 255;

enum class ScreenMode { Standard, Window, FullScreen };

// Where the output operations send their screen text. Krovis stays on
// Console all along; Zendrel turns to Window once its command line is read,
// and to StandardOutput for its debug report only.
enum class OutputTarget {
  Console,         // as the screen mode directs it (standard mode: standard output)
  Window,          // the console window of the screen driver, whatever the mode
  StandardOutput,  // the DOS standard output, not flushed after each text
};

struct Console {
  explicit Console(pc::Machine& m);
  pc::Machine& machine;
  std::string commandLine;  // parameters, each followed by a blank, upper case
  std::string programPath;  // at most 80 characters
  std::string programDir;   // at most 67 characters, ends in the separator
  // The whole directory of the program's path, never cut; where the scanner
  // is looked for (a cut directory would name another place).
  std::string programDirFull;
  char yesLetter = 'Y';
  char noLetter = 'N';
  bool reportOn = false;
  bool printerOn = false;
  int reportFile = -1;  // DOS handle of the report file when open
  // First I/O result of a failed write to the report file (0: none). The
  // output operations go on regardless; the program may look at it.
  int reportResult = 0;
  ScreenMode screenMode = ScreenMode::FullScreen;
  OutputTarget outputTarget = OutputTarget::Console;  // changed by SetOutputTarget
  uint8_t textAttribute = 23;
  std::function<void(const std::string&)> consoleWriteHook;  // starts as ConsoleWrite
  std::function<void(const std::string&)> screenLineHook;    // starts as ScreenWriteLn
  // Told each text for the screen (not that of the StandardOutput target):
  // what a program keeps of the lines it showed.
  std::function<void(const std::string&)> screenTap;
};

// Returns 1 when the DOS major version is below 3 (nothing else set up), else 0.
int ConsoleInit(Console& console);

// Text to the screen of the output target. On the Console target: in the
// current mode (standard output, or the screen driver in window and
// full-screen mode), flushed. On the Window target: the screen driver,
// flushed; on the StandardOutput target: standard output. The last two write
// nothing at all for an empty text.
void ScreenWrite(Console& console, const std::string& text);

// The places a text can go, any of them together.
enum EchoTarget : unsigned {
  kEchoScreen = 1,   // the screen of the output target
  kEchoReport = 2,   // the report file, when on
  kEchoPrinter = 4,  // the printer, when on and ready
  kEchoAll = kEchoScreen | kEchoReport | kEchoPrinter,
};
// The text to each of the targets.
void Echo(Console& console, const std::string& text, unsigned targets);
// The text and a line end to each of the targets.
void EchoLine(Console& console, const std::string& text, unsigned targets);

void ConsoleWrite(Console& console, const std::string& text);
void ScreenWriteLn(Console& console, const std::string& text);
void ConsoleWriteAll(Console& console, const std::string& text);
void ConsoleLine(Console& console, const std::string& text);
void ConsoleLineAll(Console& console, const std::string& text);
// A line end alone, to the screen and, when on, the report.
void ConsoleEmptyLine(Console& console);
bool PrinterReady(Console& console);

// Directs the screen text of the output operations; leaving the
// StandardOutput target flushes standard output.
void SetOutputTarget(Console& console, OutputTarget target);
// Flushes the screen driver and standard output.
void ConsoleFlush(Console& console);

// Creates the report file empty, keeps its handle and sets reportOn.
// Returns the I/O result; on failure nothing changes.
int OpenReport(Console& console, const std::string& path);
// Commits and closes the report file and clears reportOn. Returns the first
// failed write's result, else the close's.
int CloseReport(Console& console);

// The value after a switch text such as "/LIST=" (see the CommandLine rules).
std::string GetSwitchValue(const Console& console, const std::string& switchText);
// The same, except that a comma does not end the value: a list a user
// writes with commas ("/D=C,D") stays whole, commas included.
std::string GetSwitchList(const Console& console, const std::string& switchText);
// Plain substring search in the CommandLine.
bool HasSwitch(const Console& console, const std::string& text);

// A directory search with every attribute allowed finds the path.
bool FileExists(pc::Machine& machine, const std::string& path);
// The same search, also telling whether the entry found is a file (no
// directory).
bool FileExists(pc::Machine& machine, const std::string& path, bool& isFile);

// The toolkit's memory scanner and its companion file, both beside the
// program.
inline constexpr char kMemoryScanner[] = "TORVEX.COM";
inline constexpr char kMemoryScannerCompanion[] = "TORVEX.DRV";

// The toolkit's files beside the program, with what each is: the programs
// run on a machine where DOS programs may only read them.
struct ToolkitFile {
  const char* name;
  const char* what;
};
inline constexpr ToolkitFile kToolkitFiles[] = {
    {kMemoryScanner, "the memory scanner"},
    {kMemoryScannerCompanion, "the memory scanner's data file"},
};

// 0 when the scanner's two files are not both beside the program; else the
// low byte of the scanner's exit status.
uint8_t RunMemoryScanner(Console& console);

// Cuts a text to the 255-character limit (or another).
std::string CutText(const std::string& text, size_t limit = kMaxText);

}  // namespace common
