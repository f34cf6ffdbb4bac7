// The files of a shared folder as the catalog takes them in: the folder's listing (regular
// files directly in it, or symbolic links there to files inside it; hidden ones left out), and
// the MD5 of one file read whole.
#pragma once

#include "share/inside_folder.h"
#include "share/share_catalog.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor::share {

// The folder's shareable files, sorted by name, without their codes. Hidden files (".netrc",
// ".bash_history" when a home folder is shared) are not offered.
std::vector<ShareEntry> list_folder(const std::filesystem::path& folder,
                                    const std::filesystem::path& real);

// The MD5 of the file at path as it is now, with the facts it had while being read; nullopt
// when it cannot be read, changed during the read, or stop was set.
std::optional<std::string> hash_file(const std::filesystem::path& real,
                                     const std::filesystem::path& path, FileFacts& facts,
                                     const std::atomic<bool>& stop);

} // namespace quillmoor::share
