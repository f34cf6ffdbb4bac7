#include "share/share_catalog.h"

#include "share/folder_files.h"
#include "share/inside_folder.h"
#include "share/link_book.h"
#include "share/md5_cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace quillmoor::share {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

struct ShareCatalog::State {
    std::filesystem::path folder;
    std::filesystem::path real;
    CatalogOptions options;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, ShareEntry, std::less<>> entries; // by code
    std::deque<std::string> queue;                          // codes waiting for their MD5
    Md5Cache cache;
    bool cache_dirty = false;
    LinkBook links;
    std::atomic<bool> stopping{false};
    FileDescriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)}; // tells the lister to stop
    FileDescriptor notes;                                          // inotify, watching the folder
    bool watched = false;

    // Watches the folder before its first listing, so that no change after it goes unseen.
    void watch_folder() {
        notes.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        watched = notes && ::inotify_add_watch(notes.get(), folder.c_str(),
                                               IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                   IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                                   IN_MOVE_SELF) >= 0;
    }
    Clock::time_point last_scan{};
    bool opened = false; // the first listing is done: new files are told of
    std::mutex scanning; // one listing at a time
    std::thread hasher;
    std::thread lister;

    // Merges a listing: new entries get their codes and take a cached MD5 or wait for one.
    // Runs under `scanning`; the codes are given before the entries' lock is taken (only a
    // listing touches the link book), so that serving waits for the merge alone.
    void merge(std::vector<ShareEntry> listed) {
        std::vector<ShareEntry> arrived; // to tell of, once kept
        if (options.name_codes) {
            for (ShareEntry& entry : listed) {
                entry.code = name_code(entry.name);
            }
        } else {
            // Links are kept by the file's path, so that sharing another folder with the same
            // state folder leaves this one's links alone.
            links.refresh();
            std::set<std::string> keys;
            for (const ShareEntry& entry : listed) {
                keys.insert(link_key(entry.name));
                links.record_for(link_key(entry.name), entry.name);
            }
            if (!options.links_unchanged) {
                links.keep_only(keys, real.string());
            }
            if (!links.save()) {
                std::fprintf(stderr,
                             "quillmoor-share: cannot write %s; new links last for this run\n",
                             links.file().c_str());
            }
            for (ShareEntry& entry : listed) {
                const LinkRecord record = links.find(link_key(entry.name)).value_or(LinkRecord{});
                entry.code = record.code;
                entry.pass = options.pass_code.empty() ? record.pass : options.pass_code;
            }
        }
        // Name codes: the first of two names with one code wins.
        std::unordered_set<std::string> seen;
        std::vector<ShareEntry> kept;
        kept.reserve(listed.size());
        for (ShareEntry& entry : listed) {
            if (seen.insert(entry.code).second) {
                kept.push_back(std::move(entry));
            }
        }
        // The entries' lock is taken for a few hundred files at a time, so that serving, which
        // needs it for every answer, never waits long for a large folder.
        constexpr std::size_t piece = 256;
        for (std::size_t first = 0; first < kept.size(); first += piece) {
            std::lock_guard lock(mutex);
            for (std::size_t i = first; i < std::min(kept.size(), first + piece); ++i) {
                ShareEntry& entry = kept[i];
                const auto it = entries.find(entry.code);
                // (native strings: comparing paths component by component costs far more)
                if (it != entries.end() && it->second.path.native() == entry.path.native()) {
                    it->second.pass = entry.pass; // a new pass code from --new-pass-code
                    note_facts(it->second, entry.size, entry.mtime_ns);
                    continue;
                }
                if (const auto md5 = cache.find(entry.path.string(), entry.size, entry.mtime_ns)) {
                    entry.md5 = *md5;
                } else {
                    queue.push_back(entry.code);
                }
                if (opened && options.on_new_file) {
                    arrived.push_back(entry);
                }
                entries[entry.code] = std::move(entry);
            }
            changed.notify_all();
        }
        // Gone files leave, likewise a piece at a time, going on after the last code looked at.
        std::optional<std::string> next;
        while (true) {
            std::lock_guard lock(mutex);
            auto it = next ? entries.lower_bound(*next) : entries.begin();
            for (std::size_t n = 0; it != entries.end() && n < piece; ++n) {
                if (seen.count(it->first) == 0) {
                    forget(it->second.path);
                    it = entries.erase(it);
                } else {
                    ++it;
                }
            }
            if (it != entries.end()) {
                next = it->first;
                continue;
            }
            last_scan = Clock::now();
            changed.notify_all();
            break;
        }
        for (const ShareEntry& entry : arrived) {
            options.on_new_file(entry);
        }
    }

    // Lists the folder again after inotify tells of a change in it, at most once per rescan
    // interval; without inotify, once per interval (five seconds at least) whatever happens.
    void list_loop() {
        constexpr auto tick = std::chrono::milliseconds(250);
        const auto interval = watched ? options.rescan_interval
                                      : std::max<std::chrono::milliseconds>(
                                            options.rescan_interval, std::chrono::seconds(5));
        bool changed_since = !watched;
        while (!stopping) {
            if (watched) {
                pollfd wait_for[2] = {{notes.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
                if (::poll(wait_for, 2, int(tick.count())) > 0 && wait_for[0].revents != 0) {
                    alignas(inotify_event) char drained[4096];
                    while (::read(notes.get(), drained, sizeof drained) > 0) {
                    }
                    changed_since = true;
                }
            } else {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, tick, [this] { return stopping.load(); });
                changed_since = true;
            }
            Clock::time_point last;
            {
                std::lock_guard lock(mutex);
                last = last_scan;
            }
            if (!options.name_codes && !stopping && !real.empty() && links_stale()) {
                rescan(); // at once: a new pass code takes effect within a tick
                continue;
            }
            if (changed_since && !stopping && !real.empty() && Clock::now() - last >= interval) {
                changed_since = false;
                rescan();
            }
        }
    }

    // A file gone from the folder leaves the cache file too, so that it does not grow.
    void forget(const std::filesystem::path& path) {
        cache.forget(path.string());
        cache_dirty = true;
    }

    // A file seen with these facts; a change drops its MD5 until it is hashed again.
    void note_facts(ShareEntry& entry, std::uint64_t size, std::int64_t mtime_ns) {
        if (entry.size == size && entry.mtime_ns == mtime_ns) {
            return;
        }
        entry.size = size;
        entry.mtime_ns = mtime_ns;
        entry.md5.clear();
        if (std::find(queue.begin(), queue.end(), entry.code) == queue.end()) {
            queue.push_back(entry.code);
        }
        changed.notify_all();
    }

    void rescan() {
        std::lock_guard one(scanning);
        merge(list_folder(folder, real));
    }

    // The link book's key of a file in the folder: its path there.
    std::string link_key(const std::string& name) const { return real.string() + "/" + name; }

    // Whether another process wrote the link book since this one last did (--new-pass-code).
    bool links_stale() {
        std::lock_guard one(scanning);
        return links.stale();
    }

    void hash_loop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (queue.empty()) {
                if (cache_dirty) {
                    cache_dirty = false;
                    const Md5Cache copy = cache;
                    lock.unlock();
                    if (!copy.save()) {
                        std::fprintf(stderr, "quillmoor-share: cannot write %s\n",
                                     copy.file().c_str());
                    }
                    lock.lock();
                    continue;
                }
                changed.wait(lock);
                continue;
            }
            const std::string code = queue.front();
            queue.pop_front();
            const auto it = entries.find(code);
            if (it == entries.end() || !it->second.md5.empty()) {
                continue;
            }
            const std::filesystem::path path = it->second.path;
            lock.unlock();
            FileFacts facts;
            const auto md5 = hash_file(real, path, facts, stopping);
            lock.lock();
            const auto now = entries.find(code);
            if (now == entries.end() || now->second.path != path) {
                continue;
            }
            if (!md5) {
                // A file that cannot be opened is dropped (a later listing may offer it again);
                // one that changed while it was read is hashed again.
                FileFacts ignored;
                if (open_inside(real, path, ignored)) {
                    queue.push_back(code);
                } else {
                    entries.erase(now);
                }
                continue;
            }
            ShareEntry& entry = now->second;
            if (entry.size != facts.size || entry.mtime_ns != facts.mtime_ns) {
                entry.size = facts.size;
                entry.mtime_ns = facts.mtime_ns;
            }
            entry.md5 = *md5;
            cache.put(path.string(), facts.size, facts.mtime_ns, *md5);
            cache_dirty = true;
            changed.notify_all();
        }
    }
};

ShareCatalog::ShareCatalog(std::unique_ptr<State> state) : state_(std::move(state)) {}
ShareCatalog::ShareCatalog(ShareCatalog&&) noexcept = default;
ShareCatalog& ShareCatalog::operator=(ShareCatalog&&) noexcept = default;

ShareCatalog::~ShareCatalog() {
    if (!state_) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (state_->wake) {
        const std::uint64_t one = 1;
        (void)!::write(state_->wake.get(), &one, sizeof one);
    }
    if (state_->hasher.joinable()) {
        state_->hasher.join();
    }
    if (state_->lister.joinable()) {
        state_->lister.join();
    }
    // MD5s computed since the last write are kept.
    std::lock_guard lock(state_->mutex);
    if (state_->cache_dirty) {
        state_->cache.save();
    }
}

ShareCatalog ShareCatalog::open(const std::filesystem::path& folder, CatalogOptions options) {
    auto state = std::make_unique<State>();
    std::error_code error;
    state->folder = std::filesystem::absolute(folder, error); // the cache knows files by path
    state->real = share::real_folder(folder);
    state->options = options;
    state->cache = Md5Cache(options.cache_file);
    state->cache.load();
    state->links = LinkBook(options.name_codes ? std::filesystem::path() : options.links_file,
                            options.pass_length);
    state->links.load();
    if (!state->real.empty()) {
        state->watch_folder();
        state->rescan();
    }
    state->opened = true;
    State* raw = state.get();
    state->hasher = std::thread([raw] { raw->hash_loop(); });
    state->lister = std::thread([raw] { raw->list_loop(); });
    return ShareCatalog(std::move(state));
}

ShareCatalog ShareCatalog::scan(const std::filesystem::path& folder) {
    ShareCatalog catalog = open(folder);
    catalog.wait_until_hashed(std::chrono::minutes(1));
    return catalog;
}

std::optional<ShareEntry> ShareCatalog::find(std::string_view code) const {
    std::lock_guard lock(state_->mutex);
    const auto it = state_->entries.find(code);
    if (it == state_->entries.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::map<std::string, ShareEntry, std::less<>> ShareCatalog::entries() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries;
}

ShareCatalog::Lookup ShareCatalog::lookup(std::string_view code, ShareEntry& entry) const {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    auto it = s.entries.find(code);
    if (it == s.entries.end()) {
        return Lookup::unknown;
    }
    const std::filesystem::path path = it->second.path;
    lock.unlock();
    const auto facts = facts_inside(s.real, path);
    lock.lock();
    it = s.entries.find(code);
    if (it == s.entries.end() || it->second.path != path) {
        return Lookup::unknown;
    }
    if (!facts) {
        s.forget(path);
        s.entries.erase(it);
        return Lookup::unknown;
    }
    s.note_facts(it->second, facts->size, facts->mtime_ns);
    entry = it->second;
    if (entry.md5.empty()) {
        if (std::find(s.queue.begin(), s.queue.end(), entry.code) == s.queue.end()) {
            s.queue.push_back(entry.code);
            s.changed.notify_all();
        }
        return Lookup::hashing;
    }
    return Lookup::ready;
}

void ShareCatalog::rescan() const {
    if (!state_->real.empty()) {
        state_->rescan();
    }
}

bool ShareCatalog::wait_until_hashed(std::chrono::milliseconds limit) const {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, limit, [&s] {
        return std::all_of(s.entries.begin(), s.entries.end(),
                           [](const auto& item) { return !item.second.md5.empty(); });
    });
}

std::optional<std::string> ShareCatalog::link_of(std::string_view name) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& [code, entry] : state_->entries) {
        if (entry.name == name) {
            return std::string(share_link_prefix) + code +
                   (entry.pass.empty() ? "" : "?pwd=" + entry.pass);
        }
    }
    return std::nullopt;
}

std::optional<ShareEntry> ShareCatalog::renew_pass(std::string_view name) const {
    State& s = *state_;
    if (s.options.name_codes || !s.options.pass_code.empty() || s.real.empty()) {
        return std::nullopt;
    }
    std::lock_guard one(s.scanning);
    s.links.refresh();
    const std::string key = s.link_key(std::string(name));
    const auto record = s.links.renew_pass(key);
    if (!record || !s.links.save()) {
        return std::nullopt;
    }
    std::lock_guard lock(s.mutex);
    const auto it = s.entries.find(record->code);
    if (it == s.entries.end()) {
        return std::nullopt;
    }
    it->second.pass = record->pass;
    return it->second;
}

const std::filesystem::path& ShareCatalog::real_folder() const {
    return state_->real;
}

} // namespace quillmoor::share
