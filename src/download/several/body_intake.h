// The body sink of a transfer's connections: an answer is checked on its first bytes (a 206
// whose range begins where the request did, ends within it and agrees with what the transfer
// knows), and the version rule judges its validators; then the schedule says which of its bytes
// are new, and the writer holds those until they continue the file. Every byte that arrives
// twice (a race, a take-over, a replacement, a split's overlap) is compared with its other copy,
// whichever came first: two copies that differ end the transfer as changed.
#pragma once

#include "download/common/local_file.h"
#include "download/common/ordered_writer.h"
#include "download/common/version_rule.h"
#include "download/several/transfer_clock.h"
#include "download/several/transfer_connection.h"
#include "download/several/transfer_schedule.h"
#include "text/text.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace quillmoor {

class BodyIntake {
public:
    // What the version rule makes of c's answer, its head read (see version_rule.h).
    using VersionJudge = std::function<VersionStep(TransferConnection& c)>;

    // total: the file's length as the transfer knows it (-1: not yet), set here when an answer
    // states it; schedule: the transfer's, there before the first bytes arrive.
    BodyIntake(std::int64_t length, OrderedWriter& writer, VersionJudge judge,
               std::optional<TransferSchedule>& schedule, std::int64_t& total,
               const TransferClock& clock)
        : length_(length), writer_(writer), judge_(std::move(judge)), schedule_(schedule),
          total_(total), clock_(clock) {}

    // The connections' sink, handing every body's bytes to intake; intake need not be made yet.
    static BodySink sink_to(BodyIntake* intake) {
        return [intake](TransferConnection& c, const char* data, std::size_t size) {
            return intake->take(c, reinterpret_cast<const std::uint8_t*>(data),
                                static_cast<std::int64_t>(size));
        };
    }
    // Takes size bytes of c's answer; false refuses them, which ends c's request.
    bool take(TransferConnection& c, const std::uint8_t* bytes, std::int64_t size);
    // The file's length is t: the transfer and its schedule know it from now on.
    void learn_total(std::int64_t t);

    // Body bytes received so far, for the speed.
    std::int64_t received() const { return received_; }
    // A fault found in an answer's bytes, which ends the transfer; empty while none.
    const Text& fault() const { return fault_; }
    // The first byte kept from an answer of other validators, pending the digest; -1: none.
    std::int64_t first_unproven() const { return first_unproven_; }
    // Where the bytes that cannot be trusted begin after two copies disagreed (the first byte of
    // their piece, never below the local file's length at the start); -1: none did.
    std::int64_t disagreed_from() const { return disagreed_from_; }

private:
    bool check_answer_head(TransferConnection& c);
    // Second copies that came before the copy kept: compared once it comes.
    void keep_unmatched(std::int64_t first, const std::uint8_t* data, std::int64_t size);
    bool matches_unmatched(std::int64_t first, const std::uint8_t* data, std::int64_t size);

    const std::int64_t length_; // the local file's length at the start
    OrderedWriter& writer_;
    VersionJudge judge_;
    std::optional<TransferSchedule>& schedule_;
    std::int64_t& total_;
    const TransferClock& clock_;
    std::int64_t received_ = 0;
    std::int64_t first_unproven_ = -1;
    std::int64_t disagreed_from_ = -1;
    Text fault_;
    std::map<std::int64_t, Bytes> unmatched_;
    std::int64_t unmatched_bytes_ = 0;
};

} // namespace quillmoor
