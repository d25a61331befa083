/*
 * Recognizes the disk image formats of emulators by their signatures and finds the other host
 * files that an image names: backing files, parents, extents and external data files.
 * DetectImageFormat looks only at bytes the caller has already read and gives a driver name.
 * FindImageReferences takes such a name and hands the header to the reader for that format, which
 * fetches what it needs through the caller's ImageReader and appends to one shared list. Lengths
 * and offsets come from the image itself, so the readers bound them before they allocate or index.
 * Nothing is kept between calls.
 */
#include "platform/image/image_format.h"

#include <algorithm>
#include <cstring>

#include "platform/format/byte_order.h"
#include "platform/format/disk_geometry.h"

namespace pc {

namespace {

// The mark ends at its first zero byte because strlen measures it. A signature that contains a
// zero, such as "QED\0", is therefore compared with memcmp and an explicit length instead.
bool Starts(const uint8_t* bytes, size_t size, const char* mark) {
  size_t n = std::strlen(mark);
  return size >= n && std::memcmp(bytes, mark, n) == 0;
}

// The geometry field of a VHD footer: cylinders (16 bits, big-endian),
// heads, sectors per track.
DiskGeometry VhdGeometry(const uint8_t* footer) {
  DiskGeometry g;
  const int cylinders = GetBe16(footer + 56);
  const int heads = footer[58];
  const int sectors = footer[59];
  // The fields are taken together or not at all: one zero field, or more than 63 sectors, leaves
  // the geometry as constructed.
  if (cylinders >= 1 && heads >= 1 && sectors >= 1 && sectors <= 63) {
    g.cylinders = cylinders;
    g.heads = heads;
    g.sectorsPerTrack = sectors;
  }
  return g;
}

// A VMDK descriptor as QEMU tells one: comment lines ('#') and blank ones,
// then "version=1" (2 or 3) alone on its line.
bool VmdkDescriptor(const uint8_t* bytes, size_t size) {
  size_t p = 0;
  while (p < size) {
    if (bytes[p] == '#') {
      while (p < size && bytes[p] != '\n') ++p;
      // Steps over the line break. When the comment runs to the end of the buffer this leaves p at
      // size + 1, which the loop's test also ends on.
      ++p;
      continue;
    }
    // A blank line is taken here only when it begins with a space. A bare line break falls through
    // to the version test and gives false.
    if (bytes[p] == ' ') {
      while (p < size && bytes[p] == ' ') ++p;
      if (p < size && bytes[p] == '\r') ++p;
      if (p == size || bytes[p] != '\n') return false;
      ++p;
      continue;
    }
    for (const char* v : {"version=1", "version=2", "version=3"}) {
      if (!Starts(bytes + p, size - p, v)) continue;
      // The version must fill its line: "version=1" is 9 characters, so "version=10" fails here,
      // as does a version cut off by the end of the buffer. The match before has shown that 9
      // bytes are there, so size - p - 9 cannot wrap.
      if (Starts(bytes + p + 9, size - p - 9, "\n") || Starts(bytes + p + 9, size - p - 9, "\r\n"))
        return true;
    }
    return false;
  }
  return false;
}

// The longest file name a header may give here: longer than any the
// formats' own tools write (QEMU keeps at most 4095 bytes of one).
constexpr uint64_t kMaxNameBytes = 4095;
// The most of a VMDK descriptor looked at: the most QEMU reads of one.
constexpr uint64_t kMaxDescriptorBytes = 1 << 20;

// size bytes at offset as text; false when they are not all there.
bool ReadText(const ImageReader& read, uint64_t offset, uint64_t size, std::string& text) {
  // Allocates the whole size before reading, so callers must cap it first. A size of 0 succeeds
  // with empty text and no read.
  text.assign(static_cast<size_t>(size), '\0');
  return size == 0 || read(offset, reinterpret_cast<uint8_t*>(text.data()), text.size());
}

// A file name the header stores at offset, size bytes long.
bool ReadName(const ImageReader& read, uint64_t offset, uint64_t size, const char* what,
              ImageReference::Kind kind, const std::string& format,
              std::vector<ImageReference>& references, std::string& error) {
  std::string name;
  // The length is tested first, so an oversized one from a header is neither allocated nor read.
  if (size > kMaxNameBytes || !ReadText(read, offset, size, name)) {
    error = std::string("its header names a ") + what + " that cannot be read";
    return false;
  }
  // Header names may be padded with zeros. One that is empty after the cut adds no reference, yet
  // still counts as success.
  name = name.substr(0, name.find('\0'));
  if (!name.empty()) references.push_back({kind, name, format});
  return true;
}

// qcow2: the backing file (its format in a header extension) and the
// external data file; the extensions follow the header up to the backing
// file's name or the end of the first cluster.
bool Qcow2References(const ImageReader& read, std::vector<ImageReference>& references,
                     std::string& error) {
  // Room for the 72 bytes read first and the 32 more that version 3 adds. If those 32 cannot be
  // read, the header is handled as the shorter one: no feature bits, extensions from byte 72.
  uint8_t h[104] = {};
  if (!read(0, h, 72)) return true;
  const uint32_t version = GetBe32(h + 4);
  const uint64_t backingOffset = GetBe64(h + 8);
  const uint32_t backingSize = GetBe32(h + 16);
  const uint32_t clusterBits = GetBe32(h + 20);
  uint64_t incompatible = 0;
  uint64_t extensions = 72;
  if (version >= 3 && read(72, h + 72, 32)) {
    incompatible = GetBe64(h + 72);
    extensions = GetBe32(h + 100);
  }
  // A cluster size out of range gives 0, so the extension loop does not run and the shift stays
  // within 64 bits. With 16 bits the cluster ends at 65536.
  const uint64_t clusterEnd =
      clusterBits >= 9 && clusterBits <= 21 ? uint64_t{1} << clusterBits : 0;
  const uint64_t end = backingOffset != 0 ? std::min(backingOffset, clusterEnd) : clusterEnd;
  std::string backingFormat, dataFile;
  // Both names are held until the walk ends: the format belongs to the backing file's reference,
  // and the data file counts only together with its feature bit.
  bool haveDataFile = false;
  for (uint64_t at = extensions; at + 8 <= end;) {
    uint8_t e[8];
    if (!read(at, e, 8)) break;
    const uint32_t type = GetBe32(e);
    const uint32_t length = GetBe32(e + 4);
    // Type 0 ends the list, and so does an extension that would run past the end. The loop's test
    // guarantees at + 8 <= end, so the subtraction cannot wrap.
    if (type == 0 || length > end - at - 8) break;
    std::string data;
    if ((type == 0xE2792ACA || type == 0x44415441) &&
        (length > kMaxNameBytes || !ReadText(read, at + 8, length, data))) {
      error = "its header names a file that cannot be read";
      return false;
    }
    data = data.substr(0, data.find('\0'));
    if (type == 0xE2792ACA) backingFormat = data;
    if (type == 0x44415441) {
      dataFile = data;
      haveDataFile = true;
    }
    // The data is padded to a multiple of 8: a length of 5 moves on by 8 + 8 = 16 bytes. The sum
    // is made in 64 bits so that a large length cannot wrap.
    at += 8 + ((uint64_t{length} + 7) & ~uint64_t{7});
  }
  // Bit 2 of the incompatible features: the data lies in another file.
  if ((incompatible & 4) != 0 && haveDataFile && !dataFile.empty())
    references.push_back({ImageReference::Kind::Data, dataFile, ""});
  if (backingSize == 0) return true;
  return ReadName(read, backingOffset, backingSize, "backing file", ImageReference::Kind::Backing,
                  backingFormat, references, error);
}

// QED (little-endian): a backing file when feature bit 0 is set; bit 2 says
// it is raw.
bool QedReferences(const ImageReader& read, std::vector<ImageReference>& references,
                   std::string& error) {
  uint8_t h[64];
  if (!read(0, h, sizeof h)) return true;
  const uint64_t features =
      static_cast<uint64_t>(GetLe32(h + 16)) | (static_cast<uint64_t>(GetLe32(h + 20)) << 32);
  // Features of 5, for example, mean a backing file (1) that is raw (4). Without the second bit
  // the format is left empty.
  if ((features & 1) == 0) return true;
  return ReadName(read, GetLe32(h + 56), GetLe32(h + 60), "backing file",
                  ImageReference::Kind::Backing, (features & 4) != 0 ? "raw" : "", references,
                  error);
}

// A VMDK descriptor: each extent line's file ("RW 8192 FLAT \"d-flat.vmdk\"
// 0"; a ZERO extent has none) and the parent QEMU finds anywhere in it
// (parentFileNameHint="parent.vmdk").
void DescriptorReferences(const std::string& text, bool extents,
                          std::vector<ImageReference>& references) {
  size_t hint = text.find("parentFileNameHint");
  if (hint != std::string::npos) {
    // sizeof counts the terminating zero, which stands in for the equals sign, and the 1 is for
    // the quote. With the hint at 0 the name starts at 20. That can lie past the end of a
    // truncated text, so it is tested before the search.
    const size_t start = hint + sizeof "parentFileNameHint" + 1;  // past the = and the quote
    const size_t close = start <= text.size() ? text.find('"', start) : std::string::npos;
    if (close != std::string::npos && close > start)
      references.push_back({ImageReference::Kind::Backing, text.substr(start, close - start), ""});
  }
  // The parent is looked for in any case; extent lines count only when the file is itself the
  // descriptor.
  if (!extents) return;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Moves on before the line is examined, so that each continue below still makes progress.
    at = end + 1;
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    if (line.rfind("RW ", 0) != 0 && line.rfind("RDONLY ", 0) != 0 &&
        line.rfind("NOACCESS ", 0) != 0)
      continue;
    const size_t open = line.find('"');
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    // ZERO counts only ahead of the opening quote, so a file with ZERO in its name is kept. In the
    // example line above the quotes are at 13 and 25, which gives the 11 characters from 14.
    if (close == std::string::npos || line.find("ZERO") < open) continue;
    references.push_back({ImageReference::Kind::Data, line.substr(open + 1, close - open - 1), ""});
  }
}

void VmdkReferences(const ImageReader& read, uint64_t imageSize,
                    std::vector<ImageReference>& references) {
  uint8_t h[44] = {};
  // A file shorter than these 44 bytes fails the read and is tried as descriptor text.
  const bool sparse =
      read(0, h, sizeof h) && (Starts(h, sizeof h, "KDMV") || Starts(h, sizeof h, "COWD"));
  std::string text;
  if (!sparse) {
    // The whole file is a descriptor: its extents and its parent.
    if (ReadText(read, 0, std::min(imageSize, kMaxDescriptorBytes), text))
      DescriptorReferences(text, true, references);
    return;
  }
  // A sparse extent's own descriptor names no extents QEMU opens, but may
  // name a parent: where the header puts it, and in the sectors QEMU reads
  // it from.
  std::vector<std::pair<uint64_t, uint64_t>> places = {{512, 20 * 512}};
  if (Starts(h, sizeof h, "KDMV")) {
    const uint64_t offset =
        (static_cast<uint64_t>(GetLe32(h + 28)) | (static_cast<uint64_t>(GetLe32(h + 32)) << 32));
    const uint64_t size =
        (static_cast<uint64_t>(GetLe32(h + 36)) | (static_cast<uint64_t>(GetLe32(h + 40)) << 32));
    // Offset and size are in sectors. Testing the offset against the image's sectors first keeps
    // offset * 512 from overflowing. An offset of 1 with a size of 20 is the fixed place again;
    // FindImageReferences drops the repeated name.
    if (offset != 0 && offset < imageSize / 512)
      places.push_back({offset * 512, std::min(size * 512, kMaxDescriptorBytes)});
  }
  for (const auto& [offset, size] : places) {
    // Clipped to the image: in one of 1000 bytes the place at 512 gives 488. A place past the end
    // gives 0, which reads as empty text and adds nothing.
    const uint64_t n = offset < imageSize ? std::min(size, imageSize - offset) : 0;
    if (ReadText(read, offset, n, text)) DescriptorReferences(text, false, references);
  }
}

// UTF-16 text (big- or little-endian) up to its first zero, as UTF-8.
std::string FromUtf16(const uint8_t* p, size_t units, bool bigEndian) {
  // units counts 16-bit units, so the caller must have 2 * units bytes at p.
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    const uint32_t c = bigEndian ? GetBe16(p + 2 * i) : GetLe16(p + 2 * i);
    if (c == 0) break;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes carry 5 and 6 bits: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A differencing VHD (disk type 4): the parent's name in its dynamic
// header.
void VhdReferences(const ImageReader& read, uint64_t imageSize,
                   std::vector<ImageReference>& references) {
  uint8_t footer[512];
  const bool atEnd =
      imageSize >= 512 && read(imageSize - 512, footer, 512) && Starts(footer, 512, "conectix");
  // Without a footer at the end, the copy that dynamic and differencing disks keep at the start is
  // used.
  if (!atEnd && !(read(0, footer, 512) && Starts(footer, 512, "conectix"))) return;
  if (GetBe32(footer + 60) != 4) return;
  std::vector<uint8_t> dynamic(1024);
  std::string name;
  // The name field is 256 big-endian units, bytes 64 to 575 of the 1024-byte header.
  if (read(GetBe64(footer + 16), dynamic.data(), dynamic.size()) &&
      Starts(dynamic.data(), dynamic.size(), "cxsparse"))
    name = FromUtf16(dynamic.data() + 64, 256, true);
  // Added even when the name is empty, so the caller still learns that the disk has a parent whose
  // name could not be found.
  references.push_back({ImageReference::Kind::Backing, name, ""});
}

// A VHDX whose file parameters say it has a parent: the parent locator's
// relative path, else its absolute one.
void VhdxReferences(const ImageReader& read, std::vector<ImageReference>& references) {
  static const uint8_t kMetadataRegion[16] = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                              0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};
  static const uint8_t kFileParameters[16] = {0x37, 0x67, 0xA1, 0xCA, 0x36, 0xFA, 0x43, 0x4D,
                                              0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B};
  static const uint8_t kParentLocator[16] = {0x2D, 0x5F, 0xD3, 0xA8, 0x0B, 0xB3, 0x4D, 0x45,
                                             0xAB, 0xF7, 0xD3, 0xD8, 0x48, 0x34, 0xAB, 0x0C};
  // One buffer serves twice: first for the region table, then for the metadata table, which
  // overwrites it.
  std::vector<uint8_t> table(64 * 1024);
  if (!read(192 * 1024, table.data(), table.size()) || !Starts(table.data(), 4, "regi")) return;
  uint64_t metadata = 0;
  // The cap keeps each entry inside the buffer: 16 + 32 * 2047 = 65520 of 65536 bytes.
  const uint32_t regions = std::min<uint32_t>(GetLe32(table.data() + 8), 2047);
  for (uint32_t i = 0; i < regions; ++i) {
    const uint8_t* e = table.data() + 16 + 32 * i;
    if (std::memcmp(e, kMetadataRegion, 16) == 0)
      metadata =
          static_cast<uint64_t>(GetLe32(e + 16)) | (static_cast<uint64_t>(GetLe32(e + 20)) << 32);
  }
  // 0 means that no entry named the metadata region.
  if (metadata == 0 || !read(metadata, table.data(), table.size()) ||
      !Starts(table.data(), 8, "metadata"))
    return;
  // The items may come in either order, so the flag and the name are gathered separately and
  // joined after the loop.
  bool hasParent = false;
  std::string name;
  // With the 32-byte header, 2047 entries end exactly at 65536.
  const uint32_t items = std::min<uint32_t>(GetLe16(table.data() + 10), 2047);
  for (uint32_t i = 0; i < items; ++i) {
    const uint8_t* e = table.data() + 32 + 32 * i;
    // Item offsets count from the start of the metadata region, not of the file.
    const uint64_t at = metadata + GetLe32(e + 16);
    // Capped because the locator's buffer is allocated from it.
    const uint32_t length = std::min<uint32_t>(GetLe32(e + 20), 64 * 1024);
    uint8_t parameters[8];
    if (std::memcmp(e, kFileParameters, 16) == 0 && read(at, parameters, 8))
      hasParent = (GetLe32(parameters + 4) & 2) != 0;
    // The pair count lies at bytes 18 and 19 and the pairs start at 20, so a shorter locator has
    // nothing to read.
    if (std::memcmp(e, kParentLocator, 16) != 0 || length < 20) continue;
    std::vector<uint8_t> locator(length);
    if (!read(at, locator.data(), length)) continue;
    const uint32_t pairs = GetLe16(locator.data() + 18);
    std::string relative, absolute;
    // Only pairs whose 12-byte entry lies wholly inside the locator are read: a length of 44 holds
    // two, whatever the count says.
    for (uint32_t k = 0; k < pairs && 20 + 12 * (k + 1) <= length; ++k) {
      const uint8_t* kv = locator.data() + 20 + 12 * k;
      const uint32_t keyAt = GetLe32(kv), valueAt = GetLe32(kv + 4);
      const uint32_t keyLength = GetLe16(kv + 8), valueLength = GetLe16(kv + 10);
      // Added in 64 bits, since a 32-bit sum could wrap and pass the test. A pair that points
      // outside is skipped and the others still count.
      if (keyAt + uint64_t{keyLength} > length || valueAt + uint64_t{valueLength} > length)
        continue;
      // Lengths are in bytes and halved to units; the text here is little-endian, unlike a VHD's.
      const std::string key = FromUtf16(locator.data() + keyAt, keyLength / 2, false);
      const std::string value = FromUtf16(locator.data() + valueAt, valueLength / 2, false);
      if (key == "relative_path") relative = value;
      if (key == "absolute_win32_path") absolute = value;
    }
    name = !relative.empty() ? relative : absolute;
    // Windows separators become ones the host accepts: "..\base.vhdx" turns into "../base.vhdx".
    std::replace(name.begin(), name.end(), '\\', '/');
  }
  // As for a VHD, a parent without a readable name is reported with an empty one.
  if (hasParent) references.push_back({ImageReference::Kind::Backing, name, ""});
}

}  // namespace

// Gives the name to show for a driver, or an empty string for one not in the table.
// DetectImageFormat spells out the same names itself, so a new format has to be added in both
// places.
std::string ImageFormatName(const std::string& driver) {
  static const char* const kNames[][2] = {{"raw", "raw"},   {"qcow2", "qcow2"}, {"qcow", "qcow"},
                                          {"qed", "QED"},   {"vmdk", "VMDK"},   {"vpc", "VHD"},
                                          {"vhdx", "VHDX"}, {"vdi", "VDI"}};
  for (const auto& n : kNames)
    if (driver == n[0]) return n[1];
  return std::string();
}

// Replaces references with what the image names. An image that names nothing, or whose header does
// not fit the driver, is a success with an empty list. False, with error set, comes only from the
// qcow, qcow2 and QED readers, and the list may then already hold a data file; the other formats
// pass over what they cannot read.
bool FindImageReferences(const std::string& driver, const ImageReader& read, uint64_t imageSize,
                         std::vector<ImageReference>& references, std::string& error) {
  references.clear();
  uint8_t magic[8] = {};
  const bool ok = read(0, magic, sizeof magic);
  if (driver == "qcow2" || driver == "qcow") {
    if (!ok || std::memcmp(magic, "QFI\xfb", 4) != 0) return true;
    // The version in the header decides, not the driver's name. Version 1 has its backing file
    // fields at the same offsets but is read without extensions, so its format stays empty.
    if (GetBe32(magic + 4) >= 2) return Qcow2References(read, references, error);
    uint8_t h[20];
    return !read(0, h, sizeof h) || ReadName(read, GetBe64(h + 8), GetBe32(h + 16), "backing file",
                                             ImageReference::Kind::Backing, "", references, error);
  }
  if (driver == "qed")
    return !ok || std::memcmp(magic, "QED\0", 4) != 0 || QedReferences(read, references, error);
  // These two are called without a look at magic: a VMDK may be plain text and a VHD may have its
  // mark only at the end, so their readers do the checking.
  if (driver == "vmdk") VmdkReferences(read, imageSize, references);
  if (driver == "vpc") VhdReferences(read, imageSize, references);
  if (driver == "vhdx" && ok && std::memcmp(magic, "vhdxfile", 8) == 0)
    VhdxReferences(read, references);
  // A name given twice (a descriptor read from two places, extents of one
  // file) is one file.
  std::vector<ImageReference> once;
  for (const ImageReference& r : references) {
    bool seen = false;
    // The format is not compared. The first entry of a kind and name stays, and the order is kept.
    for (const ImageReference& o : once) seen = seen || (o.kind == r.kind && o.name == r.name);
    if (!seen) once.push_back(r);
  }
  references = std::move(once);
  return true;
}

// Tests the head's binary signatures first, and the tail only after those at the start of the
// head. When nothing matches, the result is returned as constructed.
ImageFormat DetectImageFormat(const uint8_t* head, size_t headBytes, const uint8_t* tail,
                              size_t tailBytes) {
  ImageFormat f;
  // 48 bytes cover the furthest field read below, the encryption method at bytes 36 to 39 of
  // version 1; later versions have it at 32.
  if (headBytes >= 48 && Starts(head, headBytes, "QFI\xfb")) {
    const uint32_t version = GetBe32(head + 4);
    f.driver = f.name = version == 1 ? "qcow" : "qcow2";
    if (version == 1) {
      f.encrypted = GetBe32(head + 36) != 0;
    } else {
      f.encrypted = GetBe32(head + 32) != 0;
    }
  } else if (headBytes >= 4 && std::memcmp(head, "QED\0", 4) == 0) {
    f.driver = "qed";
    f.name = "QED";
  } else if (Starts(head, headBytes, "vhdxfile")) {
    f.driver = "vhdx";
    f.name = "VHDX";
  } else if (headBytes >= 512 && Starts(head, headBytes, "conectix")) {
    // The footer's copy at the start. All 512 bytes are required because the geometry is read from
    // within it.
    f.driver = "vpc";
    f.name = "VHD";
    f.geometry = VhdGeometry(head);
  } else if (tailBytes == 512 && Starts(tail, tailBytes, "conectix")) {
    // A fixed VHD has its footer only at the end. The tail must be exactly the last 512 bytes, so
    // that the mark falls on its first byte.
    f.driver = "vpc";
    f.name = "VHD";
    f.geometry = VhdGeometry(tail);
  } else if (Starts(head, headBytes, "KDMV") || Starts(head, headBytes, "COWD") ||
             VmdkDescriptor(head, headBytes)) {
    f.driver = "vmdk";
    f.name = "VMDK";
  } else if (headBytes >= 68 && GetLe32(head + 64) == 0xBEDA107F) {
    // This signature is not at the start but at byte 64, hence the 68 bytes needed.
    f.driver = "vdi";
    f.name = "VDI";
  }
  return f;
}

}  // namespace pc
