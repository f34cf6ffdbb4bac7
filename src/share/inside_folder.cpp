/*
 * Decides whether a path leads to a regular file inside a folder whose real path the caller got
 * from real_folder. facts_inside resolves the path with realpath and compares it by prefix.
 * open_inside opens the file first and then checks the descriptor's own target, read through
 * /proc/self/fd, so the file actually read is the one checked. Both report size, modification
 * time, inode and device through facts_of.
 */
#include "share/inside_folder.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::share {

namespace {

// Empty when realpath fails, as for a missing file or a dangling link; an empty path is never
// under any folder.
std::string real_path(const char* path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool is_under(const std::filesystem::path& real_folder, const std::string& real) {
    const std::string& folder = real_folder.native();
    // Example with folder /srv/share: /srv/share/a passes, /srv/shared fails on the character
    // after the prefix, and /srv/share itself fails for not being longer. A folder of / ends in a
    // slash, so every longer path is under it.
    if (folder.empty() || real.size() <= folder.size() || real.compare(0, folder.size(), folder)) {
        return false;
    }
    return folder.back() == '/' || real[folder.size()] == '/';
}

FileFacts facts_of(const struct stat& st) {
    FileFacts facts;
    facts.size = std::uint64_t(st.st_size);
    facts.mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    facts.inode = std::uint64_t(st.st_ino);
    facts.device = std::uint64_t(st.st_dev);
    return facts;
}

} // namespace

std::filesystem::path real_folder(const std::filesystem::path& folder) {
    return real_path(folder.c_str());
}

std::optional<FileFacts> facts_inside(const std::filesystem::path& real_folder,
                                      const std::filesystem::path& path) {
    const std::string real = real_path(path.c_str());
    struct stat st {};
    if (!is_under(real_folder, real) || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return facts_of(st);
}

FileDescriptor open_inside(const std::filesystem::path& real_folder,
                           const std::filesystem::path& path, FileFacts& facts,
                           const FileFacts* checked) {
    // O_NONBLOCK: a FIFO put in place of the file must not stall the opening thread. It stays
    // set: reads of a regular file ignore it.
    FileDescriptor fd =
        FileDescriptor::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return {};
    }
    const FileFacts opened = facts_of(st);
    const bool known =
        checked != nullptr && checked->inode == opened.inode && checked->device == opened.device;
    if (!known) {
        char link[40];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
        char target[PATH_MAX + 1];
        // readlink does not end the text with a NUL, so only its n bytes are used.
        const ssize_t n = ::readlink(link, target, PATH_MAX);
        if (n <= 0 || !is_under(real_folder, std::string(target, std::size_t(n)))) {
            return {};
        }
    }
    facts = opened;
    return fd;
}

} // namespace quillmoor::share
