/*
 * Turns a path or NBD address into a DiskImage. An address goes straight to the NBD backing.
 * Anything else is first opened raw, and for a regular file its first and last 512 bytes decide
 * whether that raw backing stays or QEMU's block layer takes its place. The image also gets the
 * list of host files it reads through, so the caller can protect them.
 */
#include "platform/host/host_image_opener.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/disk/image_format.h"
#include "platform/host/host_raw_image.h"
#include "platform/host/nbd_image.h"

namespace pc {

namespace {

// The host files of an image in a format: the image, then for a qcow2 the
// chain of backing files named in the headers, as far as they are files.
std::vector<std::string> ChainFiles(const std::string& path, ImageFormat format,
                                    ImageBacking& raw) {
  // The image itself is the first entry, so backing files start at index 1.
  std::vector<std::string> files{path};
  std::unique_ptr<ImageBacking> opened;  // the backing file being looked at
  ImageBacking* current = &raw;
  std::string currentPath = path;
  // The bound ends the walk when backing files name each other in a circle.
  for (int depth = 0; depth < 16; ++depth) {
    if (format.driver != "qcow2" || format.backingNameSize == 0 || format.backingNameSize > 1023)
      break;
    std::string name(format.backingNameSize, '\0');
    if (current->ReadAt(format.backingNameOffset, reinterpret_cast<uint8_t*>(name.data()),
                        name.size()) != static_cast<int64_t>(name.size()))
      break;
    // A colon before the first slash marks a protocol: "nbd:host" stops here, since a missing
    // slash counts as npos, while "dir/a:b" goes on as a file.
    if (name.find(':') != std::string::npos && name.find('/') > name.find(':'))
      break;  // a protocol (json:, nbd:...), no file
    // A relative name counts from the directory of the image that names it: "base.img" in
    // "/vm/disk.qcow2" becomes "/vm/base.img".
    if (name[0] != '/') {
      size_t slash = currentPath.rfind('/');
      if (slash != std::string::npos) name = currentPath.substr(0, slash + 1) + name;
    }
    // Listed before it is opened, so a backing file that cannot be opened is still in the result.
    files.push_back(name);
    std::string ignored;
    // This assignment frees the previous backing file, so current must not be used again until it
    // is set anew below.
    opened = OpenRawImage(name, true, ignored);
    if (!opened) break;
    current = opened.get();
    currentPath = name;
    uint8_t head[512] = {};
    int64_t got = current->ReadAt(0, head, sizeof head);
    format = DetectImageFormat(head, got > 0 ? static_cast<size_t>(got) : 0, nullptr, 0);
  }
  return files;
}

}  // namespace

std::shared_ptr<DiskImage> OpenDiskImage(const std::string& path, bool readOnly,
                                         std::string& error) {
  if (IsNbdUri(path)) {
    std::unique_ptr<ImageBacking> served = OpenNbdUri(path, readOnly, error);
    return served ? std::make_shared<DiskImage>(std::move(served), path) : nullptr;
  }
  std::unique_ptr<ImageBacking> raw = OpenRawImage(path, readOnly, error);
  if (!raw) return nullptr;
  std::vector<std::string> files{path};
  ImageFormat format;
  struct stat st {};
  // Block devices keep the direct path; a regular file says its format.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    uint8_t head[512] = {}, tail[512] = {};
    int64_t headBytes = raw->ReadAt(0, head, sizeof head);
    // A file shorter than 512 bytes is read whole as its own tail; an empty one gives a length of
    // 0.
    uint64_t tailBytes = std::min<uint64_t>(raw->Size(), sizeof tail);
    if (raw->ReadAt(raw->Size() - tailBytes, tail, tailBytes) != static_cast<int64_t>(tailBytes))
      tailBytes = 0;
    format = DetectImageFormat(head, headBytes > 0 ? static_cast<size_t>(headBytes) : 0, tail,
                               static_cast<size_t>(tailBytes));
  }
  std::string readOnlyReason;
  if (!format.driver.empty()) {
    const std::string as = "cannot open " + path + " as a " + format.name + " image: ";
    if (format.encrypted) {
      error = as + "its data is encrypted, and no key can be given here";
      return nullptr;
    }
    // The chain is read through raw, so this must come before raw is released.
    files = ChainFiles(path, format, *raw);
    raw.reset();
    std::string why;
    raw = OpenQemuImage(path, format.driver, readOnly, readOnlyReason, why);
    if (!raw) {
      error = as + why;
      return nullptr;
    }
  }
  auto image = std::make_shared<DiskImage>(std::move(raw), path);
  image->SetHostFiles(std::move(files));
  image->SetFormatGeometry(format.geometry);
  image->SetReadOnlyReason(readOnlyReason);
  return image;
}

}  // namespace pc
