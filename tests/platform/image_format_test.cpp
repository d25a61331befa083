#include "platform/disk/image_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pc {
namespace {

// What qemu-img makes, recognised by its marks; a raw image that merely
// resembles one stays raw.
TEST(ImageFormat, ImagesQemuImgMakesAreRecognised) {
  char name[] = "/tmp/image_format_XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name;
  struct Case {
    const char* create;  // qemu-img create -f ...
    const char* driver;
    const char* shown;
  };
  for (const Case& c :
       {Case{"qcow2", "qcow2", "qcow2"}, Case{"vpc -o subformat=dynamic", "vpc", "VHD"},
        Case{"vpc -o subformat=fixed", "vpc", "VHD"}, Case{"vmdk", "vmdk", "VMDK"},
        Case{"vdi", "vdi", "VDI"}, Case{"vhdx", "vhdx", "VHDX"}, Case{"qed", "qed", "QED"},
        Case{"raw", "", ""}}) {
    const std::string path = dir + "/image";
    std::filesystem::remove(path);
    ASSERT_EQ(std::system(("qemu-img create -q -f " + std::string(c.create) + " " + path +
                           " 4M >/dev/null 2>&1")
                              .c_str()),
              0)
        << c.create;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 512u);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    ImageFormat f = DetectImageFormat(data, 512, data + bytes.size() - 512, 512);
    EXPECT_EQ(f.driver, c.driver) << c.create;
    EXPECT_EQ(f.name, c.shown) << c.create;
    EXPECT_FALSE(f.encrypted) << c.create;
  }
  std::filesystem::remove_all(dir);
}

TEST(ImageFormat, HeaderFacts) {
  std::vector<uint8_t> head(512, 0), tail(512, 0);
  // A VHD footer at the end: its geometry, when a BIOS could report it.
  std::memcpy(tail.data(), "conectix", 8);
  tail[56] = 0x03;
  tail[57] = 0xB1;  // 945 cylinders
  tail[58] = 12;
  tail[59] = 17;
  ImageFormat f = DetectImageFormat(head.data(), 512, tail.data(), 512);
  EXPECT_EQ(f.driver, "vpc");
  EXPECT_EQ(f.geometry.cylinders, 945);
  EXPECT_EQ(f.geometry.heads, 12);
  EXPECT_EQ(f.geometry.sectorsPerTrack, 17);
  tail[59] = 255;  // 255 sectors a track: a VHD's large-disk geometry
  EXPECT_EQ(DetectImageFormat(head.data(), 512, tail.data(), 512).geometry.cylinders, 0);

  // A qcow2 with encrypted data, and one with a backing file.
  std::vector<uint8_t> q(512, 0);
  std::memcpy(q.data(), "QFI\xfb\0\0\0\3", 8);
  q[19] = 9;     // backing name size
  q[15] = 0x70;  // backing name offset
  f = DetectImageFormat(q.data(), 512, nullptr, 0);
  EXPECT_EQ(f.driver, "qcow2");
  EXPECT_FALSE(f.encrypted);
  EXPECT_EQ(f.backingNameOffset, 0x70u);
  EXPECT_EQ(f.backingNameSize, 9u);
  q[35] = 2;  // LUKS
  EXPECT_TRUE(DetectImageFormat(q.data(), 512, nullptr, 0).encrypted);

  // A VDI's signature, a VMDK descriptor; nothing from a short image.
  std::vector<uint8_t> v(512, 0);
  v[64] = 0x7F;
  v[65] = 0x10;
  v[66] = 0xDA;
  v[67] = 0xBE;
  EXPECT_EQ(DetectImageFormat(v.data(), 512, nullptr, 0).driver, "vdi");
  const char descriptor[] = "# Disk DescriptorFile\nversion=1\n";
  EXPECT_EQ(
      DetectImageFormat(reinterpret_cast<const uint8_t*>(descriptor), sizeof descriptor, nullptr, 0)
          .driver,
      "vmdk");
  EXPECT_EQ(DetectImageFormat(q.data(), 3, nullptr, 0).driver, "");
  // A DOS partition sector is raw.
  std::vector<uint8_t> mbr(512, 0);
  mbr[0] = 0xFA;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  EXPECT_EQ(DetectImageFormat(mbr.data(), 512, mbr.data(), 512).driver, "");
}

}  // namespace
}  // namespace pc
