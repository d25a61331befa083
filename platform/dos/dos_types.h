// Types and codes shared by the DOS-facing services: directory entries,
// attributes, device parameters, the request block of the large absolute
// disk read and the I/O result numbers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/format/byte_order.h"
#include "platform/format/disk_geometry.h"
#include "platform/format/fat.h"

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
  uint8_t deviceType = 0;  // one of the device types below
};

// Device types of the device parameters: a hard disk, and diskettes by
// capacity.
inline constexpr uint8_t kDevice360K = 0;
inline constexpr uint8_t kDevice1200K = 1;
inline constexpr uint8_t kDevice720K = 2;
inline constexpr uint8_t kDeviceFixedDisk = 5;
inline constexpr uint8_t kDevice1440K = 7;
inline constexpr uint8_t kDevice2880K = 9;

// The large-partition form of the absolute disk read (INT 25h).
// A count of FFFFh says that the buffer holds a 10-byte request block: the
// first sector (4 bytes), the sector count (2) and the far address of the
// transfer buffer (offset, then segment; 2 each).

inline constexpr uint16_t kLargeReadCount = 0xFFFF;
inline constexpr size_t kLargeReadBlockSize = 10;

struct LargeReadRequest {
  uint32_t firstSector = 0;
  uint16_t count = 0;
  uint16_t offset = 0;
  uint16_t segment = 0;
};

// The block for a read into the buffer at address, which stands in for its
// real-mode address: segment address/16, offset the remainder.
inline void PutLargeReadRequest(uint8_t* at, uint32_t firstSector, uint16_t count,
                                uintptr_t address) {
  PutLe32(at, firstSector);
  PutLe16(at + 4, count);
  PutLe16(at + 6, static_cast<uint16_t>(address & 0x0F));
  PutLe16(at + 8, static_cast<uint16_t>((address >> 4) & 0xFFFF));
}

inline LargeReadRequest GetLargeReadRequest(const uint8_t* at) {
  return {GetLe32(at), GetLe16(at + 4), GetLe16(at + 6), GetLe16(at + 8)};
}

// Access modes for opening a file.
enum class OpenMode { Read, Write, ReadWrite };

}  // namespace pc
