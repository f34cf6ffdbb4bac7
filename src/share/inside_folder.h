// Files that lie inside the shared folder, also when reached through a symbolic link: a link
// that leads outside the folder is never listed nor opened.
#pragma once

#include "base/file_descriptor.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quillmoor::share {

struct FileFacts {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0; // modification time, nanoseconds since 1970
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
};

// The folder's real path (symbolic links resolved); empty when it does not exist.
std::filesystem::path real_folder(const std::filesystem::path& folder);

// The facts of path when its real path is a regular file inside real_folder; else nullopt.
std::optional<FileFacts> facts_inside(const std::filesystem::path& real_folder,
                                      const std::filesystem::path& path);

// Opens path for reading when the file actually opened is a regular file inside real_folder
// (checked on the open descriptor, so a link swapped between check and open cannot lead out).
// facts receives the opened file's facts. checked: the facts of a file this check has passed
// before; when the one opened is that same file (device and inode), it is not checked again.
FileDescriptor open_inside(const std::filesystem::path& real_folder,
                           const std::filesystem::path& path, FileFacts& facts,
                           const FileFacts* checked = nullptr);

} // namespace quillmoor::share
