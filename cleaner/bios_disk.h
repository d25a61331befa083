// The BIOS hard-disk device: geometry, PSN and cylinder/head/sector
// addressing, single-sector transfers with retries and resets, and the
// status of the last failure. Also the three-byte packed cylinder/head/sector
// form of partition tables.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/console.h"
#include "platform/bios_disk_service.h"
#include "platform/format/disk_geometry.h"

namespace cleaner {

inline constexpr int kSectorSize = static_cast<int>(pc::kSectorBytes);

using SectorBuffer = std::array<uint8_t, kSectorSize>;

// The three-byte form of partition tables (platform/format/disk_geometry.h).
using pc::PackedChs;
// The sector field (byte 1 AND 3Fh) and the head (byte 0).
using pc::ChsHead;
using pc::ChsSector;

// Byte 1 is the low 8 bits of sector + (cylinder bits 8-15) * 64: the
// values are added, not masked, so the higher bits of each are dropped only
// at the end.
PackedChs PackChs(int32_t cylinder, int32_t head, int32_t sector);
void UnpackChs(const PackedChs& chs, int32_t& cylinder, int32_t& head, int32_t& sector);
// (cylinder * H + head) * S + sector - 1 with H, S the geometry's head and
// sector fields; the geometry's cylinder field is not used.
int32_t ChsToPsn(const PackedChs& geometry, const PackedChs& address);
// cylinder < cylinder field, head < head field, 1 <= sector <= sector field.
bool ChsInRange(const PackedChs& geometry, const PackedChs& address);
bool ChsEqual(const PackedChs& a, const PackedChs& b);

// The text for a BIOS status byte (each begins with a blank).
const char* BiosStatusText(uint8_t status);

// The BIOS's drive parameters (AH=08h).
bool GetDriveParameters(pc::BiosDiskService& service, uint8_t device, int32_t& maxCylinder,
                        int32_t& maxHead, int32_t& sectorsPerTrack);

// One BIOS hard-disk device: its geometry, PSN and cylinder/head/sector
// transfers of single sectors with retries and resets, and the status and
// text of the last failure. Sector data is the caller's: every transfer
// reads into or writes from a SectorBuffer it is given. Its state changes
// only through its own operations.
class BiosDisk {
 public:
  static constexpr uint8_t kReadFunction = 2;
  static constexpr uint8_t kWriteFunction = 3;
  // lastStatus of a transfer refused without a BIOS call (PSN out of range).
  static constexpr uint16_t kRefusedStatus = 255;

  explicit BiosDisk(pc::BiosDiskService& service);
  BiosDisk(const BiosDisk&) = delete;
  BiosDisk& operator=(const BiosDisk&) = delete;

  // The constructor's work on a device text of digits: false when the BIOS
  // does not know the device or PSN 0 cannot be read. OpenBiosDisk checks
  // the text's range first.
  bool Init(const std::string& device);

  // The device description, one item a line, through the console to its output target.
  void Show(common::Console& console) const;
  // One sector by PSN into buffer. A PSN below 0 or above maxPsn is refused
  // without a BIOS call (lastStatus 255) and the buffer left as it was; a
  // failed read leaves '*' bytes in it.
  bool ReadSector(int32_t psn, SectorBuffer& buffer);
  // One sector by PSN from data; the same range rule as ReadSector.
  bool WriteSector(int32_t psn, const SectorBuffer& data);

  // One sector by cylinder, head and sector (function 2 reads into buffer,
  // 3 writes from it). Up to three attempts, a reset after each failed one.
  // On failure the status text is appended to lastError and buffer is
  // filled with '*'.
  bool TransferChs(uint8_t function, uint16_t cylinder, uint8_t head, uint8_t sector,
                   SectorBuffer& buffer);
  bool Reset();
  // The count sectors from cylinder, head and sector, addressed as
  // TransferChs addresses them, as the BIOS service already holds them:
  // what reads of them would give at the first attempt, valid until the
  // next transfer. Null when the service holds no such copy (a caller then
  // transfers the sectors). A view stands for reads that succeeded, so
  // lastStatus and lastError are left as after them.
  const uint8_t* ViewSectors(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count);
  // True when the BIOS service knows the count sectors from cylinder, head
  // and sector to read as zeros at the first attempt (a hole of the image
  // behind them): they hold no signature. It stands for reads that
  // succeeded, as a view does.
  bool KnownZeros(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count);

  const std::string& deviceText() const { return deviceText_; }
  uint16_t sectorSize() const { return sectorSize_; }
  int32_t maxPsn() const { return maxPsn_; }
  uint16_t lastStatus() const { return lastStatus_; }
  const std::string& lastError() const { return lastError_; }
  uint8_t biosDevice() const { return biosDevice_; }
  int32_t maxCylinder() const { return maxCylinder_; }
  int32_t maxHead() const { return maxHead_; }
  int32_t sectorsPerTrack() const { return sectorsPerTrack_; }
  // The counts packed: cylinders, heads, sectors per track.
  const PackedChs& geometry() const { return geometry_; }
  // PSN 0 as the open read it.
  const SectorBuffer& sectorZero() const { return sectorZero_; }

  // Told of every sector written by PSN, after the write succeeded.
  using WriteNotice = std::function<void(int32_t psn, const SectorBuffer& data)>;
  void SetWriteNotice(WriteNotice notice) { writeNotice_ = std::move(notice); }

 private:
  // ReadSector and WriteSector: one sector by PSN, refused outside the disk.
  bool TransferPsn(uint8_t function, int32_t psn, SectorBuffer& buffer);
  void PsnToChs(int32_t psn, int32_t& cylinder, int32_t& head, int32_t& sector) const;

  pc::BiosDiskService& service_;
  std::string deviceText_;
  uint16_t sectorSize_ = kSectorSize;
  int32_t maxPsn_ = 0;
  uint16_t lastStatus_ = 0;
  std::string lastError_;
  uint8_t biosDevice_ = 0;
  int32_t maxCylinder_ = 0;
  int32_t maxHead_ = 0;
  int32_t sectorsPerTrack_ = 0;
  PackedChs geometry_ = {0, 0, 0};
  SectorBuffer sectorZero_{};
  WriteNotice writeNotice_;
};

// The decimal value of a device text of digits (leading zeros allowed), or
// -1 when the text is empty, holds anything else, or exceeds 9999.
int DeviceValue(const std::string& text);

// The device text must be a decimal number from 128 to 255 as a whole;
// otherwise, or when the device cannot be opened, none.
std::unique_ptr<BiosDisk> OpenBiosDisk(pc::BiosDiskService& service, const std::string& device);

}  // namespace cleaner
