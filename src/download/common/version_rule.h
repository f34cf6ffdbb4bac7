// Which answers of a transfer over several connections may bring bytes into the file, by the
// version their validators (ETag, Last-Modified) name. Pure: told the facts, it answers with a
// step; tested with a table of cases.
//
// The transfer's version is its first answer's (or, after a refreshed address, the one the
// download began with). Bytes are written only from answers of that version, with one
// exception: when a digest of the whole file is known (the resolver's MD5, --md5, --sha256),
// an answer of other validators (a CDN node that stamps its own) is written as unproven, and
// the digest decides once the file is complete; if it fails, the file is cut back to the
// first unproven byte and the rest is fetched again from answers of the version alone.
// Without a digest nothing can prove such bytes: the answer is not used, and its connection
// rests while others serve the version; the last connection tries again over a new connection
// (it may reach a node of the version) until it has had foreign_tries such answers in a row, and
// then the download stops as changed, the file an exact prefix of the version.
#pragma once

namespace quillmoor {

struct VersionFacts {
    bool same_version = true;  // the answer's validators are the version's
    bool first_answer = false; // the transfer's first answer taken
    bool version_kept = false; // the version came from before this transfer (a new address)
    bool digest_known = false; // a digest of the whole file will judge it once complete
    bool strict = false;       // the digest failed once: only the version's bytes now
    // Answers of other validators this connection has had in a row, this one included.
    int foreign_in_a_row = 0;
    // Other connections that still take requests (neither resting nor retired).
    int others_serving = 0;
};

enum class VersionStep {
    write,          // the version's bytes
    write_unproven, // another version's, written pending the digest
    set_aside,      // not used: the request ends and its piece is asked again
    rest,           // not used, and its connection takes no more requests
    changed,        // the download stops: the file has changed (or nothing proves otherwise)
};

// Answers of other validators the last connection serving may bring in a row before the download
// stops as changed (each try over a new connection: on a CDN it may reach another node).
inline constexpr int foreign_tries = 2;

VersionStep judge_version(const VersionFacts& facts);

} // namespace quillmoor
