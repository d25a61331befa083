// Host files replaced as a whole: a new file beside the old one, synced and
// renamed over it, so that the name always holds either the old contents
// or the new ones, never a part of them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/host/files/fd.h"

namespace pc {

// One step of a symbolic link: path becomes what the link at path names
// (joined to the link's directory when relative). False when path is no
// link.
bool FollowOneLink(std::string& path);

// The file a path names once its symbolic links are followed (the last one
// may name a file that does not exist yet). The path itself when it is no
// link, or when the links loop.
std::string FollowLinks(const std::string& path);

// The directory part of a path ("." for a bare name).
std::string DirectoryOf(const std::string& path);

// Replaces the file at path (no link: see FollowLinks) by data: a new file
// in the same directory with the given permission bits (a new file's usual
// ones when mode is -1), synced, renamed over path, the directory synced,
// with the terminating signals held off until it is done. False with a
// reason; nothing is left beside path then.
bool ReplaceFileWhole(const std::string& path, const std::string& data, int mode,
                      std::string& error);
// The same with the contents that write puts through the new file's
// descriptor (false when it could not, errno saying why).
bool ReplaceFileWhole(const std::string& path, const std::function<bool(int fd)>& write, int mode,
                      std::string& error);

// A new file in directory that no name reaches, open for reading and
// writing, with a new file's usual permissions: it goes when it is closed,
// however the process ends. None (not ok) with a reason.
Fd CreateNamelessFile(const std::string& directory, std::string& error);

}  // namespace pc
