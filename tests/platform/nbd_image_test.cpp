// Images in emulator formats through qemu-nbd, and disks an NBD server
// serves, as the image layer opens them.
#include "platform/host/images/nbd_image.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/bios/bios_view.h"
#include "platform/host/images/host_image_opener.h"
#include "platform/image/disk_image.h"
#include "tests/nbdkit_words.h"
#include "tests/temp_folder.h"

namespace pc {
namespace {

using Bytes = std::vector<uint8_t>;

// A failed ASSERT leaves this function but not its caller: the test is marked as failed and runs
// on.
void Sh(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The processes this thread has started and not yet waited for.
std::set<long> Children() {
  // A child that has ended stays listed until it is waited for, so comparing the set before and
  // after finds both running and unreaped servers. The list is per thread, hence the thread id in
  // the path.
  std::set<long> pids;
  std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/children");
  long pid = 0;
  while (in >> pid) pids.insert(pid);
  return pids;
}

class NbdImageTest : public test_support::TempFolderTest {
 protected:
  void SetUp() override {
    // 2 MB whose sectors tell their number.
    Bytes bytes(2 << 20);
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<uint8_t>(i % 512 == 0 ? i / 512 : i * 13 + i / 512);
    raw_ = Write("disk.img", bytes);
    bytes_ = bytes;
  }
  void TearDown() override {
    for (const std::string& pidFile : servers_) {
      std::ifstream in(pidFile);
      long pid = 0;
      if (in >> pid && pid > 0) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        for (int i = 0; i < 100 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i) ::usleep(20000);
      }
    }
  }
  std::string Convert(const std::string& format, const std::string& name) {
    const std::string path = dir_ + "/" + name;
    Sh("qemu-img convert -f raw -O " + format + " " + raw_ + " " + path);
    return path;
  }
  // A qemu-nbd server of its own on a Unix socket, as another program runs it.
  std::string Serve(const std::string& arguments) {
    const std::string socket = dir_ + "/s" + std::to_string(servers_.size());
    const std::string pidFile = socket + ".pid";
    servers_.push_back(pidFile);
    Sh("qemu-nbd --fork --pid-file=" + pidFile + " -k " + socket + " " + arguments);
    return socket;
  }
  // nbdkit serving on a Unix socket, with these plugin and filter words;
  // the address, or empty when nbdkit is not installed.
  std::string Nbdkit(const std::string& words) {
    if (std::system("nbdkit --version >/dev/null 2>&1") != 0) return "";
    const std::string socket = dir_ + "/k" + std::to_string(servers_.size());
    const std::string pidFile = socket + ".pid";
    servers_.push_back(pidFile);
    Sh("nbdkit -U " + socket + " -P " + pidFile + " " + words);
    return "nbd+unix:///?socket=" + socket;
  }
  // nbdkit over the raw image whose one operation fails with the error.
  std::string FailingServer(const std::string& operation, const std::string& error) {
    return Nbdkit(nbdkit_words::FailingOperation(raw_, operation, error));
  }
  std::string raw_;
  Bytes bytes_;
  std::vector<std::string> servers_;
};

TEST_F(NbdImageTest, Qcow2ReadsAndDurableWritesThenTheServerEnds) {
  const std::string path = Convert("qcow2", "disk.qcow2");
  // Taken before the open, so that the comparison after Close sees just the server started for
  // this image.
  const std::set<long> before = Children();
  std::string error;
  auto image = OpenDiskImage(path, false, error);
  ASSERT_TRUE(image) << error;
  EXPECT_FALSE(image->ReadOnly());
  EXPECT_EQ(image->Size(), bytes_.size());
  EXPECT_EQ(image->HostFiles(), std::vector<std::string>{path});
  Bytes all(bytes_.size());
  ASSERT_EQ(image->Read(0, all.data(), all.size()), ImageResult::kOk);
  EXPECT_EQ(all, bytes_);

  const Bytes patch(3 * 512, 0xC3);
  ASSERT_EQ(image->Write(1000 * 512, patch.data(), patch.size()), ImageResult::kOk);
  std::copy(patch.begin(), patch.end(), bytes_.begin() + 1000 * 512);
  // On the file when the call returns: another reader sees it now.
  Sh("qemu-img convert -U -f qcow2 -O raw " + path + " " + dir_ + "/now.img");
  // The conversion above needs -U because the server still has the image open and locked.
  EXPECT_EQ(Contents(dir_ + "/now.img"), bytes_);
  // Five sectors from 999 take in one on either side of the patch at 1000 to 1002, which shows
  // that the neighbours kept their contents.
  ASSERT_EQ(image->Read(999 * 512, all.data(), 5 * 512), ImageResult::kOk);
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + 5 * 512, bytes_.begin() + 999 * 512));

  image->Close();
  EXPECT_EQ(Children(), before) << "the qemu-nbd child was not waited for";
  // A closed image answers with an error and does not start a new server.
  EXPECT_EQ(image->Read(0, all.data(), 512), ImageResult::kReadError);
  Sh("qemu-img check -q " + path);
}

// A pass sector by sector, as the scan makes it, over a disk larger than
// what is read ahead at once: writes ahead of the pass (into what the
// image or the server connection has read ahead) show in what it reads.
TEST_F(NbdImageTest, SequentialPassReadAheadFollowsWrites) {
  Bytes bytes(24 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4093);
  test_support::WriteFile(raw_, bytes);
  std::string error;
  auto image = OpenDiskImage(Convert("qcow2", "big.qcow2"), false, error);
  ASSERT_TRUE(image) << error;
  Bytes sector(512);
  const Bytes patch(512, 0xE7);
  for (uint64_t at = 0; at < bytes.size(); at += 512) {
    if (at == (7 << 20) || at == (15 << 20)) {
      for (uint64_t ahead : {uint64_t{1024}, uint64_t{3 << 20}, uint64_t{5 << 20}}) {
        if (at + ahead >= bytes.size()) continue;
        ASSERT_EQ(image->Write(at + ahead, patch.data(), patch.size()), ImageResult::kOk);
        std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<long>(at + ahead));
      }
    }
    ASSERT_EQ(image->Read(at, sector.data(), sector.size()), ImageResult::kOk) << at;
    ASSERT_TRUE(std::equal(sector.begin(), sector.end(), bytes.begin() + static_cast<long>(at)))
        << at;
  }
}

TEST_F(NbdImageTest, ReadOnlyWhenAskedOrWhenAnotherProgramHasIt) {
  const std::string path = Convert("qcow2", "disk.qcow2");
  const Bytes before = Contents(path);
  std::string error;
  {
    auto image = OpenDiskImage(path, true, error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(image->ReadOnly());
    const Bytes patch(512, 1);
    EXPECT_EQ(image->Write(0, patch.data(), patch.size()), ImageResult::kWriteProtected);
  }
  EXPECT_EQ(Contents(path), before);

  // Another qemu-nbd holds it for writing: readable, write-protected.
  Serve("-f qcow2 " + path);
  auto image = OpenDiskImage(path, false, error);
  ASSERT_TRUE(image) << error;
  EXPECT_TRUE(image->ReadOnly());
  EXPECT_NE(image->ReadOnlyReason().find("lock"), std::string::npos) << image->ReadOnlyReason();
  Bytes first(512);
  ASSERT_EQ(image->Read(0, first.data(), 512), ImageResult::kOk);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes_.begin()));
  ImageBiosDisk bios;
  bios.Attach(0x80, std::make_unique<BiosDrive>(image, false, nullptr));
  EXPECT_EQ(bios.Write(0x80, 0, 0, 1, 1, first.data()), kBiosWriteProtected);
}

TEST_F(NbdImageTest, UnopenableImagesAreRefusedWithReason) {
  const std::set<long> before = Children();
  const std::string damaged = Convert("qcow2", "damaged.qcow2");
  {
    // Opened for both input and output so that the rest of the image stays as it is; output alone
    // would empty the file.
    std::fstream io(damaged, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(20);
    io.write("\xff\xff\xff\xff", 4);  // the cluster size
  }
  // qemu-img times its key derivation to set the iterations, and on a
  // loaded machine that timing can fail ("Unable to get accurate CPU
  // usage"): a few tries.
  Sh("for i in 1 2 3 4 5; do qemu-img create -q -f qcow2 --object secret,id=k,data=key -o "
     "encrypt.format=luks,encrypt.key-secret=k,encrypt.iter-time=10 " +
     dir_ + "/secret.qcow2 1M && exit 0; sleep 0.2; done; exit 1");
  std::string error;
  EXPECT_FALSE(OpenDiskImage(damaged, false, error));
  const std::string prefix = "cannot open " + damaged + " as a qcow2 image: ";
  // rfind with position 0 tests for a prefix. What follows is not compared word for word, just
  // that some reason is there.
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
  EXPECT_GT(error.size(), prefix.size() + 5) << error;
  EXPECT_FALSE(OpenDiskImage(dir_ + "/secret.qcow2", false, error));
  EXPECT_EQ(error, "cannot open " + dir_ +
                       "/secret.qcow2 as a qcow2 image: its data is encrypted, and no key can "
                       "be given here");
  // Checked after both refusals, the damaged image and the encrypted one.
  EXPECT_EQ(Children(), before) << "a failed start left a child behind";

  const std::string vdi = Convert("vdi", "disk.vdi");
  // Copied into a string because setenv may invalidate what getenv returned. PATH then names a
  // directory that does not exist, so qemu-nbd can't be found, and it is put back before the
  // checks.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (dir_ + "/nothing").c_str(), 1);
  auto none = OpenDiskImage(vdi, false, error);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(none);
  EXPECT_EQ(error, "cannot open " + vdi +
                       " as a VDI image: qemu-nbd is not installed (it comes with QEMU's tools, "
                       "Debian's qemu-utils)");
}

TEST_F(NbdImageTest, DiskServedOnAUnixSocket) {
  // -t keeps the server running after a client disconnects.
  const std::string socket = Serve("-t -f raw " + raw_);
  std::string error;
  auto image = OpenDiskImage("nbd+unix:///?socket=" + socket, false, error);
  ASSERT_TRUE(image) << error;
  EXPECT_FALSE(image->ReadOnly());
  // No file on this host is known to be behind a served disk.
  EXPECT_TRUE(image->HostFiles().empty());
  Bytes all(bytes_.size());
  ASSERT_EQ(image->Read(0, all.data(), all.size()), ImageResult::kOk);
  EXPECT_EQ(all, bytes_);
  const Bytes patch(512, 0x5A);
  ASSERT_EQ(image->Write(7 * 512, patch.data(), patch.size()), ImageResult::kOk);
  std::copy(patch.begin(), patch.end(), bytes_.begin() + 7 * 512);
  // The server exports the file as raw, so the file's bytes are the disk's and can be compared
  // directly.
  EXPECT_EQ(Contents(raw_), bytes_);

  const std::string readOnly = Serve("-t -r -f raw " + raw_);
  // Writing is asked for here, so the protection can come just from the server's -r.
  auto served = OpenDiskImage("nbd+unix:///?socket=" + readOnly, false, error);
  ASSERT_TRUE(served) << error;
  EXPECT_TRUE(served->ReadOnly());
  EXPECT_EQ(served->Write(0, patch.data(), patch.size()), ImageResult::kWriteProtected);

  EXPECT_FALSE(OpenDiskImage("nbd+unix:///?socket=" + dir_ + "/nobody", false, error));
  EXPECT_EQ(error.rfind("cannot open nbd+unix:///?socket=" + dir_ + "/nobody: ", 0), 0u) << error;
}

TEST_F(NbdImageTest, GeometryOfAVhdAndTheFilesOfABackingChain) {
  const std::string vhd = dir_ + "/disk.vhd";
  Sh("qemu-img convert -f raw -O vpc -o subformat=dynamic " + raw_ + " " + vhd);
  std::string error;
  auto image = OpenDiskImage(vhd, false, error);
  ASSERT_TRUE(image) << error;
  const DiskGeometry recorded = image->FormatGeometry();
  ASSERT_GT(recorded.cylinders, 0);
  BiosDrive drive(image, false, nullptr);
  EXPECT_EQ(drive.Geometry().cylinders, recorded.cylinders);
  EXPECT_EQ(drive.Geometry().heads, recorded.heads);
  EXPECT_EQ(drive.Geometry().sectorsPerTrack, recorded.sectorsPerTrack);
  const DiskGeometry given{4, 16, 63};
  EXPECT_EQ(BiosDrive(image, false, &given).Geometry().heads, 16);

  // An overlay on a base: reads show the base, writes stay in the overlay.
  const std::string base = Convert("qcow2", "base.qcow2");
  Sh("cd " + dir_ + " && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 top.qcow2");
  const Bytes baseBefore = Contents(base);
  std::string notice;
  EXPECT_FALSE(OpenDiskImage(dir_ + "/top.qcow2", false, error)) << "found from its bytes";
  auto top = OpenDiskImage(dir_ + "/top.qcow2", "qcow2", false, notice, error);
  ASSERT_TRUE(top) << error;
  EXPECT_EQ(top->HostFiles(), (std::vector<std::string>{dir_ + "/top.qcow2", base}));
  Bytes all(bytes_.size());
  ASSERT_EQ(top->Read(0, all.data(), all.size()), ImageResult::kOk);
  EXPECT_EQ(all, bytes_);
  const Bytes patch(512, 0x77);
  ASSERT_EQ(top->Write(0, patch.data(), patch.size()), ImageResult::kOk);
  top->Close();
  EXPECT_EQ(Contents(base), baseBefore);
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

// A TCP port on the loopback that never answers: one that takes the
// connection into its queue and never accepts it, or one whose queue is
// full, so that the connection itself never completes.
class SilentPort {
 public:
  explicit SilentPort(bool fullQueue) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener_, fullQueue ? 0 : 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    for (int i = 0; fullQueue && i < 2; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), size);
      fillers_.push_back(filler);
    }
  }
  ~SilentPort() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  std::string Uri() const { return "nbd://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// The time limit of the tests below, set back afterwards.
class ShortNbdTimeout : public NbdImageTest {
 protected:
  void SetUp() override {
    NbdImageTest::SetUp();
    SetNbdTimeout(400);
  }
  void TearDown() override {
    SetNbdTimeout(kDefaultNbdTimeoutMs);
    NbdImageTest::TearDown();
  }
};

TEST_F(ShortNbdTimeout, ServersThatNeverAnswerFailAtTheLimit) {
  EXPECT_EQ(NbdTimeoutText(), "0.4 s");
  for (bool fullQueue : {false, true}) {
    SCOPED_TRACE(fullQueue ? "the connection never completes" : "the handshake never comes");
    SilentPort port(fullQueue);
    std::string error;
    EXPECT_FALSE(OpenDiskImage(port.Uri(), false, error));
    EXPECT_EQ(error, "cannot open " + port.Uri() + ": the server gave no answer within 0.4 s");
  }
}

// A qemu-nbd that never answers: the open fails at the limit, after one
// start (the other ways of opening would meet the same silence), and the
// server is ended and waited for.
TEST_F(ShortNbdTimeout, SilentQemuNbdIsEndedAtTheLimit) {
  const std::string bin = dir_ + "/bin";
  Sh("mkdir " + bin);
  {
    std::ofstream script(bin + "/qemu-nbd");
    script << "#!/bin/sh\necho started >> " << dir_ << "/starts\nexec sleep 100\n";
  }
  Sh("chmod +x " + bin + "/qemu-nbd");
  const std::string vdi = Convert("vdi", "disk.vdi");
  const std::set<long> before = Children();
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin + ":" + path).c_str(), 1);
  std::string error;
  auto image = OpenDiskImage(vdi, false, error);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(image);
  EXPECT_EQ(error, "cannot open " + vdi + " as a VDI image: qemu-nbd gave no answer within 0.4 s");
  EXPECT_EQ(Children(), before) << "the silent server was left running";
  std::ifstream starts(dir_ + "/starts");
  std::string all((std::istreambuf_iterator<char>(starts)), {});
  EXPECT_EQ(all, "started\n");
}

// A request left unanswered fails as a BIOS time-out; the server is told
// of once and taken for gone, so later transfers fail at once. So it is
// when the request was one read ahead without waiting: the read that
// wanted its bytes fails as timed out.
TEST_F(ShortNbdTimeout, RequestWithoutAnswerIsABiosTimeout) {
  const std::string uri = Nbdkit("--filter=delay file " + raw_ + " delay-read=100 delay-write=100");
  if (uri.empty()) GTEST_SKIP() << "nbdkit is not installed";
  for (bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "read when wanted");
    std::string error;
    // Connected within the default limit, however loaded the machine is;
    // the short one is for the requests.
    SetNbdTimeout(kDefaultNbdTimeoutMs);
    auto image = OpenDiskImage(uri, false, error);
    ASSERT_TRUE(image) << error;
    SetNbdTimeout(400);
    std::vector<std::string> notices;
    image->SetNotice([&notices](const std::string& line) { notices.push_back(line); });
    ImageBiosDisk bios;
    bios.Attach(0x80, std::make_unique<BiosDrive>(image, false, nullptr));
    if (ahead) image->Prefetch(0, 64 * 512);
    Bytes sector(512, 0);
    EXPECT_EQ(bios.Read(0x80, 0, 0, 1, 1, sector.data()), kBiosTimeout);
    EXPECT_EQ(bios.Read(0x80, 0, 0, 2, 1, sector.data()), kBiosTimeout);
    EXPECT_EQ(bios.Write(0x80, 0, 0, 1, 1, sector.data()), kBiosTimeout);
    ASSERT_EQ(image->LastWriteFailure()->result, ImageResult::kTimeout);
    EXPECT_EQ(notices,
              std::vector<std::string>{uri + " gave no answer within 0.4 s; every transfer of "
                                             "this disk now fails as timed out"});
    EXPECT_EQ(Contents(raw_), bytes_);
  }
}

// Runs read ahead without waiting, through qemu-nbd: a read of their bytes
// gets them, also after a write into one of them.
TEST_F(NbdImageTest, PrefetchedRunsGiveTheServedBytes) {
  std::string error;
  auto image = OpenDiskImage(Convert("qcow2", "ahead.qcow2"), false, error);
  ASSERT_TRUE(image) << error;
  for (uint64_t at : {uint64_t{4096}, uint64_t{1 << 20}, uint64_t{(1 << 20) + 300000}})
    image->Prefetch(at, 200000);
  const Bytes patch(512, 0x3C);
  ASSERT_EQ(image->Write((1 << 20) + 512, patch.data(), patch.size()), ImageResult::kOk);
  std::copy(patch.begin(), patch.end(), bytes_.begin() + (1 << 20) + 512);
  Bytes all(bytes_.size());
  ASSERT_EQ(image->Read(0, all.data(), all.size()), ImageResult::kOk);
  EXPECT_EQ(all, bytes_);
}

// What a server refuses, with its reason; a write whose flush fails has
// reached the disk, and says so.
TEST_F(NbdImageTest, RefusedWritesAndFlushesSayWhy) {
  struct Case {
    const char* operation;
    const char* error;
    ImageResult result;
    uint8_t status;
    const char* reason;
    bool lands;
  };
  const Case cases[] = {
      {"pwrite", "EPERM", ImageResult::kWriteProtected, kBiosWriteProtected, "not permitted",
       false},
      {"pwrite", "EIO", ImageResult::kWriteFault, 0xCC, "Input/output error", false},
      {"flush", "EIO", ImageResult::kNotDurable, 0xCC, "flush", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.error);
    const std::string uri = FailingServer(c.operation, c.error);
    if (uri.empty()) GTEST_SKIP() << "nbdkit is not installed";
    std::string error;
    auto image = OpenDiskImage(uri, false, error);
    ASSERT_TRUE(image) << error;
    EXPECT_FALSE(image->ReadOnly());
    ImageBiosDisk bios;
    bios.Attach(0x80, std::make_unique<BiosDrive>(image, false, nullptr));
    Bytes patch(512, static_cast<uint8_t>(0x40 + (&c - cases)));
    EXPECT_EQ(bios.Write(0x80, 0, 0, 3, 1, patch.data()), c.status);
    ASSERT_TRUE(image->LastWriteFailure());
    EXPECT_EQ(image->LastWriteFailure()->offset, 2u * 512);
    EXPECT_EQ(image->LastWriteFailure()->result, c.result);
    EXPECT_NE(image->LastWriteFailure()->reason.find(c.reason), std::string::npos)
        << image->LastWriteFailure()->reason;
    Bytes back(512);
    ASSERT_EQ(image->Read(2 * 512, back.data(), 512), ImageResult::kOk);
    EXPECT_EQ(back == patch, c.lands);
    image->Close();
    if (c.lands) std::copy(patch.begin(), patch.end(), bytes_.begin() + 2 * 512);
    EXPECT_EQ(Contents(raw_), bytes_);
  }
}

// A streamOptimized VMDK cannot be rewritten in place: read-only, saying
// why, where a sparse VMDK is written.
TEST_F(NbdImageTest, StreamOptimizedVmdkOpensReadOnly) {
  Sh("qemu-img convert -f raw -O vmdk -o subformat=streamOptimized " + raw_ + " " + dir_ +
     "/stream.vmdk");
  const Bytes before = Contents(dir_ + "/stream.vmdk");
  std::string error;
  auto stream = OpenDiskImage(dir_ + "/stream.vmdk", false, error);
  ASSERT_TRUE(stream) << error;
  EXPECT_TRUE(stream->ReadOnly());
  EXPECT_EQ(stream->ReadOnlyReason(), "qemu cannot rewrite a streamOptimized VMDK in place");
  Bytes all(bytes_.size());
  ASSERT_EQ(stream->Read(0, all.data(), all.size()), ImageResult::kOk);
  EXPECT_EQ(all, bytes_);
  stream->Close();
  EXPECT_EQ(Contents(dir_ + "/stream.vmdk"), before);

  auto sparse = OpenDiskImage(Convert("vmdk", "sparse.vmdk"), false, error);
  ASSERT_TRUE(sparse) << error;
  EXPECT_FALSE(sparse->ReadOnly());
}

}  // namespace
}  // namespace pc
