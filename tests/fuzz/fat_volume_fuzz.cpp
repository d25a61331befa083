// A disk image's bytes as a FAT volume or a partitioned disk: opening it,
// the partition chain, the directory tree, long names and file reads, and
// Krovis's list, generation and verification of the drive.
// Input: a byte of flags, then a sparse image (fuzz_support.h).
#include <cstdint>
#include <string>

#include "platform/volume/image_drives.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/verifier/krovis_run.h"

namespace {

// Krovis on the drive as C:: the file list of its executables, their
// fingerprints, and a verification against those.
void KrovisRuns(std::unique_ptr<pc::DosDrive> drive) {
  krovis_test::KrovisPc k;
  k.pc.files.Map('C', std::move(drive));
  k.Run("/D=C /NOPART /NOBOOT", "\x1b");
  k.Run("/X=KEYWORDS", "\x1b");
  k.Run("/X=KEYWORDS", "\x1b");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  // 2^32 sectors: a volume as large as its numbers say, only its given
  // sectors held.
  auto image = fuzz::SparseImage(in, 0xFFFFFFFFu);
  pc::ImageDriveOptions options;
  options.laterDos = (flags & 1) != 0;
  options.notice = [](char, const std::string&) {};
  if (flags & 4) {
    std::string error;
    auto drive = pc::OpenImageDrive(image, error, options, 'C');
    if (drive) KrovisRuns(std::move(drive));
  } else if (flags & 2) {
    pc::DiskVolumes volumes = pc::OpenDiskVolumes(image, options.laterDos);
    if (volumes.primary) fuzz::DriveWalk(*volumes.primary).Run();
    for (auto& drive : volumes.logicals) fuzz::DriveWalk(*drive).Run();
    for (auto& drive : volumes.otherPrimaries) fuzz::DriveWalk(*drive).Run();
  } else {
    std::string error;
    auto drive = pc::OpenImageDrive(image, error, options, 'D');
    if (drive) fuzz::DriveWalk(*drive).Run();
  }
  return 0;
}
