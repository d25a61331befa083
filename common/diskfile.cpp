// File, disk and keyboard helpers over the DOS and BIOS services.
#include "common/diskfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/console.h"
#include "platform/bios_disk_service.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/dos_types.h"
#include "platform/format/disk_geometry.h"
#include "platform/format/mbr.h"

namespace common {

namespace {

constexpr int kBootReadAttempts = 5;
constexpr int kSectorReadAttempts = 3;
constexpr uint16_t kLargestDosSector = 2048;
constexpr int kErrSeek = 25;  // DOS "seek error": a position before the file's start
constexpr size_t kTextBufferSize = 4096;
constexpr char kTextEnd = 0x1A;  // Ctrl-Z ends a DOS text file

// Up to five BIOS reads of one sector with no reset between them.
bool ReadWithoutReset(pc::Machine& machine, uint8_t drive, uint16_t cylinder, uint8_t head,
                      uint8_t sector, uint8_t* buffer) {
  for (int attempt = 0; attempt < kBootReadAttempts; ++attempt) {
    // The first good read ends the loop; a failed one is simply repeated.
    if (machine.disk.Read(drive, cylinder, head, sector, 1, buffer) == pc::kBiosOk) return true;
  }
  return false;
}

// The boot sector of the first listed partition of the first hard disk, or
// the partition sector itself when none is listed.
int ReadThroughPartitionTable(pc::Machine& machine, uint8_t* buffer) {
  // The result tells which step failed: 2 for the partition sector, 1 for the boot sector it
  // points to, 0 for success.
  if (!ReadWithoutReset(machine, pc::kFirstHardDisk, 0, 0, 1, buffer)) return 2;
  for (int i = 0; i < pc::kPartitionEntries; ++i) {
    const pc::PartitionEntry entry = pc::ReadPartitionEntry(buffer, i);
    // The first entry of a classic DOS type decides. If its boot sector cannot be read, the later
    // entries are not tried.
    if (!pc::IsClassicDosPartitionType(entry.systemId)) continue;
    const pc::PackedChs& start = entry.startAddress;
    // Head, sector and cylinder are unpacked into locals before the next read, which puts the boot
    // sector over the partition table in the same buffer.
    const uint8_t head = static_cast<uint8_t>(pc::ChsHead(start));
    const uint8_t sector = static_cast<uint8_t>(pc::ChsSector(start));
    const uint16_t cylinder = static_cast<uint16_t>(pc::ChsCylinder(start));
    return ReadWithoutReset(machine, pc::kFirstHardDisk, cylinder, head, sector, buffer) ? 0 : 1;
  }
  // No entry matched, so the buffer still holds the partition sector, and this counts as success.
  return 0;
}

}  // namespace

int ReadBootSector(pc::Machine& machine, uint8_t* buffer, int drive) {
  bool disketteByBios = false;
  // Drives count from 1 for A:. Adding 26 asks for a diskette through the BIOS alone: 27 becomes
  // drive 1 and skips the DOS read below. From 29 on the flag has no effect, and 29 is handled
  // like 3.
  if (drive > 26) {
    disketteByBios = true;
    drive -= 26;
  }
  if (drive < 1) return 3;  // no such drive: nothing is read
  if (drive <= 2) {
    // DOS is asked first with its index from 0, and the BIOS follows only when that fails. Both
    // number A: as 0 and B: as 1.
    if (!disketteByBios && AbsoluteRead(machine, drive - 1, 1, 0, buffer) == 0) return 0;
    uint8_t biosDrive = static_cast<uint8_t>(drive - 1);
    return ReadWithoutReset(machine, biosDrive, 0, 0, 1, buffer) ? 0 : 3;
  }

  pc::DeviceParameters parameters;
  // Fixed disks with logical sectors above 2048 bytes skip the DOS reads and go through the
  // partition table. If the parameters cannot be had, the DOS reads are tried first.
  if (machine.files.GetDeviceParameters(drive, parameters) == 0 &&
      parameters.deviceType == pc::kDeviceFixedDisk &&
      parameters.bytesPerSector > kLargestDosSector) {
    return ReadThroughPartitionTable(machine, buffer);
  }
  if (AbsoluteRead(machine, drive - 1, 1, 0, buffer) == 0) return 0;

  // The large-partition request block, in the buffer the sector then
  // overwrites. The address stands in for the buffer's real-mode address.
  pc::PutLargeReadRequest(buffer, 0, 1, reinterpret_cast<uintptr_t>(buffer));
  // Second try, for drives that refuse the plain request. The special count makes AbsoluteRead
  // take first sector and count from the block in the buffer, so the 0 passed here is not used.
  if (AbsoluteRead(machine, drive - 1, pc::kLargeReadCount, 0, buffer) == 0) return 0;

  // Last resort: this looks at the first hard disk whatever drive was asked for, so the sector may
  // belong to another partition.
  return ReadThroughPartitionTable(machine, buffer);
}

int BiosReadSector(pc::Machine& machine, uint8_t drive, int cylinder, int head, int sector,
                   uint8_t* buffer) {
  // The request's cylinder has 10 bits and its sector number 6, as the
  // packed cylinder/sector word carries them.
  uint16_t c = static_cast<uint16_t>(cylinder & 0x3FF);
  uint8_t h = static_cast<uint8_t>(head);
  uint8_t s = static_cast<uint8_t>(sector & 0x3F);
  for (int attempt = 0; attempt < kSectorReadAttempts; ++attempt) {
    if (machine.disk.Read(drive, c, h, s, 1, buffer) == pc::kBiosOk) return 0;
    // The reset follows each failed try, the last one included, so the drive is reset even when 1
    // is returned.
    machine.disk.Reset(drive);
  }
  return 1;
}

int AbsoluteRead(pc::Machine& machine, int driveIndex, uint16_t count, uint32_t firstSector,
                 uint8_t* buffer) {
  if (count == pc::kLargeReadCount) {
    // The block is read out before the transfer overwrites it.
    const pc::LargeReadRequest request = pc::GetLargeReadRequest(buffer);
    return machine.files.AbsoluteRead(driveIndex, request.firstSector, request.count, buffer, true);
  }
  return machine.files.AbsoluteRead(driveIndex, firstSector, count, buffer, false);
}

// ---- Binary files ----

int OpenForRead(pc::Machine& machine, const std::string& path, DosFile& file,
                uint8_t /*shareMode*/) {
  // The file layer opens for reading with deny-none sharing, which is what
  // every caller asks for.
  int handle = -1;
  int result = machine.files.Open(path, pc::OpenMode::Read, handle);
  // On failure the handle becomes -1, and the other binary file helpers then answer with
  // kErrFileNotOpen.
  file.handle = result == 0 ? handle : -1;
  return result;
}

int ReadBlock(pc::Machine& machine, DosFile& file, uint8_t* buffer, uint32_t count,
              uint32_t& done) {
  // Set before the handle test, so the caller finds 0 bytes even when the file is not open.
  done = 0;
  if (file.handle < 0) return pc::kErrFileNotOpen;
  return machine.files.Read(file.handle, buffer, count, done);
}

int SeekFromEnd(pc::Machine& machine, DosFile& file, int32_t offset, uint32_t& position) {
  if (file.handle < 0) return pc::kErrFileNotOpen;
  uint32_t size = 0;
  int result = machine.files.Size(file.handle, size);
  if (result != 0) return result;
  // The sum is made in 64 bits so that it can neither wrap nor lose its sign. In a file of 1000
  // bytes, offset -128 leads to 872, while -1001 gives -1 and the seek error. An offset above 0
  // may point past the end.
  int64_t target = static_cast<int64_t>(size) + offset;
  if (target < 0 || target > INT64_C(0xFFFFFFFF)) return kErrSeek;
  result = machine.files.Seek(file.handle, static_cast<uint32_t>(target));
  if (result != 0) return result;
  return machine.files.Position(file.handle, position);
}

int FileSizeOf(pc::Machine& machine, DosFile& file, uint32_t& size) {
  if (file.handle < 0) return pc::kErrFileNotOpen;
  return machine.files.Size(file.handle, size);
}

int CloseFile(pc::Machine& machine, DosFile& file) {
  if (file.handle < 0) return pc::kErrFileNotOpen;
  int result = machine.files.Close(file.handle);
  // The handle is given up even when Close reports an error, so it cannot be used or closed a
  // second time.
  file.handle = -1;
  return result;
}

// ---- Text files ----

int CreateText(pc::Machine& machine, const std::string& path, TextFile& file) {
  // Starts from a fresh TextFile. A handle still held in file would be forgotten without being
  // closed, so close it first.
  file = TextFile();
  int handle = -1;
  int result = machine.files.Create(path, handle);
  if (result != 0) return result;
  file.handle = handle;
  file.forWriting = true;
  return 0;
}

int OpenTextRead(pc::Machine& machine, const std::string& path, TextFile& file) {
  file = TextFile();
  int handle = -1;
  int result = machine.files.Open(path, pc::OpenMode::Read, handle);
  if (result != 0) return result;
  file.handle = handle;
  return 0;
}

int WriteText(pc::Machine& machine, TextFile& file, const std::string& text) {
  if (file.handle < 0) return pc::kErrFileNotOpen;
  if (!file.forWriting) return pc::kErrNotOpenForOutput;
  file.buffer.append(text);
  // Text gathers until 4096 bytes are reached, and then the whole buffer goes out. A 0 returned
  // before that only means the text was buffered; a disk error shows up in a later write, in
  // FlushText or in CloseText.
  if (file.buffer.size() >= kTextBufferSize) return FlushText(machine, file);
  return 0;
}

int WriteTextLine(pc::Machine& machine, TextFile& file, const std::string& text) {
  // Joined into one text, so a flush in WriteText does not fall between a line and its end.
  return WriteText(machine, file, text + "\r\n");
}

namespace {

// Makes sure an unread character is in the read-ahead buffer, unless the
// file has ended. Returns the I/O result of the read.
int FillText(pc::Machine& machine, TextFile& file) {
  if (file.position < file.buffer.size() || file.atEnd) return 0;
  // Moves on by the size of the used-up buffer, before the resize changes it. That keeps bufferAt
  // + position equal to the offset in the file, which PeekTextLines relies on: after a first full
  // buffer it goes from 0 to 4096.
  file.bufferAt += file.buffer.size();
  file.buffer.resize(kTextBufferSize);
  uint32_t done = 0;
  int result = machine.files.Read(file.handle, reinterpret_cast<uint8_t*>(file.buffer.data()),
                                  kTextBufferSize, done);
  // A failed read counts as no data, so atEnd is set below. The error is returned once; later
  // calls return 0 and find the end of the file.
  if (result != 0) done = 0;
  file.buffer.resize(done);
  file.position = 0;
  if (done == 0) file.atEnd = true;
  return result;
}

// Reads the next character; false at the end of the file (also at Ctrl-Z).
bool NextChar(pc::Machine& machine, TextFile& file, char& c, int& result) {
  result = FillText(machine, file);
  if (result != 0 || file.position >= file.buffer.size()) return false;
  // The buffer is emptied and atEnd set, so what follows the Ctrl-Z is not read and further calls
  // stop here as well.
  if (file.buffer[file.position] == kTextEnd) {
    file.atEnd = true;
    file.buffer.clear();
    file.position = 0;
    return false;
  }
  c = file.buffer[file.position++];
  return true;
}

}  // namespace

int ReadTextLine(pc::Machine& machine, TextFile& file, std::string& line, bool& eof) {
  line.clear();
  eof = false;
  if (file.handle < 0) return pc::kErrFileNotOpen;
  if (file.forWriting) return pc::kErrNotOpenForInput;
  char c = 0;
  int result = 0;
  if (!NextChar(machine, file, c, result)) {
    // The end is reported only when no character was left and the read went well. A last line
    // without a line end comes back with eof false, and the next call gives eof.
    eof = result == 0;
    return result;
  }
  // A line ends at CR LF, at LF alone or at CR alone.
  do {
    if (c == '\n') return 0;
    if (c == '\r') {
      // A CR may be the last byte of the buffer, so the next block is loaded before looking for
      // its LF. Otherwise that LF would be taken for an extra empty line.
      result = FillText(machine, file);
      if (result == 0 && file.position < file.buffer.size() && file.buffer[file.position] == '\n') {
        ++file.position;
      }
      return result;
    }
    // Characters beyond 255 are read and dropped, so the next call begins at the next line and not
    // in the middle of this one.
    if (line.size() < kMaxText) line.push_back(c);
  } while (NextChar(machine, file, c, result));
  return result;
}

bool TextEof(pc::Machine& machine, TextFile& file) {
  if (file.handle < 0 || file.forWriting) return true;
  // May load the next block but uses up no character. A read error counts as the end, which stops
  // a loop that waits for it.
  if (FillText(machine, file) != 0) return true;
  if (file.position >= file.buffer.size()) return true;
  // The Ctrl-Z stays in the buffer for NextChar, which marks the end when it gets there.
  if (file.buffer[file.position] == kTextEnd) return true;
  return false;
}

std::vector<BufferedLine> PeekTextLines(const TextFile& file, size_t max, uint64_t from) {
  std::vector<BufferedLine> lines;
  if (file.handle < 0 || file.forWriting) return lines;
  const std::string& buffer = file.buffer;
  size_t at = file.position;
  // from is an offset in the file. One at or before the reading position changes nothing; one
  // beyond the buffer is held at its end, and the loop then finds no lines.
  if (from > file.bufferAt + at)
    at = static_cast<size_t>(std::min<uint64_t>(from - file.bufferAt, buffer.size()));
  // Works on the buffer alone: nothing is read from the file and position stays put, so a later
  // ReadTextLine still returns these lines.
  while (lines.size() < max && at < buffer.size() && buffer[at] != kTextEnd) {
    size_t end = at;
    while (end < buffer.size() && buffer[end] != '\r' && buffer[end] != '\n' &&
           buffer[end] != kTextEnd)
      ++end;
    // A line is whole at its end of line; the end of the buffer or a
    // Ctrl-Z may cut it.
    if (end == buffer.size() || buffer[end] == kTextEnd) break;
    const size_t start = at;
    at = end + 1;
    // Whether an LF goes with a CR is not known at the buffer's end.
    const bool open = buffer[end] == '\r' && at == buffer.size();
    if (buffer[end] == '\r' && !open && buffer[at] == '\n') ++at;
    // Gives the line's start, the offset just after its end, and its text cut to 255 characters.
    // With bufferAt 4096 and "AB\r\nC" from position 0, that is 4096, 4100 and "AB"; the C is not
    // yet whole.
    lines.push_back({file.bufferAt + start, file.bufferAt + at,
                     buffer.substr(start, std::min(end - start, kMaxText))});
    // An LF may open the next block, so the place where the next line starts is uncertain, and the
    // search stops after this one.
    if (open) break;
  }
  return lines;
}

int FlushText(pc::Machine& machine, TextFile& file) {
  if (file.handle < 0) return pc::kErrFileNotOpen;
  // A file open for reading also returns 0 here, which lets CloseText call this for both kinds.
  if (!file.forWriting || file.buffer.empty()) return 0;
  uint32_t done = 0;
  int result =
      machine.files.Write(file.handle, reinterpret_cast<const uint8_t*>(file.buffer.data()),
                          static_cast<uint32_t>(file.buffer.size()), done);
  if (result == 0 && done < file.buffer.size()) result = pc::kErrDiskWrite;
  // Emptied after a failed write too, so the text is lost but cannot be written twice by a later
  // flush.
  file.buffer.clear();
  return result;
}

int CloseText(pc::Machine& machine, TextFile& file) {
  if (file.handle < 0) return pc::kErrFileNotOpen;
  int result = FlushText(machine, file);
  // The file is closed even when the flush failed, and the flush's error is then returned ahead of
  // the close's.
  int closed = machine.files.Close(file.handle);
  file = TextFile();
  return result != 0 ? result : closed;
}

int RenameFile(pc::Machine& machine, const std::string& from, const std::string& to) {
  return machine.files.Rename(from, to);
}

std::string TemporaryNameFor(const std::string& path, unsigned attempt) {
  const size_t nameAt = path.find_last_of("\\/:");
  const size_t start = nameAt == std::string::npos ? 0 : nameAt + 1;
  // Searched only after the last separator, so a dot in a directory name is left alone:
  // "C:\A.B\NAME.TXT" gives "C:\A.B\NAME.$$$".
  const size_t dot = path.find('.', start);
  const std::string base = dot == std::string::npos ? path : path.substr(0, dot);
  if (attempt == 0) return base + ".$$$";
  // Attempts 1 to 10 end in ".$$0" to ".$$9", and 11 starts over at ".$$0", so there are eleven
  // different names for a path.
  return base + ".$$" + static_cast<char>('0' + (attempt - 1) % 10);
}

void WillRead(pc::Machine& machine, const std::string& path) { machine.files.WillRead(path); }

bool TakesReadHints(pc::Machine& machine, const std::string& path) {
  return machine.files.TakesReadHints(path);
}

// ---- Directory search ----

int FindFirstFile(pc::Machine& machine, const std::string& pattern, uint8_t attrMask,
                  pc::SearchRecord& search) {
  return machine.files.FindFirst(pattern, attrMask, search);
}

int FindNextFile(pc::Machine& machine, pc::SearchRecord& search) {
  return machine.files.FindNext(search);
}

int FileInfo(pc::Machine& machine, const std::string& path, uint32_t& size, uint32_t& time) {
  pc::SearchRecord search;
  // Uses a directory search, so the file is not opened. On failure size and time keep the caller's
  // values.
  int result = machine.files.FindFirst(path, pc::kAttrAnyButLabel, search);
  if (result != 0) return result;
  size = search.found.size;
  time = search.found.time;
  return 0;
}

// ---- Keyboard, speaker, Ctrl-Break ----

uint8_t ReadKeyRaw(pc::Machine& machine) { return machine.keyboard.ReadKey(); }

bool KeyPressed(pc::Machine& machine) { return machine.keyboard.KeyWaiting(); }

void Tone(pc::Machine& machine, unsigned hertz, unsigned milliseconds) {
  machine.speaker.Tone(hertz, milliseconds);
}

void BreakOff(pc::Machine& machine) { machine.keyboard.SetBreakCheck(false); }

void BreakOn(pc::Machine& machine) { machine.keyboard.SetBreakCheck(true); }

// ---- Text helpers ----

void UpcaseBit5(std::string& text) {
  // Clears bit 5 in each character, not just in letters: 'a' (0x61) becomes 'A' (0x41), but '1'
  // (0x31) becomes 0x11 and a blank becomes 0. It suits text made of letters only.
  for (char& c : text) c = static_cast<char>(static_cast<unsigned char>(c) & ~0x20u);
}

std::string FormatText(const std::string& pattern, const std::string& argument) {
  size_t at = pattern.find("%s");
  if (at == std::string::npos) return CutText(pattern);
  // Only the first "%s" is replaced, and one inside the argument stays as text. The 255-character
  // cut comes after the insertion, so a long argument can push out the pattern's tail.
  return CutText(pattern.substr(0, at) + pc::PrintableName(argument) + pattern.substr(at + 2));
}

}  // namespace common
