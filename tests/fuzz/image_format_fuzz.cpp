// An image file's first and last bytes as the format probe reads them
// (the VHD footer and its geometry among them), and the files the image's
// header names, read through the input as the whole image.
// Input: a byte choosing the driver whose references are read, then the
// image.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/image/image_format.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t choice = in.Byte();
  const uint8_t* image = in.Here();
  const size_t bytes = in.Left();
  const size_t head = std::min<size_t>(bytes, 2048);
  const size_t tail = std::min<size_t>(bytes, 512);
  const pc::ImageFormat format = pc::DetectImageFormat(image, head, image + bytes - tail, tail);
  pc::ImageFormatName(format.driver);
  static const char* const kDrivers[] = {"qcow", "qcow2", "qed", "vmdk",
                                         "vpc",  "vhdx",  "vdi", "raw"};
  const std::string driver = choice & 0x80 ? format.driver : kDrivers[choice % 8];
  pc::ImageReader read = [&](uint64_t offset, uint8_t* out, size_t count) {
    if (offset > bytes || count > bytes - offset) return false;
    std::memcpy(out, image + offset, count);
    return true;
  };
  std::vector<pc::ImageReference> references;
  std::string error;
  pc::FindImageReferences(driver, read, bytes, references, error);
  return 0;
}
