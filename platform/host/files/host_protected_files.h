// The host files the machine itself runs on: its disk, diskette and drive
// images, the CMOS and memory images, the printer file, the program and the
// files it names beside itself. DOS programs may read them through a drive, but never
// create over, truncate, open for writing or delete them: such a request
// fails with "access denied". A file is known by its device and inode, so
// another name for it (letter case, an alias, a link, "..", a second drive
// letter) reaches the same refusal.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace pc {

class ProtectedFiles {
 public:
  // Adds the file that hostPath names, symbolic links followed; what names
  // is what the file is to the machine ("the --disk image"), for the
  // notice. A path that names nothing adds nothing.
  void Add(const std::string& hostPath, const std::string& what);
  // Adds the file with this device and inode (a loop device's backing file,
  // as the kernel names it).
  void Add(dev_t device, ino_t inode, const std::string& hostPath, const std::string& what);
  // Adds a file the run will write at its end but that does not exist yet
  // (the --json account): no DOS program may create the name hostPath's
  // last component in its directory.
  void AddFuture(const std::string& hostPath, const std::string& what);
  // Adds the file that find() names (a path, or empty for none), looked
  // for only when a file is first checked against them: a lookup that
  // costs (a directory read for a name in any letter case) is made only in
  // runs whose DOS programs write.
  void AddWhenChecked(std::function<std::string()> find, const std::string& what);
  // True when the file with this status is one of them. The first refusal
  // of each file is passed to the notice.
  bool Refuses(const struct stat& st);
  // True when a new file of this name in the directory open as
  // directoryFd would be one of them (told as above).
  bool RefusesNew(int directoryFd, const std::string& name);
  // What the file with this status is to the machine, or empty when it is
  // none of them; tells no notice.
  std::string What(const struct stat& st);
  // Told once per file: its host path as given and what it is.
  void SetNotice(std::function<void(const std::string& hostPath, const std::string& what)> notice) {
    notice_ = std::move(notice);
  }

 private:
  struct Entry {
    dev_t device;
    ino_t inode;
    std::string hostPath;
    std::string what;
    bool told;
  };
  std::vector<Entry> entries_;
  struct Future {
    dev_t device;  // of the directory
    ino_t inode;
    std::string name;
    std::string hostPath;
    std::string what;
    bool told;
  };
  std::vector<Future> futures_;
  struct Later {
    std::function<std::string()> find;
    std::string what;
  };
  std::vector<Later> later_;
  void AddLater();
  std::function<void(const std::string&, const std::string&)> notice_;
};

}  // namespace pc
