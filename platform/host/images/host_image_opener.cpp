#include "platform/host/images/host_image_opener.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/host/files/fd.h"
#include "platform/host/images/host_raw_image.h"
#include "platform/host/images/nbd_image.h"
#include "platform/image/image_format.h"

namespace pc {

namespace {

// Deepest chain of backing files followed: an image on a base on a base...
constexpr int kMaxChainDepth = 16;

// What an image names, as messages show it: control characters as "?", cut
// short when long (the name comes from the image's bytes).
std::string Shown(const std::string& name) {
  std::string out;
  for (unsigned char c : name.substr(0, 200)) out += c < 0x20 || c == 0x7F ? '?' : char(c);
  if (name.size() > 200) out += "...";
  return out;
}

// A file's bytes as they lie, for its header: read whole, not in sectors (a
// VMDK descriptor is shorter than one).
class HeaderFile {
 public:
  explicit HeaderFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
    if (fd_.ok()) {
      const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
      size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    } else {
      error_ = "cannot open " + path + ": " + std::strerror(errno);
    }
  }

  bool Ok() const { return fd_.ok(); }
  const std::string& Error() const { return error_; }
  uint64_t Size() const { return size_; }
  bool Read(uint64_t offset, uint8_t* data, size_t size) const {
    if (offset > size_ || size > size_ - offset) return false;
    return ReadFullyAt(fd_.get(), data, size, offset) == static_cast<int64_t>(size);
  }
  ImageReader Reader() const {
    return [this](uint64_t offset, uint8_t* data, size_t size) { return Read(offset, data, size); };
  }

 private:
  Fd fd_;
  uint64_t size_ = 0;
  std::string error_;
};

// The format found from the file's first bytes (2048, as many as QEMU looks
// at) and its last 512.
ImageFormat ProbeFormat(const HeaderFile& file) {
  std::vector<uint8_t> head(std::min<uint64_t>(file.Size(), 2048)), tail(512);
  const uint64_t tailBytes = std::min<uint64_t>(file.Size(), tail.size());
  const bool haveHead = file.Read(0, head.data(), head.size());
  const bool haveTail = file.Read(file.Size() - tailBytes, tail.data(), tailBytes);
  return DetectImageFormat(head.data(), haveHead ? head.size() : 0, tail.data(),
                           haveTail ? static_cast<size_t>(tailBytes) : 0);
}

std::vector<ImageReference> References(const HeaderFile& file, const std::string& driver,
                                       std::string& error) {
  std::vector<ImageReference> references;
  if (!FindImageReferences(driver, file.Reader(), file.Size(), references, error))
    references.clear();
  return references;
}

// What a named file is to the image that names it.
std::string Role(const ImageReference& r, const std::string& driver) {
  if (r.kind == ImageReference::Kind::Data) return driver == "vmdk" ? "extent" : "data file";
  return driver == "vmdk" || driver == "vpc" || driver == "vhdx" ? "parent image" : "backing file";
}

// The files an image stands on, checked before QEMU opens any of them:
// each a plain local file name (no "json:", no protocol such as "nbd:" or
// "file:"), a regular file, reached once, at most 16 backing files deep.
// files gets every file of the chain, the image first.
struct ChainCheck {
  std::string top;  // the image as given
  std::string as;   // "cannot open IMAGE as a FORMAT image: "
  std::vector<std::string> files;
  std::vector<std::pair<dev_t, ino_t>> seen;
  std::string error;

  bool Fail(const std::string& why) {
    error = as + why;
    return false;
  }

  // The file an image at referrer names: the name as QEMU takes it, beside
  // the referrer unless absolute.
  bool Resolve(const ImageReference& r, const std::string& role, const std::string& referrer,
               std::string& path) {
    const std::string its = referrer == top ? "its " : "the ";
    const std::string shown = role + " " + Shown(r.name);
    const std::string whose = referrer == top ? "" : " that " + Shown(referrer) + " names";
    if (r.name.empty()) return Fail("it has a " + role + whose + " without a name");
    const size_t colon = r.name.find(':');
    if (colon != std::string::npos && colon < r.name.find('/'))
      return Fail(its + shown + whose +
                  " is no plain local file name (a protocol or json: description)");
    path = r.name;
    const size_t slash = referrer.rfind('/');
    if (path[0] != '/' && slash != std::string::npos) path = referrer.substr(0, slash + 1) + path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
      return Fail(its + shown + whose + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Fail(its + shown + whose + " is not a regular file");
    return Visit(path, st, its + shown + whose);
  }

  // Once each: a file reached again is a loop (or a file named twice).
  bool Visit(const std::string& path, const struct stat& st, const std::string& what) {
    for (const auto& [device, inode] : seen)
      if (device == st.st_dev && inode == st.st_ino)
        return Fail(what + " is a file the image already stands on (a loop)");
    seen.emplace_back(st.st_dev, st.st_ino);
    files.push_back(path);
    return true;
  }

  // Follows the image at path in the format driver, and what it names.
  bool Walk(const std::string& first, const std::string& firstDriver) {
    std::string path = first, driver = firstDriver;
    for (int depth = 0;; ++depth) {
      std::string why;
      const HeaderFile file(path);
      if (!file.Ok()) return Fail(file.Error());
      std::vector<ImageReference> references = References(file, driver, why);
      if (!why.empty()) return Fail(why);
      std::string next, nextDriver;
      for (const ImageReference& r : references) {
        const std::string role = Role(r, driver);
        std::string named;
        if (!Resolve(r, role, path, named)) return false;
        if (r.kind == ImageReference::Kind::Data) continue;
        if (!next.empty()) return Fail("it names more than one " + role);
        next = named;
        nextDriver = r.format;
        if (!nextDriver.empty() && ImageFormatName(nextDriver).empty())
          return Fail("its " + role + " " + Shown(r.name) + " is recorded as of the format \"" +
                      Shown(nextDriver) + "\", which is no disk image format");
      }
      if (next.empty()) return true;
      if (depth + 1 >= kMaxChainDepth)
        return Fail("its chain of backing files is more than 16 deep");
      if (nextDriver.empty()) {
        // No format recorded: QEMU finds it from the bytes, as here.
        const HeaderFile base(next);
        if (!base.Ok()) return Fail(base.Error());
        nextDriver = ProbeFormat(base).driver;
      }
      if (nextDriver.empty() || nextDriver == "raw") return true;
      path = next;
      driver = nextDriver;
    }
  }
};

std::string LoopSysfsBacking(const struct stat& device) {
  const std::string base = "/sys/dev/block/" + std::to_string(major(device.st_rdev)) + ":" +
                           std::to_string(minor(device.st_rdev));
  for (const std::string& at : {base + "/loop/backing_file", base + "/../loop/backing_file"}) {
    const Fd fd(::open(at.c_str(), O_RDONLY | O_CLOEXEC));
    char text[4096];
    const int64_t got = fd.ok() ? ReadFullyAt(fd.get(), text, sizeof text, 0) : -1;
    if (got <= 0) continue;
    // The file's first line.
    const std::string line(text, std::find(text, text + got, '\n'));
    if (!line.empty()) return line;
  }
  return std::string();
}

}  // namespace

bool LoopBackingFile(const std::string& device, dev_t& backingDevice, ino_t& backingInode,
                     std::string& backingPath) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
  backingPath = LoopSysfsBacking(st);
  const Fd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  bool found = false;
  if (fd.ok()) {
    struct loop_info64 info {};
    if (::ioctl(fd.get(), LOOP_GET_STATUS64, &info) == 0) {
      backingDevice = static_cast<dev_t>(info.lo_device);
      backingInode = static_cast<ino_t>(info.lo_inode);
      found = true;
      if (backingPath.empty())
        backingPath = std::string(
            reinterpret_cast<const char*>(info.lo_file_name),
            strnlen(reinterpret_cast<const char*>(info.lo_file_name), sizeof info.lo_file_name));
    }
  }
  return found || !backingPath.empty();
}

std::shared_ptr<DiskImage> OpenDiskImage(const std::string& path, const std::string& givenFormat,
                                         bool readOnly, std::string& notice, std::string& error) {
  notice.clear();
  if (IsNbdUri(path)) {
    if (!givenFormat.empty() && givenFormat != "raw") {
      error = "--format " + givenFormat + " does not apply to " + path +
              ": an NBD server serves the disk's own bytes";
      return nullptr;
    }
    std::unique_ptr<ImageBacking> served = OpenNbdUri(path, readOnly, error);
    return served ? std::make_shared<DiskImage>(std::move(served), path) : nullptr;
  }
  std::unique_ptr<ImageBacking> raw = OpenRawImage(path, readOnly, error);
  if (!raw) return nullptr;
  std::vector<std::string> files{path};
  ImageFormat format;
  struct stat st {};
  const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const HeaderFile header(path);
  if (!header.Ok()) {
    error = header.Error();
    return nullptr;
  }
  if (!givenFormat.empty()) {
    // The user's word: nothing is found from the bytes.
    if (givenFormat != "raw") {
      format.driver = givenFormat;
      format.name = ImageFormatName(givenFormat);
      // The geometry a VHD records, when it is one.
      const ImageFormat probed = ProbeFormat(header);
      if (probed.driver == format.driver) format.geometry = probed.geometry;
      format.encrypted = probed.driver == format.driver && probed.encrypted;
    }
  } else if (regular) {
    // Block devices keep the direct path; a regular file says its format.
    format = ProbeFormat(header);
  }
  std::string readOnlyReason;
  if (!format.driver.empty()) {
    const std::string as = "cannot open " + path + " as a " + format.name + " image: ";
    if (format.encrypted) {
      error = as + "its data is encrypted, and no key can be given here";
      return nullptr;
    }
    if (givenFormat.empty()) {
      // Found from bytes a guest may have written: an image that would
      // make QEMU open other files opens only when the user names its
      // format.
      std::string why;
      const std::vector<ImageReference> references = References(header, format.driver, why);
      if (!references.empty() || !why.empty()) {
        const std::string named =
            references.empty() ? std::string("another file") : Shown(references[0].name);
        error = path + " looks like a " + format.name + " image whose data lies in " +
                (named.empty() ? "another file" : named) + "; if it is, give --format " +
                format.driver;
        return nullptr;
      }
      notice = path + " opens as a " + format.name + " image, the format its first bytes show";
    } else {
      ChainCheck chain;
      chain.top = path;
      chain.as = as;
      if (!chain.Visit(path, st, path) || !chain.Walk(path, format.driver)) {
        error = chain.error;
        return nullptr;
      }
      files = std::move(chain.files);
    }
    raw.reset();
    std::string why;
    raw = OpenQemuImage(path, format.driver, readOnly, readOnlyReason, why);
    if (!raw) {
      error = as + why;
      notice.clear();
      return nullptr;
    }
  }
  auto image = std::make_shared<DiskImage>(std::move(raw), path);
  image->SetHostFiles(std::move(files));
  image->SetFormatGeometry(format.geometry);
  image->SetFormat(format.driver);
  image->SetReadOnlyReason(readOnlyReason);
  return image;
}

}  // namespace pc
