// The files that quillmoor-share offers: one share per regular file directly in its folder
// (or a symbolic link there to a file inside the folder). The folder is listed at once; the
// MD5s are computed on a thread of the catalog's own and kept in an Md5Cache.
#pragma once

#include "share/share_link.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::share {

struct ShareEntry {
    std::string code; // eight characters, the last part of the share link
    std::string name; // the file's name as the file system gives it (UTF-8)
    std::filesystem::path path;
    std::uint64_t size = 0;    // when the file was last looked at
    std::int64_t mtime_ns = 0; // likewise
    std::string md5;           // lower-case hex of that content; empty while not known
};

struct CatalogOptions {
    std::filesystem::path cache_file; // empty: MD5s are kept in memory only
    // An unknown link makes the catalog list the folder again, at most this often.
    std::chrono::milliseconds rescan_interval{1000};
};

class ShareCatalog {
public:
    // Lists the folder and starts hashing in the background. An unreadable folder gives an
    // empty catalog.
    static ShareCatalog open(const std::filesystem::path& folder, CatalogOptions options = {});
    // open() that returns once every file's MD5 is known (or after a minute at most).
    static ShareCatalog scan(const std::filesystem::path& folder);

    ShareCatalog(ShareCatalog&&) noexcept;
    ShareCatalog& operator=(ShareCatalog&&) noexcept;
    ~ShareCatalog();

    // The entry as last seen (its MD5 may not be known yet).
    std::optional<ShareEntry> find(std::string_view code) const;
    // Every entry, by code.
    std::map<std::string, ShareEntry, std::less<>> entries() const;

    enum class Lookup { unknown, hashing, ready };
    // What a resolve of code finds: an unknown code lists the folder again (no more often than
    // the rescan interval); a known file is looked at again, and when its size or time changed
    // it is hashed anew before its MD5 is given out. entry is filled for hashing and ready.
    Lookup lookup(std::string_view code, ShareEntry& entry) const;

    // Lists the folder again: new files are offered, changed ones hashed again, gone ones
    // dropped.
    void rescan() const;
    // True once no file waits for its MD5; false when limit passed first.
    bool wait_until_hashed(std::chrono::milliseconds limit) const;

    // The folder's real path, against which every served file is checked.
    const std::filesystem::path& real_folder() const;

private:
    struct State;
    explicit ShareCatalog(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace quillmoor::share
