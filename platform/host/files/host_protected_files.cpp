/*
 * Decides whether a host file is protected by comparing device and inode, so the name used to
 * reach it makes no difference. Files that exist are matched by their own status, files still to
 * come by their directory's identity plus a name. Lookups handed over as functions wait until an
 * existing file is checked, and are then turned into ordinary entries before the search.
 */
#include "platform/host/files/host_protected_files.h"

namespace pc {

void ProtectedFiles::Add(const std::string& hostPath, const std::string& what) {
  struct stat st {};
  if (hostPath.empty() || ::stat(hostPath.c_str(), &st) != 0) return;
  Add(st.st_dev, st.st_ino, hostPath, what);
}

void ProtectedFiles::Add(dev_t device, ino_t inode, const std::string& hostPath,
                         const std::string& what) {
  // A file added twice keeps its first path and description, and so has a single told flag.
  for (const Entry& e : entries_)
    if (e.device == device && e.inode == inode) return;
  entries_.push_back({device, inode, hostPath, what, false});
}

void ProtectedFiles::AddFuture(const std::string& hostPath, const std::string& what) {
  const size_t slash = hostPath.rfind('/');
  // The slash stays on the directory, so "/out.json" gives "/" and not an empty path.
  const std::string directory = slash == std::string::npos ? "." : hostPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  struct stat st {};
  if (name.empty() || ::stat(directory.c_str(), &st) != 0) return;
  futures_.push_back({st.st_dev, st.st_ino, name, hostPath, what, false});
}

void ProtectedFiles::AddWhenChecked(std::function<std::string()> find, const std::string& what) {
  later_.push_back({std::move(find), what});
}

void ProtectedFiles::AddLater() {
  // Moved out first, so each lookup runs only once, even when it finds nothing.
  std::vector<Later> later = std::move(later_);
  later_.clear();
  for (const Later& l : later) Add(l.find(), l.what);
}

bool ProtectedFiles::RefusesNew(int directoryFd, const std::string& name) {
  struct stat st {};
  if (futures_.empty() || ::fstat(directoryFd, &st) != 0) return false;
  for (Future& f : futures_) {
    if (f.device != st.st_dev || f.inode != st.st_ino || f.name != name) continue;
    if (!f.told && notice_) notice_(f.hostPath, f.what);
    f.told = true;
    return true;
  }
  return false;
}

bool ProtectedFiles::Refuses(const struct stat& st) {
  AddLater();
  for (Entry& e : entries_) {
    if (e.device != st.st_dev || e.inode != st.st_ino) continue;
    // The flag is set even while no notice is installed, so a notice set later does not hear of
    // this file.
    if (!e.told && notice_) notice_(e.hostPath, e.what);
    e.told = true;
    return true;
  }
  return false;
}

std::string ProtectedFiles::What(const struct stat& st) {
  AddLater();
  for (const Entry& e : entries_)
    if (e.device == st.st_dev && e.inode == st.st_ino) return e.what;
  return std::string();
}

}  // namespace pc
