/*
 * Takes a file's identity once, in Add, and answers both lookups by a linear search on device and
 * inode; a file added twice keeps its first description.
 */
#include "platform/host/host_protected_files.h"

namespace pc {

void ProtectedFiles::Add(const std::string& hostPath, const std::string& what) {
  struct stat st {};
  if (hostPath.empty() || ::stat(hostPath.c_str(), &st) != 0) return;
  for (const Entry& e : entries_)
    if (e.device == st.st_dev && e.inode == st.st_ino) return;
  entries_.push_back({st.st_dev, st.st_ino, hostPath, what, false});
}

bool ProtectedFiles::Refuses(const struct stat& st) {
  for (Entry& e : entries_) {
    if (e.device != st.st_dev || e.inode != st.st_ino) continue;
    if (!e.told && notice_) notice_(e.hostPath, e.what);
    // Set even when no notice is installed, so one installed later does not hear of this file.
    e.told = true;
    return true;
  }
  return false;
}

std::string ProtectedFiles::What(const struct stat& st) const {
  for (const Entry& e : entries_)
    if (e.device == st.st_dev && e.inode == st.st_ino) return e.what;
  return std::string();
}

}  // namespace pc
