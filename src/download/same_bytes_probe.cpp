/*
 * Decides whether a server whose answer carries other ETag or Last-Modified values still serves
 * the bytes already written. suspect marks a connection and records its answer's identity; take
 * compares each arriving chunk of a re-requested range with the local file; settle turns the
 * result into a verdict. A proven identity joins aliases_, so known accepts it afterward.
 */
#include "download/private/same_bytes_probe.h"

#include "download/content_range.h"

#include <algorithm>

namespace quillmoor {

bool SameBytesProbe::known(const AnswerIdentity& id) {
    return matches_version(version_, id) ||
           std::any_of(aliases_.begin(), aliases_.end(),
                       [&](const AnswerIdentity& other) { return same_version(other, id); });
}

// The identity of the answer now on the connection becomes the one the probe judges.
void SameBytesProbe::suspect(TransferConnection& c) {
    c.needs_probe = true;
    c.suspect = c.identity();
}

// The last probe_bytes bytes written, never reaching below verified_from; nothing when nothing
// lies past it.
std::optional<std::pair<std::int64_t, std::int64_t>>
SameBytesProbe::range(std::int64_t written, std::int64_t verified_from) const {
    if (written <= verified_from) {
        return std::nullopt;
    }
    return std::make_pair(std::max(written - probe_bytes, verified_from), written);
}

bool SameBytesProbe::take(TransferConnection& c, const LocalFile& file, const std::uint8_t* data,
                          std::int64_t size) {
    // The head is checked once per answer: it must be a 206 whose range is exactly the one
    // requested.
    if (!c.body_checked) {
        c.body_checked = true;
        const std::optional<ContentRange> cr = parse_content_range(c.content_range());
        if (c.status() != 206 || !cr || cr->unsatisfied || cr->first != c.first() ||
            cr->last + 1 != c.end()) {
            return false;
        }
        // The connection pool may have sent the probe to a server that stamps a known version:
        // that says nothing of the suspect one. Another unknown one is judged instead.
        if (!same_version(c.suspect, c.identity())) {
            if (known(c.identity())) {
                return false;
            }
            c.suspect = c.identity();
        }
    }
    Bytes local;
    // A chunk reaching past the range, unreadable locally, or unequal marks the probe as
    // different.
    if (c.body_bytes + size > c.end() - c.first() ||
        !file.read_at(c.first() + c.body_bytes, static_cast<std::size_t>(size), local) ||
        !std::equal(local.begin(), local.end(), data)) {
        c.probe_differs = true;
        return false;
    }
    c.body_bytes += size;
    return true;
}

// A difference decides even an incomplete probe; otherwise the bytes must cover the whole range of
// a complete 206 answer, or the probe counts as a failure.
SameBytesProbe::Verdict SameBytesProbe::settle(TransferConnection& c, bool complete) {
    c.probing = false;
    if (c.probe_differs) {
        return Verdict::other_bytes;
    }
    if (!complete || c.status() != 206 || c.body_bytes != c.end() - c.first()) {
        ++c.probe_failures;
        return Verdict::none;
    }
    c.needs_probe = false;
    aliases_.push_back(c.suspect);
    if (note_.empty()) {
        note_ = "the servers stamp different ETag or Last-Modified values on the same bytes; "
                "the download goes on";
    }
    return Verdict::same_bytes;
}

} // namespace quillmoor
