/*
 * Builds the catalog's view of a shared folder. list_folder walks the folder once and keeps the
 * entries facts_inside gives facts for. hash_file streams one file opened with open_inside through
 * MD5, then opens it again to see that it did not change.
 */
#include "share/folder_files.h"

#include "base/md5.h"

#include <algorithm>
#include <system_error>

#include <unistd.h>

namespace quillmoor::share {

std::vector<ShareEntry> list_folder(const std::filesystem::path& folder,
                                    const std::filesystem::path& real) {
    std::vector<ShareEntry> listed;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        // Names starting with a dot are skipped before the file itself is looked at.
        if (item.path().filename().native().starts_with('.')) {
            continue;
        }
        const auto facts = facts_inside(real, item.path());
        if (!facts) {
            continue;
        }
        ShareEntry entry;
        entry.name = item.path().filename().string();
        entry.path = item.path();
        entry.size = facts->size;
        entry.mtime_ns = facts->mtime_ns;
        listed.push_back(std::move(entry));
    }
    // Sorted by the byte order of the name, so "B" comes before "a".
    std::sort(listed.begin(), listed.end(),
              [](const ShareEntry& a, const ShareEntry& b) { return a.name < b.name; });
    return listed;
}

std::optional<std::string> hash_file(const std::filesystem::path& real,
                                     const std::filesystem::path& path, FileFacts& facts,
                                     const std::atomic<bool>& stop) {
    FileDescriptor fd = open_inside(real, path, facts);
    if (!fd) {
        return std::nullopt;
    }
    Md5 md5;
    // Reads in pieces of 256 KiB (1 << 18 bytes).
    std::vector<char> piece(1 << 18);
    // stop is checked before every read, so a cancel waits for at most one piece.
    while (!stop) {
        const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        md5.update(piece.data(), std::size_t(n));
    }
    if (stop) {
        return std::nullopt;
    }
    // A second open compares size and mtime with the first. A file written during the read gives
    // nullopt rather than a hash of mixed contents.
    FileFacts after;
    FileDescriptor again = open_inside(real, path, after);
    if (!again || after.size != facts.size || after.mtime_ns != facts.mtime_ns) {
        return std::nullopt;
    }
    std::string hex = md5.hex();
    if (hex.empty()) {
        return std::nullopt;
    }
    return hex;
}

} // namespace quillmoor::share
