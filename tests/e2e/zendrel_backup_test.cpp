// Zendrel's backup, restore, CMOS restore and clean, run as the built program
// on disk images made by sfdisk and mkfs.fat. Drive A: is the test's working
// directory; prompts are answered through standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "clean_boot_code.h"
#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

// Five cylinders of 255 heads and 63 sectors, as sfdisk addresses them: one
// bootable FAT16 partition from cylinder 0, head 1.
constexpr int kCylinders = 5;
constexpr char kGeometry[] = "5/255/63";

using Bytes = std::vector<uint8_t>;

using e2e::Bytes;

Bytes ReadAll(const fs::path& p) { return e2e::ReadBytes(p); }
void WriteAll(const fs::path& p, const Bytes& b) { e2e::WriteBytes(p, b); }

struct Outcome {
  int code = -1;
  std::string screen;  // the messages (the screen, drawn on standard error)
};

class ZendrelImage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    image_ = dir_ / "pc.img";
    e2e::MakeDosDisk(image_, {.cylinders = kCylinders, .clusterSectors = 8});
    // A CMOS image: status 0 at 0Eh, configuration bytes at 10h to 2Fh.
    Bytes cmos(128, 0);
    for (int k = 0x10; k < 0x30; ++k) cmos[k] = static_cast<uint8_t>(k * 7);
    WriteAll(dir_ / "cmos.bin", cmos);
  }

  // Runs zendrel in the test directory with the answers on standard input.
  Outcome Zendrel(const std::string& switches, const std::string& input = "",
                  const std::string& geometry = kGeometry) {
    const e2e::Result r =
        e2e::Run(TEST_BINARY_DIR "/zendrel --disk " + image_.string() + " --geometry " + geometry +
                     " --cmos cmos.bin /NM " + switches,
                 dir_, input);
    return {r.code, r.err};
  }
  // The whole screen compared with its golden file, the test's directory
  // named $DIR.
  void Golden(const std::string& what, const Outcome& r) {
    e2e::ExpectGolden(what, e2e::Replace(r.screen, dir_.string(), "$DIR"));
  }

  Bytes Image() { return ReadAll(image_); }
  Bytes Sector(int psn) { return e2e::ReadAt(image_, int64_t{psn} * 512, 512); }
  void PutSector(int psn, const Bytes& s) {
    e2e::WriteAt(image_, int64_t{psn} * 512, s.data(), 512);
  }
  // Both sectors that a backup holds replaced by noise.
  void Damage() {
    std::mt19937 random(5);
    for (int psn : {0, 63}) {
      Bytes s(512);
      for (auto& b : s) b = static_cast<uint8_t>(random());
      PutSector(psn, s);
    }
  }

  e2e::TempDir temp_{"zendrel-backup"};
  fs::path dir_, image_;
};

bool Has(const Outcome& r, const std::string& text) {
  return r.screen.find(text) != std::string::npos;
}

TEST_F(ZendrelImage, BackupThenRestoreGivesBackTheSectors) {
  struct Case {
    const char* backup;
    const char* restore;
    size_t size;
  };
  const Case cases[] = {
      {"", "", 1049},
      {"/A", "/A", 1081},
      {"/P=secret", "/P=terces", 1049},
      {"/AT /P:Pass", "/A /P-Pass", 1081},
  };
  const Bytes original = Image();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.backup) + " | " + c.restore);
    const std::string k = std::to_string(++n);
    WriteAll(image_, original);
    fs::remove(dir_ / "BACK.DAT");
    Outcome b = Zendrel(std::string("/B=BACK.DAT ") + c.backup);
    EXPECT_EQ(b.code, 1) << b.screen;
    Golden("backup" + k + ".screen", b);
    EXPECT_EQ(fs::file_size(dir_ / "BACK.DAT"), c.size);
    EXPECT_EQ(Image(), original) << "a backup writes nothing to the disk";

    Damage();
    Outcome r = Zendrel(std::string("/R=BACK.DAT /D ") + c.restore, "y");
    EXPECT_EQ(r.code, 1) << r.screen;
    Golden("restore" + k + ".screen", r);
    EXPECT_TRUE(Image() == original) << "every byte of the image as it was";
  }
}

TEST_F(ZendrelImage, RefusedRestoreChangesNothing) {
  ASSERT_EQ(Zendrel("/B=BACK.DAT /P=abc").code, 1);
  Damage();
  const Bytes damaged = Image();
  struct Case {
    const char* switches;
    const char* geometry;
    const char* message;
  };
  const Case cases[] = {
      {"/P=abd", kGeometry, "Abort : Restore password incorrect, must use /P=xxxxxx switch."},
      {"", kGeometry, "Abort : Restore password incorrect, must use /P=xxxxxx switch."},
      {"/P=abc", "5/128/63", "Abort : Disk details found in backup do not match this machine."},
      {"/P=abc", "4/255/63", "Abort : Disk details found in backup do not match this machine."},
      {"/P=abc /A", kGeometry, "Abort : Backup file contains no CMOS data."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    Outcome r = Zendrel(std::string("/R=BACK.DAT /D ") + c.switches, "y", c.geometry);
    EXPECT_EQ(r.code, 2) << r.screen;
    EXPECT_TRUE(Has(r, c.message)) << r.screen;
    Golden("refused" + std::to_string(++n) + ".screen", r);
    EXPECT_FALSE(Has(r, "certain")) << "refused before the question";
    EXPECT_TRUE(Image() == damaged);
  }
  // Declined: exit 0, nothing written.
  Outcome declined = Zendrel("/R=BACK.DAT /D /P=abc", "n");
  EXPECT_EQ(declined.code, 0) << declined.screen;
  Golden("declined.screen", declined);
  EXPECT_TRUE(Image() == damaged);
}

TEST_F(ZendrelImage, RestoreOntoCutImageWritesNothing) {
  // The image keeps its geometry but ends before the boot sector the saved
  // table names (PSN 63): sector 0 could be written, the boot sector not.
  ASSERT_EQ(Zendrel("/B=BACK.DAT").code, 1);
  fs::resize_file(image_, 63 * 512);
  Bytes noise(512, 0x5A);
  PutSector(0, noise);
  const Bytes cut = Image();
  Outcome r = Zendrel("/R=BACK.DAT", "y");
  EXPECT_EQ(r.code, 2) << r.screen;
  Golden("screen", r);
  EXPECT_FALSE(Has(r, "certain")) << "refused before the question";
  EXPECT_TRUE(Image() == cut) << "sector 0 and every other byte as they were";
}

TEST_F(ZendrelImage, CmosRestoreWritesTheSavedBytes) {
  const Bytes cmos = ReadAll(dir_ / "cmos.bin");
  ASSERT_EQ(Zendrel("/B=BACK.DAT /A").code, 1);
  Bytes changed = cmos;
  for (int k = 0x10; k < 0x30; ++k) changed[k] ^= 0xFF;
  WriteAll(dir_ / "cmos.bin", changed);
  const Bytes image = Image();
  Outcome r = Zendrel("/R=BACK.DAT /C /D", "y");
  EXPECT_EQ(r.code, 1) << r.screen;
  Golden("screen", r);
  EXPECT_EQ(ReadAll(dir_ / "cmos.bin"), cmos);
  EXPECT_TRUE(Image() == image) << "only the CMOS block is restored";
}

TEST_F(ZendrelImage, CleanOfAMovedPartitionSector) {
  // The partition sector moved to PSN 6 (cylinder 0, head 0, sector 7), as
  // the known viruses do; sector 0 holds other code and no table.
  const Bytes copy = Sector(0);
  PutSector(6, copy);
  Bytes moved(512);
  std::mt19937 random(3);
  for (auto& b : moved) b = static_cast<uint8_t>(random());
  std::fill(moved.begin() + 446, moved.begin() + 510, 0);
  moved[510] = 0x55;
  moved[511] = 0xAA;
  PutSector(0, moved);

  Outcome clean = Zendrel("/D", "yBACK.DAT\n");
  EXPECT_EQ(clean.code, 1) << clean.screen;
  Golden("clean.screen", clean);
  const Bytes zero = Sector(0);
  const auto& code = cleaner::generated::kCleanBootCode;
  EXPECT_TRUE(std::equal(code.begin(), code.end(), zero.begin())) << "the new boot code";
  EXPECT_TRUE(
      std::all_of(zero.begin() + 224, zero.begin() + 446, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(zero.begin() + 446, zero.end(), copy.begin() + 446)) << "the copy's table";

  // The backup holds the old sector 0 and puts it back.
  const Bytes file = ReadAll(dir_ / "BACK.DAT");
  ASSERT_EQ(file.size(), 537u) << "the old sector had no active entry";
  EXPECT_TRUE(std::equal(moved.begin(), moved.end(), file.begin() + 25));
  Outcome restore = Zendrel("/R=BACK.DAT /D", "y");
  EXPECT_EQ(restore.code, 1) << restore.screen;
  Golden("restore.screen", restore);
  EXPECT_EQ(Sector(0), moved);
}

TEST_F(ZendrelImage, CleanDeclinedOrUnnamedChangesNothing) {
  const Bytes original = Image();
  Outcome declined = Zendrel("/D", "n");
  EXPECT_EQ(declined.code, 0) << declined.screen;
  Golden("declined.screen", declined);
  Outcome noName = Zendrel("/D /F", "\n");
  EXPECT_EQ(noName.code, 0) << noName.screen;
  Golden("unnamed.screen", noName);
  EXPECT_TRUE(Image() == original);
}

// The whole screen of a run from "Partition table DATA" (or the first line
// given) to its end.
std::string From(const Outcome& r, const std::string& first) {
  const size_t at = r.screen.find(first);
  return at == std::string::npos ? r.screen : r.screen.substr(at);
}

TEST_F(ZendrelImage, ForcedRestartEndsTheRunWithOneFromAPipe) {
  // Without /D a successful write ends in the restart request; the run then
  // ends by itself. A regression that waits again is cut off by the time
  // limit (and killed) instead of hanging the tests.
  ASSERT_EQ(Zendrel("/B=SAVED.DAT /A").code, 1);
  const Bytes image = Image();
  auto piped = [&](const std::string& answers, const std::string& switches) {
    const e2e::Result r = e2e::Run(
        TEST_BINARY_DIR "/zendrel --disk " + image_.string() + " --cmos cmos.bin /NM " + switches,
        dir_, answers);
    return Outcome{r.code, r.err};
  };
  const std::string restart = "Insert CLEAN Boot Disk and restart the computer ...\n\n";

  Outcome clean = piped("y\nBACK.DAT\n", "");
  EXPECT_EQ(clean.code, 1) << clean.screen;
  EXPECT_EQ(From(clean, "Partition table DATA"),
            "Partition table DATA on sector zero is VALID, it need not be replaced.\n"
            "Only the partition executable CODE will be cleaned.\n"
            "\n"
            "A backup of the existing partition and boot sector will be made.\n"
            "The partition sector will then be cleaned.\n"
            "Do you wish to proceed ? (y/n) [Yes]\n"
            "\n"
            "Backing up partition/boot information to \"A:\" ...\n"
            "Enter File Name ==> BACK.DAT\n"
            "Partition and boot sectors backed up to A:\\BACK.DAT.\n"
            "Partition sector successfully cleaned.\n" +
                restart);
  EXPECT_NE(Image(), image) << "sector 0 was rewritten";

  Outcome restore = piped("y\n", "/R=SAVED.DAT /A");
  EXPECT_EQ(restore.code, 1) << restore.screen;
  EXPECT_EQ(From(restore, "Warning"),
            "Warning : About to overwrite current partition and boot sectors.\n"
            "          Are you absolutely certain ? (y/n) [Yes]\n"
            "\n"
            "Partition and boot sectors successfully restored.\n" +
                restart);
  EXPECT_TRUE(Image() == image) << "the saved sectors are back";

  Bytes cmos = ReadAll(dir_ / "cmos.bin");
  const Bytes saved = cmos;
  cmos[0x20] ^= 0xFF;
  WriteAll(dir_ / "cmos.bin", cmos);
  Outcome cmosRestore = piped("y\n", "/R=SAVED.DAT /C");
  EXPECT_EQ(cmosRestore.code, 1) << cmosRestore.screen;
  EXPECT_EQ(From(cmosRestore, "Warning"),
            "Warning : About to rewrite entire CMOS data.\n"
            "          Are you absolutely certain ? (y/n) [Yes]\n"
            "\n" +
                restart);
  EXPECT_EQ(ReadAll(dir_ / "cmos.bin"), saved);
}

// Runs the program in dir with standard input and the screen on a new terminal;
// answers each prompt once its text has been drawn (a one-key answer). Returns the exit code
// (-1 when it had to be killed after the time limit) and the terminal's
// settings before and after the run.
int OnTerminal(const fs::path& dir, const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& answers, termios& before,
               termios& after) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -2;
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0 || tcgetattr(slave, &before) != 0) return -2;
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(slave, 0);
    dup2(slave, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen, typed;
  std::chrono::steady_clock::time_point retype;
  size_t next = 0;
  int status = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<size_t>(n));
    }
    // A key typed before the prompt discards what is waiting is lost, so
    // the answer is typed again now and then until the next prompt shows.
    const auto now = std::chrono::steady_clock::now();
    if (next < answers.size() && seen.find(answers[next].first) != std::string::npos) {
      seen.clear();
      typed = answers[next++].second;
      retype = now;
    }
    if (!typed.empty() && now >= retype) {
      if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
      retype = now + std::chrono::milliseconds(500);
    }
    ended = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  tcgetattr(slave, &after);
  close(slave);
  close(master);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ZendrelImage, ForcedRestartGivesTheTerminalBack) {
  ASSERT_EQ(Zendrel("/B=SAVED.DAT").code, 1);
  termios before{}, after{};
  const int code = OnTerminal(
      dir_, {TEST_BINARY_DIR "/zendrel", "--disk", image_.string(), "/NM", "/R=SAVED.DAT"},
      {{"(y/n)", "y"}}, before, after);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "echo and line editing back";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
}

// The sector hash of the known-virus check, written out again here so that
// the test builds its synthetic sector independently of the program.
uint16_t Hash(const Bytes& s, int first, int last) {
  uint16_t h = 0;
  for (int i = first; i <= last; ++i) h = static_cast<uint16_t>(((h << 1) | (h >> 15)) ^ s[i]);
  return h & 0x7FFF;
}

TEST_F(ZendrelImage, KnownVirusRemovalPutsTheOldCodeBack) {
  // A synthetic sector 0 in the place of one that Stoned would leave: noise
  // with its identifying bytes and two bytes set so that the hash over
  // offsets 21 to 392 is that of the known version; the table and the
  // signature are the disk's own. The real sector 0 moves to PSN 6.
  const Bytes original = Sector(0);
  PutSector(6, original);
  Bytes infected(512);
  std::mt19937 random(11);
  for (auto& b : infected) b = static_cast<uint8_t>(random());
  const uint8_t pattern[] = {0xA1, 0x13, 0x04, 0x48, 0x48, 0xA3, 0x13, 0x04};
  std::copy(std::begin(pattern), std::end(pattern), infected.begin() + 60);
  std::copy(original.begin() + 446, original.end(), infected.begin() + 446);
  infected[392] = infected[384] = 0;
  const uint16_t delta = (Hash(infected, 21, 392) ^ 0x621D) & 0x7FFF;
  infected[392] = static_cast<uint8_t>(delta);
  infected[384] = static_cast<uint8_t>(delta >> 8);
  ASSERT_EQ(Hash(infected, 21, 392), 0x621D);
  PutSector(0, infected);

  Outcome r = Zendrel("");
  EXPECT_EQ(r.code, 1) << r.screen;
  EXPECT_FALSE(Has(r, "FAT")) << "the partition starts on head 1";
  Golden("screen", r);
  EXPECT_EQ(Sector(0), original);
}

// A boot sector that reports how it was started: SI and DX in hexadecimal
// on COM1, then ends the emulator through its debug-exit port.
//   push dx / mov bx,si / call hex4 / mov al,' ' / call putc / pop bx /
//   call hex4 / mov al,0Ah / call putc / mov al,10h / out 0F4h,al / jmp $
//   hex4: mov cx,4 / rol bx,4 / mov al,bl / and al,0Fh / add al,'0' /
//         cmp al,'9' / jbe +2 / add al,7 / call putc / loop / ret
//   putc: mov dx,3F8h / out dx,al / ret
const uint8_t kProbe[] = {0x52, 0x89, 0xf3, 0xe8, 0x14, 0x00, 0xb0, 0x20, 0xe8, 0x27, 0x00,
                          0x5b, 0xe8, 0x0b, 0x00, 0xb0, 0x0a, 0xe8, 0x1e, 0x00, 0xb0, 0x10,
                          0xe6, 0xf4, 0xeb, 0xfe, 0xb9, 0x04, 0x00, 0xc1, 0xc3, 0x04, 0x88,
                          0xd8, 0x24, 0x0f, 0x04, 0x30, 0x3c, 0x39, 0x76, 0x02, 0x04, 0x07,
                          0xe8, 0x03, 0x00, 0xe2, 0xec, 0xc3, 0xba, 0xf8, 0x03, 0xee, 0xc3};

bool HaveQemu() { return std::system("command -v qemu-system-i386 >/dev/null 2>&1") == 0; }

// Boots the image under the emulator's BIOS for at most `seconds` and returns
// what reached the serial line (with the serial text console for INT 10h
// output when `screen`), terminal control sequences removed.
std::string BootInQemu(const fs::path& image, bool screen, int seconds) {
  const fs::path out = image.parent_path() / "serial.txt";
  std::string command =
      "timeout " + std::to_string(seconds) +
      " qemu-system-i386 -m 16 -boot c -no-reboot -monitor none -drive file=" + image.string() +
      ",format=raw,if=ide " +
      (screen ? "-nographic -device sga " : "-display none -serial stdio ") +
      "-device isa-debug-exit,iobase=0xf4,iosize=0x04 < /dev/null > " + out.string() +
      " 2>/dev/null";
  (void)std::system(command.c_str());
  Bytes raw = ReadAll(out);
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == 0x1B) {  // ESC [ parameters, then a letter
      ++i;
      while (i < raw.size() && !std::isalpha(raw[i])) ++i;
      continue;
    }
    text.push_back(static_cast<char>(raw[i]));
  }
  return text;
}

TEST_F(ZendrelImage, CleanedDiskBootsUnderARealBios) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-system-i386 is not installed";
  // sector 0 without a table and the real one moved away, cleaned by the
  // program; then the active partition's first sector replaced by the probe.
  PutSector(6, Sector(0));
  Bytes moved(512, 0x90);
  moved[510] = 0x55;
  moved[511] = 0xAA;
  PutSector(0, moved);
  ASSERT_EQ(Zendrel("/D /F", "BACK.DAT\n").code, 1);
  // The partition's own boot sector, as mkfs.fat wrote it, gets control and
  // prints its message for a volume without a system.
  EXPECT_NE(BootInQemu(image_, true, 4).find("This is not a bootable disk."), std::string::npos);
  Bytes probe(512, 0);
  std::copy(std::begin(kProbe), std::end(kProbe), probe.begin());
  probe[510] = 0x55;
  probe[511] = 0xAA;
  PutSector(63, probe);
  EXPECT_EQ(BootInQemu(image_, false, 20), "07BE 0180\n")
      << "handed over at 0000:7C00 with SI at the first entry, DH = head 1, DL = 80h";

  // Without a signature on the partition's first sector.
  probe[511] = 0;
  PutSector(63, probe);
  EXPECT_NE(BootInQemu(image_, true, 4).find("Missing operating system"), std::string::npos);
}

}  // namespace
