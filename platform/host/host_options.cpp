/*
 * Turns the argument list into a HostOptions and the arguments left for the program, and builds
 * the --help text. ParseHostOptions walks the list once: TakeShortForm sees an argument first,
 * then FindOption looks its name up in kOptions, TakeValue finds the value and ApplyOption stores
 * it. The order of the arguments matters, because --geometry and --format describe an image named
 * before them, which a LastImage carried through the walk remembers. A failing step leaves its
 * message in error and ends the parse.
 */
#include "platform/host/host_options.h"

#include <cctype>

#include "platform/dos/dos_names.h"
#include "platform/image/image_format.h"

namespace pc {

namespace {

// Reads a decimal number of at most 5 digits; false on anything else.
bool ParseSmallNumber(const std::string& text, int& value) {
  // Five digits allow at most 99999, so the sum below cannot overflow an int. A sign, a space or
  // an empty text is refused, and on a refusal value may hold the digits read so far ("12x" leaves
  // 12).
  if (text.empty() || text.size() > 5) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// What an option does. A new option needs a value here, a row in kOptions and a case in
// ApplyOption.
enum class Kind {
  Disk,
  Geometry,
  Format,
  Floppy,
  Cmos,
  Memory,
  Drive,
  Printer,
  ReadOnly,
  NbdTimeout,
  Json,
  ReportNew,
  Help,
  Version
};

// The name is the whole spelling with its dashes, since FindOption compares it with everything
// before the '='.
struct OptionName {
  const char* name;
  Kind kind;
  bool takesValue;
};

constexpr OptionName kOptions[] = {
    {"--disk", Kind::Disk, true},
    {"--geometry", Kind::Geometry, true},
    {"--format", Kind::Format, true},
    {"--floppy", Kind::Floppy, true},
    {"--cmos", Kind::Cmos, true},
    {"--memory", Kind::Memory, true},
    {"--drive", Kind::Drive, true},
    {"--printer", Kind::Printer, true},
    {"--read-only", Kind::ReadOnly, false},
    {"--json", Kind::Json, true},
    {"--report-new", Kind::ReportNew, false},
    {"--nbd-timeout", Kind::NbdTimeout, true},
    {"--help", Kind::Help, false},
    {"--version", Kind::Version, false},
};

// An empty slot stands for "not given yet". That works because TakeValue refuses empty values, so
// an option once stored leaves its slot non-empty.
bool SetOnce(std::string& slot, const std::string& name, const std::string& value,
             std::string& error) {
  if (!slot.empty()) {
    error = name + " given twice";
    return false;
  }
  slot = value;
  return true;
}

// Seconds with at most three decimals, above 0 and at most a day, as
// milliseconds.
bool ParseSeconds(const std::string& text, int& milliseconds) {
  // Without a dot, substr(0, npos) makes whole the entire text, and the fraction stays empty.
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  int seconds = 0, part = 0;
  // Once there is a dot, both sides need digits, as ParseSmallNumber refuses an empty text: "5."
  // and ".5" are errors, "0.5" is not.
  if (!ParseSmallNumber(whole, seconds) || fraction.size() > 3 ||
      (dot != std::string::npos && !ParseSmallNumber(fraction, part)))
    return false;
  // Scales the fraction to thousandths by its length, so leading zeros count: "1.5" gives 5, 50,
  // 500 and so 1500 ms, while "1.05" gives 5, 50 and so 1050 ms.
  for (size_t i = fraction.size(); i < 3; ++i) part *= 10;
  // With seconds at most 99999 the product fits an int, so the range can be checked afterwards:
  // 86400.001 and 0.000 both fail there.
  milliseconds = seconds * 1000 + part;
  return milliseconds > 0 && milliseconds <= 86400 * 1000;
}

}  // namespace

// The result is stored only after all three numbers have passed, so a refused text leaves geometry
// as it was. A third '/' ends up in the last part and is refused there as no digit.
bool ParseGeometry(const std::string& text, DiskGeometry& geometry) {
  size_t first = text.find('/');
  if (first == std::string::npos) return false;
  size_t second = text.find('/', first + 1);
  if (second == std::string::npos) return false;
  int c = 0, h = 0, s = 0;
  if (!ParseSmallNumber(text.substr(0, first), c) ||
      !ParseSmallNumber(text.substr(first + 1, second - first - 1), h) ||
      !ParseSmallNumber(text.substr(second + 1), s)) {
    return false;
  }
  if (c < 1 || c > 1024 || h < 1 || h > 255 || s < 1 || s > 63) return false;
  geometry = {c, h, s};
  return true;
}

namespace {

// What a --geometry or --format given next describes.
struct LastImage {
  // Both pointers lead into the vectors of the HostOptions being filled. Another push_back on the
  // same vector may move its elements, so AddDevice and AddDrive set them anew right after theirs.
  DiskOption* device = nullptr;   // the --disk or --floppy a --geometry belongs to
  std::string* format = nullptr;  // the format of the last --disk, --floppy or --drive
  std::string name;               // and its name
};

// None sends the argument on to the normal handling, Taken means its flag is already set, and
// Refused means error is filled and the parse must end.
enum class ShortForm { None, Taken, Refused };

// The short forms Linux users try first (-h, -V), and a hint for other
// spellings of help and version (-v, -help, -Version) rather than taking
// them for a disk name or a word the program would take. Once the
// program's parameters have begun they are its own.
ShortForm TakeShortForm(const std::string& arg, HostOptions& options, std::string& error) {
  if (!options.programArguments.empty()) return ShortForm::None;
  if (arg == "-h" || arg == "-V") {
    (arg == "-h" ? options.help : options.version) = true;
    return ShortForm::Taken;
  }
  // A lone "-" and everything beginning with "--" is left to the caller.
  if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return ShortForm::None;
  std::string word = arg.substr(1);
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The lower-cased word must be a beginning of "help" or "version": "-v" and "-HE" get the hint,
  // while "-verbose" is longer than any beginning of "version" and passes through to the program.
  for (const char* asked : {"help", "version"}) {
    if (std::string(asked).rfind(word, 0) == 0) {
      error = "unknown option " + arg + ", did you mean " +
              (asked[0] == 'h' ? "-h / --help" : "-V / --version") + "?";
      return ShortForm::Refused;
    }
  }
  return ShortForm::None;
}

// The option of that name; null, with the error (and the option meant when
// only one begins with the name), when there is none.
const OptionName* FindOption(const std::string& name, std::string& error) {
  for (const OptionName& o : kOptions) {
    if (name == o.name) return &o;
  }
  // The error is written before the search for a hint, since an abbreviation is only suggested and
  // never accepted, even when it is unambiguous.
  error = "unknown option " + name;
  const OptionName* meant = nullptr;
  int begun = 0;
  for (const OptionName& o : kOptions) {
    // More than the two dashes is required, as a bare "--" (from "--=x") begins every name. "--ge"
    // begins only --geometry and gets a hint; "--f" begins --format and --floppy, so begun is 2
    // and there is none.
    if (name.size() > 2 && std::string(o.name).rfind(name, 0) == 0) {
      meant = &o;
      ++begun;
    }
  }
  if (begun == 1) error += ", did you mean " + std::string(meant->name) + "?";
  return nullptr;
}

// The option's value: after '=' in the argument, else the next argument
// unless that is an option (i moves past it). An option that takes none
// must not be given one.
bool TakeValue(const OptionName& option, const std::vector<std::string>& arguments, size_t& i,
               std::string& value, std::string& error) {
  const std::string& arg = arguments[i];
  const size_t eq = arg.find('=');
  // Only the first '=' splits, so "--drive=C=/tmp" has the name --drive and the value "C=/tmp".
  const std::string name = arg.substr(0, eq);
  if (!option.takesValue) {
    if (eq == std::string::npos) return true;
    error = name + " takes no value";
    return false;
  }
  // After '=' a value may begin with "--"; as a separate argument it may not, since it would be
  // taken for the next option. A single dash is accepted in both forms, which lets "--json -"
  // through.
  if (eq != std::string::npos) {
    value = arg.substr(eq + 1);
  } else if (i + 1 < arguments.size() && arguments[i + 1].rfind("--", 0) != 0) {
    value = arguments[++i];
  }
  // Catches "--disk=", an empty next argument and a missing one alike, because value stays empty
  // in all three.
  if (!value.empty()) return true;
  error = name + " needs a value";
  return false;
}

// Appends a disk or diskette and makes it the one that a following --geometry or --format
// describes. The position in the vector gives the BIOS number, so the order on the command line
// counts.
bool AddDevice(std::vector<DiskOption>& devices, size_t most, const std::string& name,
               const std::string& value, LastImage& last, std::string& error) {
  if (devices.size() >= most) {
    error = "too many " + name + " options (at most " + std::to_string(most) + ")";
    return false;
  }
  devices.push_back({value, false, {}, {}});
  last.device = &devices.back();
  last.format = &last.device->format;
  last.name = value;
  return true;
}

// Stores the geometry in the last --disk or --floppy. A --drive in between does not change
// last.device: in "--disk a.img --drive D=b.img --geometry 10/2/9" the geometry goes to a.img.
// Hence the message takes the device's own path and not last.name, which would be b.img by then.
bool SetGeometry(const std::string& value, LastImage& last, std::string& error) {
  if (last.device == nullptr) {
    error = "--geometry must follow the --disk or --floppy it describes";
    return false;
  }
  if (last.device->hasGeometry) {
    error = "--geometry given twice for " + last.device->path;
    return false;
  }
  if (!ParseGeometry(value, last.device->geometry)) {
    error = "bad geometry \"" + value +
            "\" for --geometry: expected C/H/S with cylinders 1-1024, heads 1-255, "
            "sectors 1-63";
    return false;
  }
  last.device->hasGeometry = true;
  return true;
}

// Unlike a geometry, a format may also belong to a --drive. A non-empty string marks it as given,
// so no separate flag is needed.
bool SetFormat(const std::string& value, LastImage& last, std::string& error) {
  if (last.format == nullptr) {
    error = "--format must follow the --disk, --floppy or --drive it describes";
    return false;
  }
  if (!last.format->empty()) {
    error = "--format given twice for " + last.name;
    return false;
  }
  // An empty result from ImageFormatName counts as an unknown format; otherwise the value is kept
  // as it was typed.
  if (ImageFormatName(value).empty()) {
    error = "unknown format \"" + value +
            "\" for --format: expected raw, qcow2, qcow, qed, vmdk, vpc (VHD), vhdx or vdi";
    return false;
  }
  *last.format = value;
  return true;
}

// Splits "C=/tmp" at fixed places: the letter at 0, '=' at 1, the target from 2. The length of at
// least 3 makes sure that the target is not empty, and "CD=/x" fails because its second character
// is no '='.
bool AddDrive(const std::string& value, HostOptions& options, LastImage& last, std::string& error) {
  const bool ok =
      value.size() >= 3 && value[1] == '=' && std::isalpha(static_cast<unsigned char>(value[0]));
  if (!ok) {
    error = "bad drive mapping \"" + value + "\" for --drive: expected L=DIR";
    return false;
  }
  // Upper-cased before the comparison, so that "c=" and "C=" count as the same drive.
  const char letter = DosUpper(value[0]);
  for (const DriveOption& d : options.drives) {
    if (d.letter == letter) {
      error = std::string("drive ") + letter + ": mapped twice";
      return false;
    }
  }
  options.drives.push_back({letter, value.substr(2), {}});
  // Taken after the push_back, which may have moved the earlier drives. last.device stays as it
  // is, since a drive takes no geometry.
  last.format = &options.drives.back().format;
  last.name = value.substr(2);
  return true;
}

// A flag records that the option was given, because nbdTimeoutMs starts at its default of 30000
// and cannot show it.
bool SetNbdTimeout(const std::string& name, const std::string& value, HostOptions& options,
                   std::string& error) {
  if (options.nbdTimeoutGiven) {
    error = name + " given twice";
    return false;
  }
  if (!ParseSeconds(value, options.nbdTimeoutMs)) {
    error = "bad time \"" + value + "\" for --nbd-timeout: expected seconds above 0, " +
            "at most 86400";
    return false;
  }
  options.nbdTimeoutGiven = true;
  return true;
}

// One option with its value into the options.
bool ApplyOption(const OptionName& option, const std::string& value, HostOptions& options,
                 LastImage& last, std::string& error) {
  const std::string name = option.name;
  // There is no default case, so a compiler that checks switches over enums can point out a Kind
  // without one.
  switch (option.kind) {
    case Kind::Disk:
      return AddDevice(options.disks, kMaxHardDisks, name, value, last, error);
    case Kind::Floppy:
      return AddDevice(options.floppies, kMaxFloppies, name, value, last, error);
    case Kind::Geometry:
      return SetGeometry(value, last, error);
    case Kind::Format:
      return SetFormat(value, last, error);
    case Kind::Drive:
      return AddDrive(value, options, last, error);
    case Kind::Cmos:
      return SetOnce(options.cmosPath, name, value, error);
    case Kind::Memory:
      return SetOnce(options.memoryPath, name, value, error);
    case Kind::Printer:
      return SetOnce(options.printerPath, name, value, error);
    // The plain flags may be repeated; setting one again changes nothing.
    case Kind::ReadOnly:
      options.readOnly = true;
      return true;
    case Kind::NbdTimeout:
      return SetNbdTimeout(name, value, options, error);
    case Kind::Json:
      return SetOnce(options.jsonPath, name, value, error);
    case Kind::ReportNew:
      options.reportNew = true;
      return true;
    case Kind::Help:
      options.help = true;
      return true;
    case Kind::Version:
      options.version = true;
      return true;
  }
  return true;
}

}  // namespace

bool ParseHostOptions(const std::vector<std::string>& arguments, HostOptions& options,
                      std::string& error) {
  // Starts from the defaults, so nothing from an earlier parse into the same object remains and
  // the "given twice" checks begin afresh.
  options = HostOptions{};
  LastImage last;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    const ShortForm shortForm = TakeShortForm(arg, options, error);
    if (shortForm == ShortForm::Refused) return false;
    if (shortForm == ShortForm::Taken) continue;
    // Host options are still recognised after a program parameter: "foo --read-only" passes on foo
    // and sets readOnly. Only "--" stops that.
    if (arg.size() < 2 || arg[0] != '-' || arg[1] != '-') {
      options.programArguments.push_back(arg);
      continue;
    }
    // Copies from the argument after the "--", which is itself dropped; when it comes last the
    // range is empty.
    if (arg == "--") {
      options.programArguments.insert(options.programArguments.end(),
                                      arguments.begin() + static_cast<long>(i) + 1,
                                      arguments.end());
      break;
    }
    const OptionName* option = FindOption(arg.substr(0, arg.find('=')), error);
    std::string value;
    // The order of the tests matters: a null option must not be dereferenced, and the value must
    // be there before it is applied. TakeValue may advance i past a value, so that the loop does
    // not see it again as an argument.
    if (option == nullptr || !TakeValue(*option, arguments, i, value, error) ||
        !ApplyOption(*option, value, options, last, error))
      return false;
  }
  return true;
}

// The flag only adds the lines on --report-new to the text; ParseHostOptions takes the option
// either way. The parentheses around the choice are needed, as + binds tighter than ?:.
std::string HostOptionsHelp(const std::string& programName, bool reportNew) {
  return "Usage: " + programName +
         " [host options] [program parameters]\n"
         "\n"
         "Host options (taken out before the program sees its parameters):\n"
         "  --disk FILE       disk image or block device as BIOS hard disk 80h, 81h, ...\n"
         "                    (repeatable; opened read-only when it cannot be written);\n"
         "                    its DOS partitions are also drives C:, D:, ...\n"
         "                    Images: raw, or qcow2, VHD, VMDK, VDI, VHDX, QED (served\n"
         "                    by qemu-nbd from qemu-utils); a disk an NBD server serves:\n"
         "                    nbd://HOST[:PORT]/EXPORT, nbd+unix:///EXPORT?socket=PATH\n"
         "  --geometry C/H/S  cylinders/heads/sectors of the --disk or --floppy before it;\n"
         "                    without it: the geometry a VHD records (unless the\n"
         "                    partition table or a boot sector says another), else the\n"
         "                    one the partition table gives, else the one a FAT boot\n"
         "                    sector in sectors 0-63 states, else 16 heads, 63 sectors\n"
         "                    (a diskette: by its size, else its boot sector);\n"
         "                    cylinders: as many as the image holds, at most 1024\n"
         "  --format FMT      the format of the --disk, --floppy or --drive image before\n"
         "                    it, as QEMU names it: raw, qcow2, qcow, qed, vmdk, vpc\n"
         "                    (VHD), vhdx, vdi; nothing is then found from its bytes,\n"
         "                    and the files it names (backing files, extents) open\n"
         "                    if they are plain local files; without it an image\n"
         "                    whose bytes name other files is refused\n"
         "  --floppy FILE     image as BIOS diskette 00h, 01h (in any of those formats)\n"
         "  --drive L=DIR     DOS drive L: is the host directory DIR\n"
         "                    (A: is the current directory unless mapped)\n"
         "  --drive L=IMAGE   DOS drive L: is the FAT volume of a diskette image, or\n"
         "                    the first DOS partition of a disk image (read-only; in\n"
         "                    any of the formats of --disk)\n"
         "  --cmos FILE       CMOS image of 128 bytes (without it there is no CMOS)\n"
         "  --memory FILE     image of the first megabyte of memory, 1048576 bytes\n"
         "                    (without it 640 KB, all zero)\n"
         "  --printer FILE    printer LPT1, appended to FILE (without it never ready)\n"
         "  --read-only       open every disk and image read-only (a safe look): every\n"
         "                    write fails as on a write-protected disk\n"
         "  --nbd-timeout S   seconds an NBD server (or qemu-nbd) may take to connect\n"
         "                    and to answer each request (default 30)\n"
         "  --json FILE       write an account of the run to the host file FILE as JSON\n"
         "                    when the run ends (replaced whole, never left half written)\n" +
         (reportNew ? "  --report-new      verification: report each executable of the recorded\n"
                      "                    drives that no record names as new (a change)\n"
                    : "") +
         "  --help, -h        this text\n"
         "  --version, -V     the version\n"
         "  --                end of the host options\n"
         "A value follows as the next parameter or after '=' (--disk=x.img).\n";
}

}  // namespace pc
