// Servers of one file that stamp their own ETag or Last-Modified on the same bytes (the nodes
// of a CDN): an answer whose validators differ from the transfer's is not used at once; a probe
// asks the file's last bytes in order again, and the bytes decide. The same bytes: its
// validators are taken as another name of the same version. Other bytes: the file has changed.
#pragma once

#include "download/answer_identity.h"
#include "download/local_file.h"
#include "download/private/transfer_connection.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmoor {

class SameBytesProbe {
public:
    // Bytes of the file a probe asks for again.
    static constexpr std::int64_t probe_bytes = 4096;

    SameBytesProbe(std::optional<AnswerIdentity>& version, std::vector<AnswerIdentity>& aliases)
        : version_(version), aliases_(aliases) {}

    // Whether id names the transfer's version (the first answer sets it) or one shown to serve
    // the same bytes.
    bool known(const AnswerIdentity& id);
    // c's answer carries validators of its own: c is to be probed before it is used again.
    void suspect(TransferConnection& c);
    // The probe's range for c: the file's last bytes in order below written, from verified_from
    // on. Empty while there are none yet.
    std::optional<std::pair<std::int64_t, std::int64_t>> range(std::int64_t written,
                                                               std::int64_t verified_from) const;
    // The probe's body sink: its bytes must equal the local file's. False ends the request.
    bool take(TransferConnection& c, const LocalFile& file, const std::uint8_t* data,
              std::int64_t size);
    enum class Verdict { same_bytes, other_bytes, none };
    // What a finished probe showed; none (a failure, another server) leaves c to probe again.
    Verdict settle(TransferConnection& c, bool complete);
    // Once: what to tell the user when a probe showed the same bytes; empty otherwise.
    const std::string& note() const { return note_; }

private:
    std::optional<AnswerIdentity>& version_;
    std::vector<AnswerIdentity>& aliases_;
    std::string note_;
};

} // namespace quillmoor
