// Types and codes shared by the DOS-facing services: directory entries,
// attributes, device parameters and the I/O result numbers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/format/disk_format.h"

namespace pc {

// DOS file attributes.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;
// The search mask of every entry but the volume label: with the label bit
// set, DOS may report the label alone.
constexpr uint8_t kAttrAnyButLabel = 0x37;

// I/O results: 0 success, DOS error codes, then the critical-error range.
constexpr int kIoOk = 0;
constexpr int kErrFileNotFound = 2;
constexpr int kErrPathNotFound = 3;
constexpr int kErrTooManyOpen = 4;
constexpr int kErrAccessDenied = 5;
constexpr int kErrInvalidHandle = 6;
constexpr int kErrInsufficientMemory = 8;
constexpr int kErrInvalidAccess = 12;
constexpr int kErrInvalidDrive = 15;
constexpr int kErrNotSameDevice = 17;
constexpr int kErrNoMoreFiles = 18;
constexpr int kErrDiskRead = 100;
constexpr int kErrDiskWrite = 101;
constexpr int kErrFileNotOpen = 103;
constexpr int kErrNotOpenForInput = 104;
constexpr int kErrNotOpenForOutput = 105;
// Critical errors, reported as results instead of a prompt.
constexpr int kCritWriteProtected = 150;
constexpr int kCritUnknownUnit = 151;
constexpr int kCritDriveNotReady = 152;
constexpr int kCritUnknownCommand = 153;
constexpr int kCritCrcError = 154;
constexpr int kCritBadRequest = 155;
constexpr int kCritSeekError = 156;
constexpr int kCritUnknownMedia = 157;
constexpr int kCritSectorNotFound = 158;
constexpr int kCritOutOfPaper = 159;
constexpr int kCritWriteFault = 160;
constexpr int kCritReadFault = 161;
constexpr int kCritGeneralFailure = 162;

// One directory entry as DOS reports it.
struct DirEntry {
  std::string name;   // 8.3 name in upper case, "NAME.EXT" (no dot without extension)
  uint8_t attr = 0;   // DOS attribute bits
  uint32_t size = 0;  // bytes; 0 for directories
  uint32_t time = 0;  // packed DOS date (high word) and time (low word)
};

// Device parameters of a block device (generic IOCTL 08h/60h): the device
// type and the volume's BIOS parameter block.
struct DeviceParameters : BiosParameterBlock {
  DeviceParameters() { bytesPerSector = kSectorBytes; }
  uint8_t deviceType = 0;  // 5 = fixed disk; diskettes 0..4, 7
};

// Access modes for opening a file.
enum class OpenMode { Read, Write, ReadWrite };

}  // namespace pc
