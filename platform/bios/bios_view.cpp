#include "platform/bios/bios_view.h"

#include <algorithm>
#include <vector>

#include "platform/format/disk_geometry.h"
#include "platform/format/fat.h"
#include "platform/format/mbr.h"

namespace pc {

namespace {

uint8_t BiosStatus(ImageResult result) {
  switch (result) {
    case ImageResult::kOk:
      return kBiosOk;
    case ImageResult::kOutOfRange:
      return kBiosSectorNotFound;
    case ImageResult::kReadError:
      return kBiosReadError;
    case ImageResult::kWriteProtected:
      return kBiosWriteProtected;
    case ImageResult::kTimeout:
      return kBiosTimeout;
    case ImageResult::kWriteFault:
    case ImageResult::kNotDurable:
      break;
  }
  return kBiosWriteFault;
}

struct FloppyFormat {
  uint64_t bytes;
  DiskGeometry geometry;
};

constexpr FloppyFormat kFloppyFormats[] = {
    {163840, {40, 1, 8}},   {184320, {40, 1, 9}},   {327680, {40, 2, 8}},
    {368640, {40, 2, 9}},   {737280, {80, 2, 9}},   {1228800, {80, 2, 15}},
    {1474560, {80, 2, 18}}, {1720320, {80, 2, 21}}, {2949120, {80, 2, 36}},
};

// Heads and sectors from a DOS boot sector's parameter block, when sane.
// Only a volume of the BIOS's own 512-byte sectors counts its tracks in the
// sectors the BIOS addresses.
bool GeometryFromBootSector(const uint8_t* s, DiskGeometry& geometry) {
  if (!HasBootSignature(s)) return false;
  const BiosParameterBlock bpb = ReadBiosParameterBlock(s);
  if (bpb.bytesPerSector != kSectorBytes) return false;
  int spt = bpb.sectorsPerTrack;
  int heads = bpb.heads;
  if (spt < 1 || spt > 63 || heads < 1 || heads > 255) return false;
  geometry.heads = heads;
  geometry.sectorsPerTrack = spt;
  return true;
}

// Heads and sectors per track that turn every start and end address of the
// used entries into its sector number, when exactly one pair does. Tools of
// today end a partition wherever the disk ends, so its end sector need not be
// the last of a track; the start address (say head 1, sector 1 for sector 63)
// still fixes the track length. Addresses of cylinder 1023 stand for "beyond"
// and say nothing.
bool GeometryFromAddresses(const uint8_t* sector0, DiskGeometry& geometry) {
  struct Address {
    uint64_t cylinder, head, sector, lba;
  };
  Address addresses[8];
  int n = 0;
  for (int i = 0; i < kPartitionEntries; ++i) {
    const PartitionEntry e = ReadPartitionEntry(sector0, i);
    if (e.systemId == 0) continue;
    const uint64_t start = e.firstSector;
    const uint64_t count = e.sectorCount;
    if (count == 0) return false;
    const PackedChs chs[2] = {e.startAddress, e.endAddress};
    const uint64_t lba[2] = {start, start + count - 1};
    for (int k = 0; k < 2; ++k) {
      const uint64_t cylinder = ChsCylinder(chs[k]);
      const uint64_t sector = ChsSector(chs[k]);
      if (sector == 0) return false;
      if (cylinder >= 1023) continue;
      addresses[n++] = {cylinder, static_cast<uint64_t>(ChsHead(chs[k])), sector, lba[k]};
    }
  }
  // No pair with fewer sectors than the highest sector named, or fewer heads
  // than the highest head + 1, fits: the search starts above them.
  uint64_t minSectors = 1, minHeads = 1;
  for (int i = 0; i < n; ++i) {
    minSectors = std::max(minSectors, addresses[i].sector);
    minHeads = std::max(minHeads, addresses[i].head + 1);
  }
  int found = 0;
  for (uint64_t spt = minSectors; spt <= 63; ++spt) {
    for (uint64_t heads = minHeads; heads <= 255; ++heads) {
      bool fits = n > 0;
      for (int i = 0; i < n && fits; ++i) {
        const Address& a = addresses[i];
        fits = (a.cylinder * heads + a.head) * spt + a.sector - 1 == a.lba;
      }
      if (!fits) continue;
      if (++found > 1) return false;
      geometry.heads = static_cast<int>(heads);
      geometry.sectorsPerTrack = static_cast<int>(spt);
    }
  }
  return found == 1;
}

}  // namespace

bool GeometryFromPartitionTable(const uint8_t* sector0, DiskGeometry& geometry) {
  if (!HasBootSignature(sector0)) return false;
  for (int i = 0; i < kPartitionEntries; ++i) {
    const uint8_t flag = ReadPartitionEntry(sector0, i).bootIndicator;
    if (flag != 0x00 && flag != kActivePartition) return false;  // no table: boot code or data
  }
  if (GeometryFromAddresses(sector0, geometry)) return true;
  int endSector = -1;
  int maxEndHead = -1;
  // Heads solved from an entry's end address and its end as a sector
  // number: right also for a partition that does not end on a cylinder
  // boundary. 0 while no entry allowed it, -1 when entries disagree.
  int solvedHeads = 0;
  for (int i = 0; i < kPartitionEntries; ++i) {
    const PartitionEntry e = ReadPartitionEntry(sector0, i);
    if (e.systemId == 0) continue;  // unused entry
    int sector = ChsSector(e.endAddress);
    if (sector == 0) return false;
    if (endSector >= 0 && sector != endSector) return false;
    endSector = sector;
    const uint64_t endHead = ChsHead(e.endAddress);
    maxEndHead = std::max(maxEndHead, ChsHead(e.endAddress));
    const uint64_t cylinder = ChsCylinder(e.endAddress);
    const uint64_t start = e.firstSector;
    const uint64_t count = e.sectorCount;
    if (cylinder == 0 || count == 0 || solvedHeads < 0) continue;
    const uint64_t endLba = start + count - 1;
    const uint64_t track = (endLba - (sector - 1)) / sector;
    if ((endLba - (sector - 1)) % sector != 0 || track < endHead ||
        (track - endHead) % cylinder != 0) {
      solvedHeads = -1;
      continue;
    }
    const uint64_t heads = (track - endHead) / cylinder;
    if (heads <= endHead || heads > 255 || (solvedHeads > 0 && int(heads) != solvedHeads))
      solvedHeads = -1;
    else
      solvedHeads = int(heads);
  }
  if (endSector < 0 || maxEndHead + 1 > 255) return false;
  geometry.heads = solvedHeads > 0 ? solvedHeads : maxEndHead + 1;
  geometry.sectorsPerTrack = endSector;
  return true;
}

StatedGeometry GeometryStatedOnDisk(DiskImage& image) {
  constexpr uint64_t kSectors = 64;
  std::vector<uint8_t> start(kSectors * kSectorBytes);
  const uint64_t bytes =
      std::min<uint64_t>(start.size(), image.Size() / kSectorBytes * kSectorBytes);
  StatedGeometry stated;
  if (bytes == 0 || !image.ReadAt(0, start.data(), bytes)) return stated;
  for (uint64_t n = 0; n < bytes / kSectorBytes; ++n) {
    const uint8_t* s = start.data() + n * kSectorBytes;
    DiskGeometry g;
    if (CheckFatBootSector(s) != FatBootSectorCheck::Ok || !GeometryFromBootSector(s, g) ||
        ReadBiosParameterBlock(s).hiddenSectors != n)
      continue;
    stated = {true, n, g.heads, g.sectorsPerTrack};
    break;
  }
  return stated;
}

// A geometry recorded by the image format (a VHD footer) is what the
// emulator's BIOS reported, so the partition table written under it agrees
// with it. A tool that converted a raw image computes the field from the size
// alone; when every address of the table names its sector under another
// geometry, that table was written under the other one, and it wins. A table
// without addresses (emptied, say, by a virus) confirms nothing: then a boot
// sector that states another geometry (see GeometryStatedOnDisk) wins.
static bool DiskContradicts(DiskImage& image, const uint8_t* sector0,
                            const DiskGeometry& recorded) {
  DiskGeometry table;
  if (sector0 != nullptr && GeometryFromAddresses(sector0, table))
    return table.heads != recorded.heads || table.sectorsPerTrack != recorded.sectorsPerTrack;
  const StatedGeometry stated = GeometryStatedOnDisk(image);
  return stated.found &&
         (stated.heads != recorded.heads || stated.sectorsPerTrack != recorded.sectorsPerTrack);
}

BiosDrive::BiosDrive(std::shared_ptr<DiskImage> image, bool floppy, const DiskGeometry* given)
    : image_(std::move(image)) {
  DiskGeometry& g = geometry_;
  uint8_t sector0[kSectorBytes];
  const bool haveSector0 = image_->ReadAt(0, sector0, kSectorBytes);
  const DiskGeometry& recorded = image_->FormatGeometry();
  if (given != nullptr) {
    g = *given;
    geometrySource_ = "--geometry";
  } else if (recorded.cylinders > 0 &&
             !DiskContradicts(*image_, haveSector0 ? sector0 : nullptr, recorded)) {
    g = recorded;
    g.cylinders = std::min(g.cylinders, 1024);
    geometrySource_ = "image format";
  } else {
    bool found = false;
    if (floppy) {
      for (const FloppyFormat& f : kFloppyFormats) {
        if (f.bytes == image_->Size()) {
          g = f.geometry;
          found = true;
          geometrySource_ = "diskette size";
        }
      }
      if (!found && haveSector0 && GeometryFromBootSector(sector0, g)) {
        found = true;
        geometrySource_ = "boot sector";
      }
    } else if (haveSector0 && GeometryFromPartitionTable(sector0, g)) {
      found = true;
      geometrySource_ = "partition table";
    } else if (const StatedGeometry stated = GeometryStatedOnDisk(*image_); stated.found) {
      g.heads = stated.heads;
      g.sectorsPerTrack = stated.sectorsPerTrack;
      found = true;
      geometrySource_ = "boot sector";
    }
    if (!found) {
      g.heads = 16;
      g.sectorsPerTrack = 63;
    }
    if (g.cylinders == 0) {
      uint64_t cylinderBytes = uint64_t(g.heads) * uint64_t(g.sectorsPerTrack) * kSectorBytes;
      uint64_t cylinders = std::min<uint64_t>(image_->Size() / cylinderBytes, 1024);
      g.cylinders = static_cast<int>(std::max<uint64_t>(cylinders, 1));
    }
  }
  image_->SetTrackBytes(uint64_t(g.sectorsPerTrack) * kSectorBytes);
}

bool BiosDrive::Locate(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                       uint64_t& first) const {
  if (cylinder >= geometry_.cylinders || head >= geometry_.heads || sector < 1 ||
      sector > geometry_.sectorsPerTrack) {
    return false;
  }
  first = (uint64_t(cylinder) * geometry_.heads + head) * geometry_.sectorsPerTrack + sector - 1;
  uint64_t end = first + count;  // one past the last sector
  uint64_t geometrySectors =
      uint64_t(geometry_.cylinders) * geometry_.heads * geometry_.sectorsPerTrack;
  return end <= geometrySectors && end * kSectorBytes <= image_->Size();
}

const uint8_t* BiosDrive::View(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count) {
  uint64_t first = 0;
  if (count == 0 || !Locate(cylinder, head, sector, count, first)) return nullptr;
  return image_->View(first * kSectorBytes, uint64_t{count} * kSectorBytes);
}

bool BiosDrive::Zeros(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count) {
  uint64_t first = 0;
  return count != 0 && Locate(cylinder, head, sector, count, first) &&
         image_->Zeros(first * kSectorBytes, uint64_t{count} * kSectorBytes);
}

uint8_t BiosDrive::Read(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                        uint8_t* buffer) {
  if (count == 0) return kBiosBadCommand;
  uint64_t first = 0;
  if (!Locate(cylinder, head, sector, count, first)) return kBiosSectorNotFound;
  return BiosStatus(image_->Read(first * kSectorBytes, buffer, uint64_t{count} * kSectorBytes));
}

uint8_t BiosDrive::Write(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                         const uint8_t* buffer) {
  if (count == 0) return kBiosBadCommand;
  uint64_t first = 0;
  if (!Locate(cylinder, head, sector, count, first)) return kBiosSectorNotFound;
  return BiosStatus(image_->Write(first * kSectorBytes, buffer, uint64_t{count} * kSectorBytes));
}

void ImageBiosDisk::Attach(uint8_t drive, std::unique_ptr<BiosDrive> view) {
  drives_[drive] = std::move(view);
}

BiosDrive* ImageBiosDisk::Drive(uint8_t drive) {
  auto it = drives_.find(drive);
  return it == drives_.end() ? nullptr : it->second.get();
}

bool ImageBiosDisk::Reset(uint8_t drive) { return Drive(drive) != nullptr; }

const uint8_t* ImageBiosDisk::View(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                                   uint8_t count) {
  BiosDrive* view = Drive(drive);
  return view == nullptr ? nullptr : view->View(cylinder, head, sector, count);
}

bool ImageBiosDisk::Zeros(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                          uint8_t count) {
  BiosDrive* view = Drive(drive);
  return view != nullptr && view->Zeros(cylinder, head, sector, count);
}

uint8_t ImageBiosDisk::Read(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                            uint8_t count, uint8_t* buffer) {
  BiosDrive* view = Drive(drive);
  if (view == nullptr) return kBiosTimeout;
  return view->Read(cylinder, head, sector, count, buffer);
}

uint8_t ImageBiosDisk::Write(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                             uint8_t count, const uint8_t* buffer) {
  BiosDrive* view = Drive(drive);
  if (view == nullptr) return kBiosTimeout;
  return view->Write(cylinder, head, sector, count, buffer);
}

bool ImageBiosDisk::GetParameters(uint8_t drive, int32_t& maxCylinder, int32_t& maxHead,
                                  int32_t& sectorsPerTrack) {
  BiosDrive* view = Drive(drive);
  if (view == nullptr) return false;
  const DiskGeometry& g = view->Geometry();
  maxCylinder = g.cylinders - 1;
  maxHead = g.heads - 1;
  sectorsPerTrack = g.sectorsPerTrack;
  return true;
}

}  // namespace pc
