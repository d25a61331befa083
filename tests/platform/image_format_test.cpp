#include "platform/image/image_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace pc {
namespace {

// Reads the bytes given as an image.
ImageReader ReaderOf(const std::vector<uint8_t>& bytes) {
  return [&bytes](uint64_t offset, uint8_t* data, size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(data, bytes.data() + offset, size);
    return true;
  };
}

// What qemu-img makes, recognised by its marks; a raw image that merely
// resembles one stays raw.
TEST(ImageFormat, ImagesQemuImgMakesAreRecognised) {
  const test_support::TempFolder folder;
  const std::string& dir = folder.path();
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
    const std::vector<uint8_t> bytes = test_support::Contents(path);
    ASSERT_GE(bytes.size(), 512u);
    const uint8_t* data = bytes.data();
    ImageFormat f = DetectImageFormat(data, 512, data + bytes.size() - 512, 512);
    EXPECT_EQ(f.driver, c.driver) << c.create;
    EXPECT_EQ(f.name, c.shown) << c.create;
    EXPECT_FALSE(f.encrypted) << c.create;
  }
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
  std::memcpy(q.data() + 0x70, "base.qcow", 9);
  std::vector<ImageReference> named;
  std::string error;
  const ImageReader read = ReaderOf(q);
  ASSERT_TRUE(FindImageReferences("qcow2", read, q.size(), named, error)) << error;
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].name, "base.qcow");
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

// The bytes of a file.
std::vector<ImageReference> ReferencesOf(const std::vector<uint8_t>& bytes,
                                         const std::string& driver, std::string& error) {
  const ImageReader read = ReaderOf(bytes);
  std::vector<ImageReference> references;
  error.clear();
  EXPECT_TRUE(FindImageReferences(driver, read, bytes.size(), references, error)) << error;
  return references;
}

// The files images made by qemu-img name, as their headers and descriptors
// give them, and none for an image that stands alone.
TEST(ImageFormat, FilesAnImageNames) {
  const test_support::TempFolder folder;
  const std::string& dir = folder.path();
  using Kind = ImageReference::Kind;
  struct Case {
    const char* make;  // run in dir; makes "image"
    const char* driver;
    std::vector<ImageReference> expected;
  };
  const Case cases[] = {
      {"qemu-img create -q -f qcow2 -b base.raw -F raw image",
       "qcow2",
       {{Kind::Backing, "base.raw", "raw"}}},
      {"qemu-img create -q -f qcow2 -b base.raw -F raw mid && "
       "qemu-img create -q -f qcow2 -b mid -F qcow2 image",
       "qcow2",
       {{Kind::Backing, "mid", "qcow2"}}},
      {"qemu-img create -q -f qcow2 -o data_file=data.raw image 4M",
       "qcow2",
       {{Kind::Data, "data.raw", ""}}},
      {"qemu-img create -q -f qcow2 image 4M", "qcow2", {}},
      {"qemu-img create -q -f qcow -b base.raw -F raw image",
       "qcow",
       {{Kind::Backing, "base.raw", ""}}},
      {"qemu-img create -q -f qed -b base.raw -F raw image",
       "qed",
       {{Kind::Backing, "base.raw", "raw"}}},
      {"qemu-img create -q -f qed image 4M", "qed", {}},
      {"qemu-img create -q -f vmdk -o subformat=monolithicFlat image 4M",
       "vmdk",
       {{Kind::Data, "image-flat", ""}}},
      {"qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentFlat image 3G",
       "vmdk",
       {{Kind::Data, "image-f001", ""}, {Kind::Data, "image-f002", ""}}},
      {"qemu-img create -q -f vmdk base.vmdk 4M && "
       "qemu-img create -q -f vmdk -b base.vmdk -F vmdk image",
       "vmdk",
       {{Kind::Backing, "base.vmdk", ""}}},
      {"qemu-img create -q -f vmdk image 4M", "vmdk", {}},
      {"qemu-img create -q -f vpc image 4M", "vpc", {}},
      {"qemu-img create -q -f vhdx image 4M", "vhdx", {}},
      {"qemu-img create -q -f vdi image 4M", "vdi", {}},
      // Not of the format it is read as: names nothing.
      {"qemu-img create -q -f vmdk -o subformat=monolithicFlat image 4M", "qcow2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(std::system(("cd " + dir + " && truncate -s 4M base.raw && " + c.make).c_str()), 0);
    std::string error;
    const std::vector<ImageReference> found =
        ReferencesOf(test_support::Contents(dir + "/image"), c.driver, error);
    ASSERT_EQ(found.size(), c.expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].kind, c.expected[i].kind) << i;
      EXPECT_EQ(found[i].name, c.expected[i].name) << i;
      EXPECT_EQ(found[i].format, c.expected[i].format) << i;
    }
  }
}

// A header whose name cannot be read whole is an error, not "names
// nothing"; a VMDK descriptor is known as QEMU knows one.
TEST(ImageFormat, BrokenNamesAndDescriptors) {
  std::vector<uint8_t> q(512, 0);
  std::memcpy(q.data(), "QFI\xfb\0\0\0\3", 8);
  q[20 + 3] = 16;    // 64 KiB clusters
  q[8 + 6] = 0x01;   // backing name at 0x100...
  q[16 + 3] = 0x40;  // ... 64 bytes long, past the end
  q[0x1C0 - 1] = 0;
  std::vector<uint8_t> shortImage(q.begin(), q.begin() + 0x120);
  const ImageReader read = ReaderOf(shortImage);
  std::vector<ImageReference> references;
  std::string error;
  EXPECT_FALSE(FindImageReferences("qcow2", read, shortImage.size(), references, error));
  EXPECT_NE(error.find("backing file"), std::string::npos) << error;

  struct Text {
    const char* bytes;
    const char* driver;
  };
  for (const Text& t :
       {Text{"version=1\nRW 8 FLAT \"x\" 0\n", "vmdk"},
        Text{"# one\n# two\n  \r\nversion=3\r\n", "vmdk"}, Text{"\nversion=1\n", ""},
        Text{"version=4\n", ""}, Text{"# Disk DescriptorFile", ""}}) {
    const auto* b = reinterpret_cast<const uint8_t*>(t.bytes);
    EXPECT_EQ(DetectImageFormat(b, std::strlen(t.bytes), nullptr, 0).driver, t.driver) << t.bytes;
  }
  const std::string descriptor =
      "version=1\nRW 8 FLAT \"/etc/one\" 0\nRDONLY 8 ZERO\n  NOACCESS 8 SPARSE \"two\"\n"
      "parentFileNameHint=\"nbd://host/x\"\n";
  const std::vector<uint8_t> d(descriptor.begin(), descriptor.end());
  references = ReferencesOf(d, "vmdk", error);
  ASSERT_EQ(references.size(), 3u);
  EXPECT_EQ(references[0].name, "nbd://host/x");
  EXPECT_EQ(references[0].kind, ImageReference::Kind::Backing);
  EXPECT_EQ(references[1].name, "/etc/one");
  EXPECT_EQ(references[2].name, "two");
}

}  // namespace
}  // namespace pc
