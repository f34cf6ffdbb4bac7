// The files that quillmoor-share offers: one share per regular file directly in its folder
// (or a symbolic link there to a file inside the folder), each under a random code and pass
// code kept in a LinkBook by the file's path; another process's change to the book (a new
// pass code) is taken in within a quarter of a second. The folder is listed at once, and again on a
// thread of the catalog's own when inotify tells of a change in it (without inotify: every few
// seconds), never because of a request; the MD5s are computed on another thread and kept in an
// Md5Cache.
#pragma once

#include "share/share_link.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmoor::share {

struct ShareEntry {
    std::string code; // random, the last part of the share link
    std::string pass; // the pass code a resolve must give (empty in the demo mode: none)
    std::string name; // the file's name as the file system gives it (UTF-8)
    std::filesystem::path path;
    std::uint64_t size = 0;    // when the file was last looked at
    std::int64_t mtime_ns = 0; // likewise
    std::string md5;           // lower-case hex of that content; empty while not known
};

struct CatalogOptions {
    std::filesystem::path cache_file; // empty: MD5s are kept in memory only
    std::filesystem::path links_file; // empty: codes are made anew for every run
    std::string pass_code;            // one pass code for every file; empty: one per file
    // Demo mode: codes follow from names and no pass code is asked (nothing is kept).
    bool name_codes = false;
    // Links are only added, never dropped, when a file is gone (--links: prints, changes no
    // link).
    bool links_unchanged = false;
    // Length of the pass codes made for new files (4 to 16).
    std::size_t pass_length = 4;
    // After a change in the folder, it is listed again at most this often; without inotify,
    // every this often (at least every five seconds).
    std::chrono::milliseconds rescan_interval{1000};
    // Called on the listing thread for each file that a later listing finds new (not for those
    // of the first listing), after its link is kept.
    std::function<void(const ShareEntry&)> on_new_file;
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
    // What a resolve of code finds, without listing the folder: a known file is looked at
    // again, and when its size or time changed it is hashed anew before its MD5 is given out.
    // entry is filled for hashing and ready.
    Lookup lookup(std::string_view code, ShareEntry& entry) const;

    // Lists the folder again, on the calling thread: new files are offered, changed ones
    // hashed again, gone ones dropped.
    void rescan() const;
    // The share link of the file called name, with its pass code ("…/s/CODE?pwd=PASS").
    std::optional<std::string> link_of(std::string_view name) const;
    // Gives the file called name a new pass code (its share code stays), kept in the link
    // book at once: the file's entry with it, or nullopt when there is no such file, the links
    // are not kept per file (one --pass-code, name codes) or the book cannot be written.
    std::optional<ShareEntry> renew_pass(std::string_view name) const;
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
