// The BIOS disk service (INT 13h): hard disks 80h onwards, diskettes 00h, 01h.
#pragma once

#include <cstdint>

namespace pc {

// The drive number of the first hard disk; diskettes are 00h and 01h.
constexpr uint8_t kFirstHardDisk = 0x80;

// BIOS status bytes used by the implementations.
constexpr uint8_t kBiosOk = 0x00;
constexpr uint8_t kBiosBadCommand = 0x01;
constexpr uint8_t kBiosWriteProtected = 0x03;
constexpr uint8_t kBiosSectorNotFound = 0x04;
constexpr uint8_t kBiosTimeout = 0x80;

class BiosDiskService {
 public:
  virtual ~BiosDiskService() = default;
  // AH=00h. Returns true on success.
  virtual bool Reset(uint8_t drive) = 0;
  // AH=02h: reads `count` sectors starting at cylinder (0..1023), head and
  // sector (1-based) into buffer (count * 512 bytes). Returns the status
  // byte: 0 on success.
  virtual uint8_t Read(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                       uint8_t count, uint8_t* buffer) = 0;
  // AH=03h: writes as Read. A successful write is on stable storage when
  // the call returns.
  virtual uint8_t Write(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                        uint8_t count, const uint8_t* buffer) = 0;
  // The count sectors from cylinder, head and sector (addressed as Read
  // does) as the service already holds them, without a transfer: exactly
  // what a read of them would give at once, valid until the next call on
  // the service. Null when the service keeps no such copy, or when a read
  // of them would not succeed at the first attempt; a caller then reads
  // the sectors. Lets a scan look at every sector without copying each.
  virtual const uint8_t* View(uint8_t /*drive*/, uint16_t /*cylinder*/, uint8_t /*head*/,
                              uint8_t /*sector*/, uint8_t /*count*/) {
    return nullptr;
  }
  // True when the count sectors from cylinder, head and sector (addressed
  // as Read does) are known to read as zeros at the first attempt without
  // being read: a hole of the image behind them. False when the service
  // knows no such thing. Lets a scan pass over sectors no signature is in.
  virtual bool Zeros(uint8_t /*drive*/, uint16_t /*cylinder*/, uint8_t /*head*/, uint8_t /*sector*/,
                     uint8_t /*count*/) {
    return false;
  }
  // AH=08h: highest cylinder, highest head and sectors per track.
  virtual bool GetParameters(uint8_t drive, int32_t& maxCylinder, int32_t& maxHead,
                             int32_t& sectorsPerTrack) = 0;
};

}  // namespace pc
