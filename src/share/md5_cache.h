// The MD5s that quillmoor-share has computed, kept in a small file by path, size and
// modification time, so that a restart does not hash the same files again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quillmoor::share {

// The cache file's default place: $XDG_CACHE_HOME/quillmoor-share/md5-cache, or
// ~/.cache/quillmoor-share/md5-cache; empty when neither variable is set.
std::filesystem::path default_cache_file();

class Md5Cache {
public:
    // An empty file path keeps the cache in memory only.
    explicit Md5Cache(std::filesystem::path file = {});

    // Reads the file; a missing file or a malformed line is no error (the line is skipped).
    void load();
    // Writes the file anew (through a temporary file and a rename); false when it cannot.
    bool save() const;

    std::optional<std::string> find(const std::string& path, std::uint64_t size,
                                    std::int64_t mtime_ns) const;
    void put(const std::string& path, std::uint64_t size, std::int64_t mtime_ns,
             const std::string& md5);
    void forget(const std::string& path);
    const std::filesystem::path& file() const { return file_; }

private:
    struct Known {
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::string md5;
    };
    std::filesystem::path file_;
    std::map<std::string, Known> known_; // by path
};

} // namespace quillmoor::share
