// The BIOS hard-disk device: geometry, one sector buffer, PSN and
// cylinder/head/sector addressing, single-sector transfers with retries and
// resets, and the status of the last failure. Also the three-byte packed
// cylinder/head/sector form of partition tables.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/bios_disk_service.h"
#include "platform/disk/disk_format.h"

namespace cleaner {

class Output;
struct SectorRecord;
// What the analysis knows of a Partition record's validity (its values are
// the analysis's own).
enum class Validity : uint8_t;

inline constexpr int kSectorSize = static_cast<int>(pc::kSectorBytes);

using SectorBuffer = std::array<uint8_t, kSectorSize>;

// The three-byte form of partition tables (platform/disk/disk_format.h).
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

class BiosDisk {
 public:
  static constexpr uint8_t kReadFunction = 2;
  static constexpr uint8_t kWriteFunction = 3;
  // lastStatus of a transfer refused without a BIOS call (PSN out of range).
  static constexpr uint16_t kRefusedStatus = 255;

  explicit BiosDisk(pc::BiosDiskService& service);
  virtual ~BiosDisk();
  BiosDisk(const BiosDisk&) = delete;
  BiosDisk& operator=(const BiosDisk&) = delete;

  // The constructor's work on a device text of digits: false when the BIOS
  // does not know the device or PSN 0 cannot be read. OpenBiosDisk checks
  // the text's range first.
  bool Init(const std::string& device);

  // The device description, one item a line, to out.
  virtual void Show(Output& out);
  // One sector by PSN into buffer. A PSN below 0 or above maxPsn is refused
  // without a BIOS call (lastStatus 255) and the buffer left as it was.
  virtual bool ReadSector(int32_t psn, uint8_t* buffer);
  // One sector by PSN from buffer; the same range rule as ReadSector. Like
  // every failed transfer, a failed write leaves '*' bytes in buffer.
  virtual bool WriteSector(int32_t psn, uint8_t* buffer);

  // Up to three attempts, a reset after each failed one. On failure the
  // status text is appended to lastError and the first 512 bytes of buffer
  // are filled with '*'.
  bool TransferChs(uint8_t function, uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                   uint8_t* buffer);
  bool Reset();
  // The count sectors from cylinder, head and sector, addressed as
  // TransferChs addresses them, as the BIOS service already holds them:
  // what reads of them would give at the first attempt, valid until the
  // next transfer. Null when the service holds no such copy (a caller then
  // transfers the sectors). A view stands for reads that succeeded, so
  // lastStatus and lastError are left as after them; buffer is not
  // touched.
  const uint8_t* ViewSectors(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count);

  // The boot signature word at offset 510 of buffer.
  uint16_t Signature() const { return pc::SignatureWord(buffer.data()); }
  bool Signed() const { return pc::HasBootSignature(buffer.data()); }

  std::string deviceText;
  uint16_t sectorSize = kSectorSize;
  int32_t maxPsn = 0;
  SectorRecord* sectorList = nullptr;  // first record of the scan's list
  uint16_t lastStatus = 0;
  std::string lastError;
  uint8_t biosDevice = 0;
  int32_t maxCylinder = 0;
  int32_t maxHead = 0;
  int32_t sectorsPerTrack = 0;
  PackedChs geometry = {0, 0, 0};  // the counts packed
  SectorBuffer buffer{};

  // Owns every record of sectorList (in order of creation, not list order).
  std::vector<std::unique_ptr<SectorRecord>> records;
  // The first record of each PSN in list order, built when the scan ends;
  // valid while it covers every record.
  std::unordered_map<int32_t, SectorRecord*> firstByPsn;
  size_t indexedRecords = 0;
  // The analysis's validity of each Partition record walked so far; valid
  // while it covers every record.
  std::unordered_map<const SectorRecord*, Validity> validity;
  size_t validityRecords = 0;

 private:
  // ReadSector and WriteSector: one sector by PSN, refused outside the disk.
  bool TransferPsn(uint8_t function, int32_t psn, uint8_t* buffer);
  void PsnToChs(int32_t psn, int32_t& cylinder, int32_t& head, int32_t& sector) const;
  pc::BiosDiskService& service_;
};

// The decimal value of a device text of digits (leading zeros allowed), or
// -1 when the text is empty, holds anything else, or exceeds 9999.
int DeviceValue(const std::string& text);

// The device text must be a decimal number from 128 to 255 as a whole;
// otherwise, or when the device cannot be opened, none.
std::unique_ptr<BiosDisk> OpenBiosDisk(pc::BiosDiskService& service, const std::string& device);

}  // namespace cleaner
