/*
 * Keeps MD5s by path in memory and persists them to one text file. load fills known_ from the
 * file, and find, put and forget work on the map. save then rewrites the whole file through a
 * temporary file and a rename. An entry counts only while the file's size and nanosecond mtime
 * still match. With an empty path, load and save do nothing.
 */
#include "share/md5_cache.h"

#include "base/md5.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::share {

namespace {

// A cache file larger than this is not read: it is not ours, or something went wrong.
constexpr std::uintmax_t most_cache_bytes = 64u << 20;

} // namespace

// Only absolute values are used: a relative XDG_CACHE_HOME falls back to HOME, and a relative or
// missing HOME gives an empty path.
std::filesystem::path default_cache_file() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path base;
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home != '/') {
            return {};
        }
        base = std::filesystem::path(home) / ".cache";
    }
    return base / "quillmoor-share" / "md5-cache";
}

Md5Cache::Md5Cache(std::filesystem::path file) : file_(std::move(file)) {}

void Md5Cache::load() {
    if (file_.empty()) {
        return;
    }
    // An existing regular file with any group or other permission bits is tightened to 0600 before
    // it is read.
    struct stat facts {};
    if (::stat(file_.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
        (facts.st_mode & 077) != 0) {
        ::chmod(file_.c_str(), 0600); // written before it was kept private
    }
    std::error_code error;
    const auto bytes = std::filesystem::file_size(file_, error);
    // If the size cannot be read or exceeds 64 MiB, the cache starts empty.
    if (error || bytes > most_cache_bytes) {
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    // One line per file: MD5, size, modification time in nanoseconds, then the path.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string md5;
        Known known;
        // A line needs the MD5, size and mtime, then exactly one space. The rest of the line is
        // the path, spaces included: "HEX 5 123 /srv/a b.txt" gives the path "/srv/a b.txt".
        if (!(fields >> md5 >> known.size >> known.mtime_ns) || !is_md5_hex(md5) ||
            fields.get() != ' ') {
            continue;
        }
        std::string path;
        std::getline(fields, path);
        if (path.empty() || path.front() != '/') {
            continue;
        }
        known.md5 = md5;
        // If a path appears on more than one line, the last line wins.
        known_[path] = std::move(known);
    }
}

bool Md5Cache::save() const {
    if (file_.empty()) {
        return true;
    }
    // It lists every shared path: the owner's alone, like the folder made for it.
    std::error_code error;
    if (!std::filesystem::exists(file_.parent_path(), error)) {
        std::filesystem::create_directories(file_.parent_path(), error);
        ::chmod(file_.parent_path().c_str(), 0700);
    }
    // The process id in the name keeps two processes writing the same cache from sharing one
    // temporary file.
    std::filesystem::path temporary = file_;
    temporary += "." + std::to_string(::getpid()) + ".tmp";
    {
        // Created with mode 0600 before the ofstream opens it. fchmod also narrows a leftover
        // file, whose mode O_TRUNC keeps.
        const int made = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (made < 0) {
            return false;
        }
        ::fchmod(made, 0600);
        ::close(made);
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const auto& [path, known] : known_) {
            // A path containing a newline cannot fit the line format, so it is left out of the
            // file.
            if (path.find('\n') == std::string::npos) {
                out << known.md5 << ' ' << known.size << ' ' << known.mtime_ns << ' ' << path
                    << '\n';
            }
        }
        out.flush();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    // rename replaces the file in one step, so a reader sees either the old list or the new one
    // whole.
    std::filesystem::rename(temporary, file_, error);
    if (!error) {
        return true;
    }
    std::filesystem::remove(temporary, error);
    return false;
}

std::optional<std::string> Md5Cache::find(const std::string& path, std::uint64_t size,
                                          std::int64_t mtime_ns) const {
    const auto it = known_.find(path);
    // A size or mtime that differs from the stored one makes the entry count as missing.
    if (it == known_.end() || it->second.size != size || it->second.mtime_ns != mtime_ns) {
        return std::nullopt;
    }
    return it->second.md5;
}

void Md5Cache::put(const std::string& path, std::uint64_t size, std::int64_t mtime_ns,
                   const std::string& md5) {
    known_[path] = Known{size, mtime_ns, md5};
}

void Md5Cache::forget(const std::string& path) {
    known_.erase(path);
}

} // namespace quillmoor::share
