/*
 * Keeps, in a text file, one record per key: a 16-character code unique among the records and a
 * lower-case pass. Changes made in memory are noted per key in changed_, and in made_ for records
 * created fresh here. refresh merges another process's new version of the file under these
 * changes; save writes them over the file's current contents under a lock beside it and then
 * forgets them. identity_of tells whether the file was replaced since this process last read or
 * wrote it.
 */
#include "share/link_book.h"

#include "base/file_descriptor.h"
#include "text/percent.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::share {

namespace {

// Digits, then lower-case, then upper-case letters: the first 36 serve lower-case codes, all 62
// the others.
constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Bytes of at most 0x20 (blanks, line ends), "%" and DEL as %XX, so that any name fits on one
// line of the file.
std::string escaped(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == '%' || b == 0x7F) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Reverses escaped; a % without two hex digits after it makes the whole text invalid, as with %4
// at the end or %zz.
std::optional<std::string> unescaped(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size() || hex_digit_value(s[i + 1]) < 0 || hex_digit_value(s[i + 2]) < 0) {
            return std::nullopt;
        }
        out += char(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
        i += 2;
    }
    return out;
}

void random_bytes(unsigned char* out, std::size_t n) {
    if (RAND_bytes(out, int(n)) != 1) {
        // No secure randomness, no secret links.
        std::fputs("quillmoor-share: no random bytes from OpenSSL\n", stderr);
        std::abort();
    }
}

// Writes text to path through a temporary file and a rename, readable by the owner only.
bool write_private(const std::filesystem::path& path, const std::string& text) {
    // A failure to create the folders is left to the open of the temporary file, which then fails.
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    ::chmod(path.parent_path().c_str(), 0700);
    const std::string temp = path.string() + ".new";
    FileDescriptor file =
        FileDescriptor::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!file) {
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            file.reset();
            ::unlink(temp.c_str());
            return false;
        }
        done += std::size_t(n);
    }
    // The data reaches the disk before the rename, so the path names either the old complete file
    // or the new one, and each save gives it a new inode that identity_of notices.
    const bool synced = ::fsync(file.get()) == 0;
    file.reset();
    if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string random_code(std::size_t length, bool lower_case) {
    const std::size_t choices = lower_case ? 36 : 62;
    // The largest multiple of choices below 256: bytes from there on are drawn again.
    const unsigned limit = unsigned(256 / choices * choices);
    std::string code;
    unsigned char pool[64];
    while (code.size() < length) {
        random_bytes(pool, sizeof pool);
        for (const unsigned char b : pool) {
            // With 62 choices the limit is 248, so bytes 248 to 255 are skipped and each character
            // stays equally likely; byte 100 gives 100 % 62 = 38, the letter C. With 36 choices
            // the limit is 252 and byte 100 gives 28, the letter s.
            if (b < limit && code.size() < length) {
                code += alphabet[b % choices];
            }
        }
    }
    return code;
}

LinkBook::LinkBook(std::filesystem::path file, std::size_t pass_length)
    : file_(std::move(file)),
      pass_length_(std::clamp(pass_length, shortest_pass_code, longest_pass_code)) {}

namespace {

// What tells one version of the file from another: it is only ever replaced by a rename.
std::string identity_of(const std::filesystem::path& file) {
    struct stat facts {};
    if (::stat(file.c_str(), &facts) != 0) {
        return "none";
    }
    // Inode, size and modification time together: a replacement by rename brings a new inode, and
    // an absent file reads as none.
    return std::to_string(facts.st_ino) + ":" + std::to_string(facts.st_size) + ":" +
           std::to_string(facts.st_mtim.tv_sec) + "." + std::to_string(facts.st_mtim.tv_nsec);
}

// An exclusive lock beside the file, held while it lives: one read-and-write at a time among
// the processes that share the state folder.
FileDescriptor lock_beside(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    const std::string name = file.string() + ".lock";
    FileDescriptor lock =
        FileDescriptor::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock) {
        // The lock lasts until the returned descriptor closes; a call interrupted by a signal is
        // retried.
        while (::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    return lock;
}

} // namespace

LinkBook::Records LinkBook::read_file() {
    Records records;
    std::set<std::string> codes;
    std::ifstream in(file_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // CODE PASS KEY
        std::istringstream fields(line);
        std::string code;
        std::string pass;
        std::string key;
        // Lines with fewer than three fields are skipped; anything after the third field is
        // ignored.
        if (!(fields >> code >> pass >> key)) {
            continue;
        }
        const auto plain = unescaped(key);
        // Bad lines are dropped instead of failing the read: an empty or badly escaped key, a code
        // under 16 characters, an empty pass, or a code or key already seen on an earlier line, so
        // the first line wins.
        if (!plain || plain->empty() || code.size() < 16 || pass.empty() ||
            codes.count(code) != 0 || records.count(*plain) != 0) {
            continue;
        }
        codes.insert(code);
        records[*plain] = LinkRecord{code, pass};
    }
    return records;
}

void LinkBook::replace_all(Records records) {
    by_key_ = std::move(records);
    codes_.clear();
    for (const auto& [key, record] : by_key_) {
        codes_.insert(record.code);
    }
}

void LinkBook::changed(const std::string& key) {
    changed_.insert(key);
}

void LinkBook::load() {
    if (file_.empty()) {
        return;
    }
    // The identity is taken before the read, so a replacement landing during the read still
    // differs from seen_ and shows as stale.
    seen_ = identity_of(file_);
    replace_all(read_file());
    changed_.clear();
    made_.clear();
}

bool LinkBook::stale() const {
    return !file_.empty() && identity_of(file_) != seen_;
}

bool LinkBook::refresh() {
    if (file_.empty() || identity_of(file_) == seen_) {
        return false;
    }
    seen_ = identity_of(file_);
    Records records = read_file();
    // Local changes win over the new file, except a record this process made for a key the file
    // now also has: the file's record is taken, as save would do.
    for (const std::string& key : changed_) {
        const auto mine = by_key_.find(key);
        if (mine == by_key_.end()) {
            records.erase(key);
        } else if (made_.count(key) == 0 || records.count(key) == 0) {
            records[key] = mine->second;
        }
    }
    replace_all(std::move(records));
    return true;
}

bool LinkBook::save() {
    if (file_.empty() || changed_.empty()) {
        return true;
    }
    const FileDescriptor lock = lock_beside(file_);
    // What other processes wrote meanwhile stays; this process's changes go over it.
    Records records = read_file();
    std::set<std::string> taken;
    // Codes of records this process did not change; a changed record that uses one of them is not
    // written.
    for (const auto& [key, record] : records) {
        if (changed_.count(key) == 0) {
            taken.insert(record.code);
        }
    }
    for (const std::string& key : changed_) {
        const auto mine = by_key_.find(key);
        if (mine == by_key_.end()) {
            records.erase(key);
        } else if (made_.count(key) != 0 && records.count(key) != 0) {
            // Another process made this file's link first: that one is kept, by both.
        } else if (taken.count(mine->second.code) == 0) { // (a clash of 95-bit codes: dropped)
            records[key] = mine->second;
        }
    }
    std::string text;
    for (const auto& [key, record] : records) {
        text += record.code + " " + record.pass + " " + escaped(key) + "\n";
    }
    // On failure the changes stay pending for the next save.
    if (!write_private(file_, text)) {
        return false;
    }
    // The file just written counts as seen, so refresh does not read it back.
    seen_ = identity_of(file_);
    replace_all(std::move(records));
    changed_.clear();
    made_.clear();
    return true;
}

const LinkRecord& LinkBook::record_for(const std::string& key, const std::string& legacy_key) {
    const auto it = by_key_.find(key);
    if (it != by_key_.end()) {
        return it->second;
    }
    LinkRecord record;
    // A record under legacy_key moves to key with its code and pass; marking both keys changed
    // makes save drop the old line and write the new one.
    const auto legacy = legacy_key.empty() ? by_key_.end() : by_key_.find(legacy_key);
    if (legacy != by_key_.end()) {
        record = legacy->second;
        by_key_.erase(legacy);
        changed(legacy_key);
    } else {
        // New codes are drawn until none of the known records uses them.
        do {
            record.code = random_code(16);
        } while (codes_.count(record.code) != 0);
        record.pass = random_code(pass_length_, true);
        codes_.insert(record.code);
        made_.insert(key);
    }
    changed(key);
    // The reference stays valid until this key's record is erased or the records are replaced by
    // load, refresh or save.
    return by_key_.emplace(key, std::move(record)).first->second;
}

void LinkBook::keep_only(const std::set<std::string>& kept, const std::string& under) {
    const std::string prefix = under.empty() ? std::string() : under + "/";
    for (auto it = by_key_.begin(); it != by_key_.end();) {
        const std::string& key = it->first;
        // Only keys directly in under are in scope: with under a, the key a/x qualifies but a/x/y
        // and ab do not; with under empty, every key does.
        const bool in_scope = key.starts_with(prefix) &&
                              (prefix.empty() || key.find('/', prefix.size()) == std::string::npos);
        if (in_scope && kept.count(key) == 0) {
            codes_.erase(it->second.code);
            changed(key);
            it = by_key_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<LinkRecord> LinkBook::renew_pass(const std::string& key) {
    const auto it = by_key_.find(key);
    if (it == by_key_.end()) {
        return std::nullopt;
    }
    std::string pass;
    do {
        // The new pass is never shorter than the current one and always differs from it.
        pass = random_code(std::max(pass_length_, it->second.pass.size()), true);
    } while (pass == it->second.pass);
    it->second.pass = pass;
    changed(key);
    return it->second;
}

std::optional<LinkRecord> LinkBook::find(const std::string& key) const {
    const auto it = by_key_.find(key);
    if (it == by_key_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string address_key(const std::filesystem::path& folder) {
    const auto is_key = [](const std::string& s) {
        if (s.size() != 64) {
            return false;
        }
        for (const char c : s) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
                return false;
            }
        }
        return true;
    };
    // With no folder, nothing is read or written and each call makes a new key.
    const std::filesystem::path file = folder.empty() ? folder : folder / "address-key";
    if (!file.empty()) {
        std::ifstream in(file);
        std::string kept;
        // A kept key is used only when it has the form written below: 64 lower-case hex
        // characters, from 32 random bytes.
        if (in >> kept && is_key(kept)) {
            return kept;
        }
    }
    unsigned char bytes[32];
    random_bytes(bytes, sizeof bytes);
    std::string key;
    for (const unsigned char b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        key += pair;
    }
    if (!file.empty() && !write_private(file, key + "\n")) {
        std::fprintf(stderr,
                     "quillmoor-share: cannot write %s; download addresses last for this run\n",
                     file.c_str());
    }
    return key;
}

std::filesystem::path default_state_folder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only absolute paths are used; with neither variable usable the result is empty.
    if (state != nullptr && *state == '/') {
        return std::filesystem::path(state) / "quillmoor-share";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/') {
        return std::filesystem::path(home) / ".local" / "state" / "quillmoor-share";
    }
    return {};
}

} // namespace quillmoor::share
