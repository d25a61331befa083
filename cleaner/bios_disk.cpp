// The BIOS hard-disk device and the packed cylinder/head/sector form.
#include "cleaner/bios_disk.h"

#include <string>

namespace cleaner {

// Opens a BIOS hard disk and moves single sectors to and from it, addressed by a running sector
// number or by cylinder, head and sector. OpenBiosDisk vets the device text and Init learns the
// geometry, which must be in place before a numbered transfer because the range check and PsnToChs
// both depend on it. A numbered read or write goes through TransferPsn to TransferChs, which packs
// the address and retries failures. The transfers share one last status and one error text, so a
// caller has to look at them before starting another.
PackedChs PackChs(int32_t cylinder, int32_t head, int32_t sector) {
  // Cylinder 700, head 5, sector 17: 700 >> 8 is 2, shifted to 128, plus 17 gives 145; the low
  // byte of 700 is 188. The bytes are 5, 145, 188.
  return {static_cast<uint8_t>(head),
          static_cast<uint8_t>(sector + (((cylinder >> 8) & 0xFF) << 6)),
          static_cast<uint8_t>(cylinder)};
}

void UnpackChs(const PackedChs& chs, int32_t& cylinder, int32_t& head, int32_t& sector) {
  cylinder = pc::ChsCylinder(chs);
  head = ChsHead(chs);
  sector = ChsSector(chs);
}

int32_t ChsToPsn(const PackedChs& geometry, const PackedChs& address) {
  int32_t c = 0, h = 0, s = 0;
  UnpackChs(address, c, h, s);
  // Sectors count from 1 but PSNs from 0, hence the - 1. With 16 heads and 63 sectors, address
  // 1:2:3 gives (1 * 16 + 2) * 63 + 3 - 1 = 1136.
  return (c * ChsHead(geometry) + h) * ChsSector(geometry) + s - 1;
}

bool ChsInRange(const PackedChs& geometry, const PackedChs& address) {
  int32_t gc = 0, gh = 0, gs = 0, c = 0, h = 0, s = 0;
  UnpackChs(geometry, gc, gh, gs);
  UnpackChs(address, c, h, s);
  // The geometry holds counts. Cylinders and heads are numbered from 0, so they must stay below
  // their count; sectors are numbered from 1, so the count itself is still a valid sector.
  return c < gc && h < gh && s >= 1 && s <= gs;
}

bool ChsEqual(const PackedChs& a, const PackedChs& b) { return a == b; }

// Returns string literals, so the pointer is never null and needs no freeing. A code without a
// case, 0 included, gets the default text.
const char* BiosStatusText(uint8_t status) {
  switch (status) {
    case 0x01:
      return " Bad command passed to disk I/O";
    case 0x02:
      return " Address mark not found";
    case 0x04:
      return " Requested sector not found";
    case 0x05:
      return " Reset failed";
    case 0x07:
      return " Drive parameter activity failed";
    case 0x09:
      return " Attempted to DMA accross 64K boundary";
    case 0x0B:
      return " Bad track flag detected";
    case 0x10:
      return " Bad ECC on disk read";
    case 0x11:
      return " Data Error recovered by ECC algorithm";
    case 0x20:
      return " Disc controller has failed";
    case 0x40:
      return " Track seek operation failed, track not found";
    case 0x80:
      return " Time out, attachment failed to respond";
    case 0xBB:
      return " Undefined error occured";
    case 0xFF:
      return " Sense operation failed";
    default:
      return " Unknown error response";
  }
}

bool GetDriveParameters(pc::BiosDiskService& service, uint8_t device, int32_t& maxCylinder,
                        int32_t& maxHead, int32_t& sectorsPerTrack) {
  return service.GetParameters(device, maxCylinder, maxHead, sectorsPerTrack);
}

int DeviceValue(const std::string& text) {
  if (text.empty()) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    // Tested after each digit, so value never passes 9999 * 10 + 9 = 99999 and cannot overflow,
    // however long the text is. "00128" still gives 128.
    if (value > 9999) return -1;
  }
  return value;
}

BiosDisk::BiosDisk(pc::BiosDiskService& service) : service_(service) {}

bool BiosDisk::Init(const std::string& device) {
  lastStatus_ = 0;
  deviceText_ = device;
  lastError_.clear();
  biosDevice_ = static_cast<uint8_t>(DeviceValue(device));
  if (!GetDriveParameters(service_, biosDevice_, maxCylinder_, maxHead_, sectorsPerTrack_)) {
    return false;
  }
  // A BIOS never reports a negative count; one that does gets no device.
  if (maxCylinder_ < 0 || maxHead_ < 0 || sectorsPerTrack_ < 1) return false;
  // The BIOS gives the highest cylinder and head numbers, counted from 0, so one is added to make
  // counts; the sector figure already is a count.
  geometry_ = PackChs(maxCylinder_ + 1, maxHead_ + 1, sectorsPerTrack_);
  sectorSize_ = kSectorSize;
  // For maxima 1023 and 15 with 63 sectors: 1024 * 16 * 63 - 1 = 1032191. It has to be set before
  // the read below, which TransferPsn would otherwise check against an old limit.
  maxPsn_ = (maxCylinder_ + 1) * (maxHead_ + 1) * sectorsPerTrack_ - 1;
  return ReadSector(0, sectorZero_);
}

void BiosDisk::PsnToChs(int32_t psn, int32_t& cylinder, int32_t& head, int32_t& sector) const {
  // Undoes ChsToPsn. PSN 1136 with 63 sectors and 16 heads: 1136 / 63 is track 18, remainder 2, so
  // cylinder 1, head 2, sector 3. Needs the nonzero sector count Init insists on.
  cylinder = (psn / sectorsPerTrack_) / (maxHead_ + 1);
  head = (psn / sectorsPerTrack_) % (maxHead_ + 1);
  sector = psn % sectorsPerTrack_ + 1;
}

bool BiosDisk::ReadSector(int32_t psn, SectorBuffer& buffer) {
  return TransferPsn(kReadFunction, psn, buffer);
}

bool BiosDisk::WriteSector(int32_t psn, const SectorBuffer& data) {
  // A failed transfer fills its buffer with '*': this copy, not the data.
  SectorBuffer transfer = data;
  if (!TransferPsn(kWriteFunction, psn, transfer)) return false;
  // The test is needed because calling an empty std::function throws. TransferChs does not give
  // this notice itself.
  if (writeNotice_) writeNotice_(psn, data);
  return true;
}

bool BiosDisk::TransferPsn(uint8_t function, int32_t psn, SectorBuffer& buffer) {
  // TransferChs appends its status text, so without this the texts of earlier failures would pile
  // up.
  lastError_.clear();
  // Outside the disk the 10-bit cylinder would wrap onto another sector:
  // refused without a BIOS call.
  if (psn < 0) {
    lastStatus_ = kRefusedStatus;
    lastError_ = "Internal : Cannot seek below zero with BIOS device";
    return false;
  }
  if (psn > maxPsn_) {
    lastStatus_ = kRefusedStatus;
    lastError_ = "Internal : Cannot seek beyond the last sector of BIOS device";
    return false;
  }
  int32_t c = 0, h = 0, s = 0;
  PsnToChs(psn, c, h, s);
  return TransferChs(function, static_cast<uint16_t>(c), static_cast<uint8_t>(h),
                     static_cast<uint8_t>(s), buffer);
}

namespace {

// The cylinder and sector as the BIOS call carries them: in the packed form,
// as PackChs packs them (the sector plus the cylinder's bits 8 and up times
// 64, kept to 8 bits, so bits 8-9 land in bits 6-7 of the sector byte).
void BiosAddress(uint16_t cylinder, uint8_t sector, uint16_t& cylinderField, uint8_t& sectorField) {
  // Head 0 is a filler, since the callers pass the real head to the service separately. Cylinder
  // 1030 comes out as 6, because only ten bits fit.
  const PackedChs packed = PackChs(cylinder, 0, sector);
  cylinderField = static_cast<uint16_t>(pc::ChsCylinder(packed));
  sectorField = static_cast<uint8_t>(ChsSector(packed));
}

}  // namespace

const uint8_t* BiosDisk::ViewSectors(uint16_t cylinder, uint8_t head, uint8_t sector,
                                     uint8_t count) {
  uint16_t cylinderField = 0;
  uint8_t sectorField = 0;
  BiosAddress(cylinder, sector, cylinderField, sectorField);
  const uint8_t* view = service_.View(biosDevice_, cylinderField, head, sectorField, count);
  if (view != nullptr) {
    lastStatus_ = 0;
    lastError_.clear();
  }
  return view;
}

bool BiosDisk::KnownZeros(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count) {
  uint16_t cylinderField = 0;
  uint8_t sectorField = 0;
  BiosAddress(cylinder, sector, cylinderField, sectorField);
  if (!service_.Zeros(biosDevice_, cylinderField, head, sectorField, count)) return false;
  lastStatus_ = 0;
  lastError_.clear();
  return true;
}

bool BiosDisk::TransferChs(uint8_t function, uint16_t cylinder, uint8_t head, uint8_t sector,
                           SectorBuffer& buffer) {
  uint16_t cylinderField = 0;
  uint8_t sectorField = 0;
  BiosAddress(cylinder, sector, cylinderField, sectorField);
  uint8_t status = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    status = function == kWriteFunction
                 ? service_.Write(biosDevice_, cylinderField, head, sectorField, 1, buffer.data())
                 : service_.Read(biosDevice_, cylinderField, head, sectorField, 1, buffer.data());
    if (status == pc::kBiosOk) {
      lastStatus_ = 0;
      lastError_.clear();
      return true;
    }
    // Also follows the third failure, so the drive is left reset for the next caller. The result
    // of the reset does not affect the retries.
    Reset();
  }
  lastStatus_ = status;
  lastError_ += BiosStatusText(status);
  // Done only after the last attempt: a repeated write must still send the caller's bytes.
  buffer.fill(static_cast<uint8_t>('*'));
  return false;
}

bool BiosDisk::Reset() { return service_.Reset(biosDevice_); }

void BiosDisk::Show(common::Console& console) const {
  common::ConsoleEmptyLine(console);
  common::ConsoleLine(console, "      Device : " + deviceText_);
  common::ConsoleLine(console, " Sector Size : " + std::to_string(sectorSize_));
  common::ConsoleLine(console, "     Max PSN : " + std::to_string(maxPsn_));
  common::ConsoleLine(console, "       Drive : " + std::to_string(biosDevice_));
  common::ConsoleLine(console, "       C:H:S : " + std::to_string(maxCylinder_ + 1) + ":" +
                                   std::to_string(maxHead_ + 1) + ":" +
                                   std::to_string(sectorsPerTrack_));
  common::ConsoleEmptyLine(console);
}

std::unique_ptr<BiosDisk> OpenBiosDisk(pc::BiosDiskService& service, const std::string& device) {
  const int value = DeviceValue(device);
  // Keeps the cast to uint8_t in Init lossless. The -1 for an unusable text fails the lower bound
  // too.
  if (value < pc::kFirstHardDisk || value > 0xFF) return nullptr;
  auto disk = std::make_unique<BiosDisk>(service);
  if (!disk->Init(device)) return nullptr;
  return disk;
}

}  // namespace cleaner
