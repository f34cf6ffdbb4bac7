// The share codes and pass codes that quillmoor-share has handed out, by file (its full path;
// books written before paths were used hold bare names, taken over by the first folder that
// has a file of that name): random, made once per file and kept in a file of the service's
// state folder, so that a link stays valid across restarts and whatever other folder is shared
// with the same state folder. Several processes may share the file (a running service,
// --links, --new-pass-code): each write re-reads it under a lock and changes only the records
// this process changed, and a running service takes in other processes' changes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quillmoor::share {

// length characters of 0-9, a-z, A-Z drawn from OpenSSL's random generator (uniformly: bytes
// that would favour some characters are drawn again); lower_case: of 0-9, a-z only.
std::string random_code(std::size_t length, bool lower_case = false);

struct LinkRecord {
    std::string code; // 16 characters: about 95 bits
    std::string pass; // 4 (or the length asked) characters of 0-9, a-z
};

inline constexpr std::size_t shortest_pass_code = 4;
inline constexpr std::size_t longest_pass_code = 16;

class LinkBook {
public:
    // file empty: the links live in memory only.
    explicit LinkBook(std::filesystem::path file = {},
                      std::size_t pass_length = shortest_pass_code);

    // Reads the file; a missing file is an empty book, a malformed line is skipped.
    void load();
    // Writes what this process changed since its last write (the folder made when missing,
    // owner-only), over what the file holds now. False when it cannot be written.
    bool save();
    // Takes in what other processes wrote since this one last read or wrote the file (records
    // this one changed and has not written yet stay as they are). True when the file changed.
    bool refresh();
    // Whether the file changed since this process last read or wrote it.
    bool stale() const;

    // The record of a key (a file's path), made at the first ask; a record kept under
    // legacy_key (a bare name from an older book) is taken over instead when there is one.
    const LinkRecord& record_for(const std::string& key, const std::string& legacy_key = {});
    // Drops the records not in kept; with under, only those of files directly in that folder
    // ("under/NAME"), so that other folders' links stay.
    void keep_only(const std::set<std::string>& kept, const std::string& under = {});
    // A new pass code for key's record (its code stays); nullopt when there is none.
    std::optional<LinkRecord> renew_pass(const std::string& key);
    std::optional<LinkRecord> find(const std::string& key) const;

    const std::filesystem::path& file() const { return file_; }

private:
    using Records = std::map<std::string, LinkRecord>;
    Records read_file();
    void replace_all(Records records);
    void changed(const std::string& key);

    std::filesystem::path file_;
    std::size_t pass_length_;
    Records by_key_;
    std::set<std::string> codes_;
    std::set<std::string> changed_; // keys changed since the last write
    std::set<std::string> made_;    // of them, records made new here
    std::string seen_;              // the file's identity when last read or written
};

// The state folder's key for download addresses, 32 random bytes as hex: read from
// folder/address-key, else made and written there (owner-only). Empty folder or a file that
// cannot be written: a key made now, valid for this run.
std::string address_key(const std::filesystem::path& folder);

// $XDG_STATE_HOME/quillmoor-share, else ~/.local/state/quillmoor-share; empty when neither
// is known.
std::filesystem::path default_state_folder();

} // namespace quillmoor::share
