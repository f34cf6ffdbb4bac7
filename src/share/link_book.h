// The share codes and pass codes that quillmoor-share has handed out, by file name: random,
// made once per file and kept in a file of the service's state folder, so that a link stays
// valid across restarts.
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
    // Writes the file (the folder made when missing, owner-only), when something changed
    // since the last write. False when it cannot be written.
    bool save();

    // The record of a file name, made at the first ask.
    const LinkRecord& record_for(const std::string& name);
    // Drops the records of names not in kept.
    void keep_only(const std::set<std::string>& kept);
    std::optional<LinkRecord> find(const std::string& name) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    std::size_t pass_length_;
    std::map<std::string, LinkRecord> by_name_;
    std::set<std::string> codes_;
    bool dirty_ = false;
};

// The state folder's key for download addresses, 32 random bytes as hex: read from
// folder/address-key, else made and written there (owner-only). Empty folder or a file that
// cannot be written: a key made now, valid for this run.
std::string address_key(const std::filesystem::path& folder);

// $XDG_STATE_HOME/quillmoor-share, else ~/.local/state/quillmoor-share; empty when neither
// is known.
std::filesystem::path default_state_folder();

} // namespace quillmoor::share
