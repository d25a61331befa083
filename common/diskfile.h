// File, disk and keyboard helpers: boot sectors, BIOS and absolute sector
// reads, file operations returning I/O results, directory search, keys,
// tones, Ctrl-Break, and two text helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace common {

// Boot sector of a drive (1 = A:, 3 = C:; 27, 28 = A:, B: by BIOS only)
// into a 2048-byte buffer. 0 read; 3 diskette failed; 2 partition sector
// failed; 1 first partition's boot sector failed.
int ReadBootSector(pc::Machine& machine, uint8_t* buffer, int drive);

// One sector through the BIOS with three attempts, a reset after each failed
// one. 0 read, 1 failed.
int BiosReadSector(pc::Machine& machine, uint8_t drive, int cylinder, int head, int sector,
                   uint8_t* buffer);

// DOS absolute read. A count of FFFFh means the buffer holds the 10-byte
// large-partition request block (first sector, count, far address).
int AbsoluteRead(pc::Machine& machine, int driveIndex, uint16_t count, uint32_t firstSector,
                 uint8_t* buffer);

// Binary files: handles of the DOS file layer.
struct DosFile {
  int handle = -1;
};
int OpenForRead(pc::Machine& machine, const std::string& path, DosFile& file,
                uint8_t shareMode = 0x40);
int ReadBlock(pc::Machine& machine, DosFile& file, uint8_t* buffer, uint32_t count, uint32_t& done);
int SeekFromEnd(pc::Machine& machine, DosFile& file, int32_t offset, uint32_t& position);
int FileSizeOf(pc::Machine& machine, DosFile& file, uint32_t& size);
int CloseFile(pc::Machine& machine, DosFile& file);

// Text files: lines end in CR LF when written; CR LF, LF or CR alone end a
// line when read, and Ctrl-Z (1Ah) ends the file as in DOS text files.
struct TextFile {
  int handle = -1;
  bool forWriting = false;
  std::string buffer;  // read-ahead or pending output
  size_t position = 0;
  bool atEnd = false;
  uint64_t bufferAt = 0;  // reading: where in the file the read-ahead begins
};
int CreateText(pc::Machine& machine, const std::string& path, TextFile& file);
int OpenTextRead(pc::Machine& machine, const std::string& path, TextFile& file);
int WriteText(pc::Machine& machine, TextFile& file, const std::string& text);
int WriteTextLine(pc::Machine& machine, TextFile& file, const std::string& text);
// Reads one line (without its end) of at most 255 characters; longer lines
// are cut and the rest skipped. Sets eof when no line was left.
int ReadTextLine(pc::Machine& machine, TextFile& file, std::string& line, bool& eof);
bool TextEof(pc::Machine& machine, TextFile& file);
// A line the read-ahead buffer holds: where in the file it begins, where
// the line after it begins, and its text.
struct BufferedLine {
  uint64_t at = 0;
  uint64_t next = 0;
  std::string text;
};
// The lines ReadTextLine would give next, as far as the read-ahead buffer
// holds them whole (up to max of them): nothing is read and nothing
// changes, the lines are read again by ReadTextLine. from, when it lies
// ahead, is where the first line to give begins (the next of a line an
// earlier peek gave).
std::vector<BufferedLine> PeekTextLines(const TextFile& file, size_t max, uint64_t from = 0);
int FlushText(pc::Machine& machine, TextFile& file);
int CloseText(pc::Machine& machine, TextFile& file);

// Renames a file within its drive (INT 21h 56h): never over an existing
// file.
int RenameFile(pc::Machine& machine, const std::string& from, const std::string& to);
// The name a file is written under until it is whole: beside it, the same
// name with the extension "$$$" (attempt 0), else "$$0" to "$$9" (attempts
// 1 to 10), for a caller that must avoid a name in use.
std::string TemporaryNameFor(const std::string& path, unsigned attempt = 0);

// Tells the file's drive that the file will be opened and read from its
// start soon, so that the drive may begin to fetch it (it need not); no
// result of any call changes.
void WillRead(pc::Machine& machine, const std::string& path);
// Whether WillRead does anything for the drive the path begins with.
bool TakesReadHints(pc::Machine& machine, const std::string& path);

// Directory search.
int FindFirstFile(pc::Machine& machine, const std::string& pattern, uint8_t attrMask,
                  pc::SearchRecord& search);
int FindNextFile(pc::Machine& machine, pc::SearchRecord& search);
int FileInfo(pc::Machine& machine, const std::string& path, uint32_t& size, uint32_t& time);

// Keys: an extended key reads as 0, then its scan code.
uint8_t ReadKeyRaw(pc::Machine& machine);
bool KeyPressed(pc::Machine& machine);

void Tone(pc::Machine& machine, unsigned hertz, unsigned milliseconds);
void BreakOff(pc::Machine& machine);
void BreakOn(pc::Machine& machine);

void UpcaseBit5(std::string& text);
// The pattern with its "%s" replaced by the argument, shown as a name is
// (control characters as "?"), cut as DOS texts are.
std::string FormatText(const std::string& pattern, const std::string& argument);

}  // namespace common
