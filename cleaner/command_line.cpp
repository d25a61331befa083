// Zendrel's command line.
#include "cleaner/command_line.h"

#include "cleaner/run_state.h"
#include "platform/dos/command_tail.h"
#include "platform/dos/dos_names.h"

namespace cleaner {

namespace {

// Turns the DOS command tail into the run's options and decides whether the run may go on.
// ParseCommandLine first refuses to work under Windows, then resets the options and hands each
// parameter to TakeParameter, which records it there. Only when the whole tail has been read does
// it show the banner and test switches against each other, so their order on the line does not
// matter for those tests. A request for the usage cuts the reading short.
const char* const kUsage[] = {
    "",
    kBanner,
    "",
    "ZENDREL <Device> [/AT] [/F(ix)] [/B(ackup)] [/R(estore):PathName [/C]]",
    "",
    "Where Bios_Device can be 128 onwards, default is 128.",
    "",
    " /F  -  Write changes to disk without prompting.",
    " /A  -  Use CMOS data for extra security (ATs only).",
    " /B  -  Backup primary partition/boot sectors to file (with CMOS if /AT used).",
    " /R  -  Restore partition and boot from file (Pathname must be present).",
    " /C  -  Restore CMOS data from file (used with /R).",
    " /P  -  Password protect backup files, (usage /P=xxxxxx).",
    "",
    "Note - Pathnames may also be specified with /F and /B switches.",
    "",
};

// The text after the first '=', else the first '-', else the first ':';
// found false when the parameter holds none of them.
std::string TextAfterSeparator(const std::string& parameter, bool& found) {
  // Goes by kind of separator, not by position. In "/R=C:\SAVE" the '=' is tried first, so the
  // drive's colon is not mistaken for the separator; "/R:A:\SAVE" splits at its first colon and
  // gives "A:\SAVE".
  for (char separator : {'=', '-', ':'}) {
    const size_t at = parameter.find(separator);
    if (at != std::string::npos) {
      found = true;
      return parameter.substr(at + 1);
    }
  }
  // The flag tells "/P", with no separator, from "/P=", whose value is present but empty.
  found = false;
  return std::string();
}

}  // namespace

std::string UsageLines() {
  std::string text;
  for (const char* line : kUsage) {
    text += line;
    text += "\r\n";
  }
  return text;
}

namespace {

enum class Taken { Parameter, UsageAsked };

// One parameter into the options: a device name, or a switch ("/" and its
// letter in either case, some with a value after ':' or '='). Unknown
// letters are ignored.
Taken TakeParameter(const std::string& parameter, CleanerOptions& options) {
  if (parameter[0] != '/') {
    options.device = common::CutText(parameter);
    return Taken::Parameter;
  }
  // A "/" alone names no switch and is ignored like an unknown letter.
  if (parameter.size() < 2) return Taken::Parameter;
  bool found = false;
  // Only the first letter counts, so "/FIX" equals "/F". "/NM" lands in the default case; Run
  // looks for it separately before the parsing.
  switch (pc::DosUpper(parameter[1])) {
    case 'F':
      options.fix = true;
      break;
    case 'B':
    case 'R': {
      if (pc::DosUpper(parameter[1]) == 'B') {
        options.backupOnly = true;
      } else {
        options.restore = true;
      }
      const std::string path = TextAfterSeparator(parameter, found);
      // /B and /R share this path, and the later one wins. The default doubles as the mark by
      // which ParseCommandLine recognises a /R without a file name.
      options.pathName = found ? common::CutText(path) : std::string(kDefaultPath);
      break;
    }
    case 'C':
      options.restoreCmos = true;
      break;
    case 'A':
      options.useCmos = true;
      break;
    case 'D':
      options.debug = true;
      break;
    case 'S':
      options.showCmos = true;
      break;
    case 'M':
      options.fullScan = true;
      break;
    case 'Q':
      options.quiet = true;
      break;
    case 'O':
      options.virusCheck = false;
      break;
    case 'P': {
      std::string password = TextAfterSeparator(parameter, found);
      if (!found) password = parameter.substr(2);
      // Starts from the code reached so far, PasswordSeed at first, so a second /P builds on the
      // first instead of replacing it.
      options.passwordCode = LowerPasswordCode(options.passwordCode, password);
      break;
    }
    case '?':
      return Taken::UsageAsked;
    default:
      break;
  }
  return Taken::Parameter;
}

void ShowBanner(Zendrel& run) {
  run.machine.screen.ClearScreen();
  run.machine.screen.Flush();
  EmptyLine(run);
  Line(run, kBanner);
  EmptyLine(run);
}

}  // namespace

RunEnd ParseCommandLine(Zendrel& run) {
  for (const std::string& variable : run.machine.dos.Environment()) {
    // With position 0, rfind tests for a prefix only, so a variable that merely contains this text
    // elsewhere does not match.
    if (variable.rfind("windir=", 0) == 0) {
      Line(run, "Abort : Zendrel should not be run from within Windows.");
      return Outcome::Aborted;
    }
  }
  common::SetOutputTarget(run.console, common::OutputTarget::Window);
  CleanerOptions& options = run.options;
  options = CleanerOptions();

  for (const std::string& parameter : pc::SplitParameters(run.machine.dos.CommandTail())) {
    if (TakeParameter(parameter, options) == Taken::UsageAsked) {
      Write(run, UsageLines());
      return Outcome::NothingChanged;
    }
  }

  if (!options.quiet) ShowBanner(run);
  if (options.restoreCmos && !options.restore) {
    Line(run, "Must use /R(estore):Pathname with /C switch.");
    return Outcome::Aborted;
  }
  if (options.restore && options.pathName == kDefaultPath) {
    Line(run, "Must specify full path and filename with /R(estore) switch.");
    return Outcome::Aborted;
  }
  return RunEnd::Go();
}

}  // namespace cleaner
