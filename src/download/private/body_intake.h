// The body sink of a transfer's connections: an answer is checked on its first bytes (a 206
// whose range begins where the request did, ends within it, agrees with what the transfer knows
// and comes from a server of the transfer's version); then the schedule says which of its bytes
// are new, and the writer holds those until they continue the file. A probe's bytes go to the
// probe.
#pragma once

#include "download/local_file.h"
#include "download/ordered_writer.h"
#include "download/private/same_bytes_probe.h"
#include "download/private/transfer_clock.h"
#include "download/private/transfer_connection.h"
#include "download/transfer_schedule.h"
#include "text/text.h"

#include <cstdint>
#include <optional>

namespace quillmoor {

class BodyIntake {
public:
    // total: the file's length as the transfer knows it (-1: not yet), set here when an answer
    // states it; schedule: the transfer's, there before the first bytes arrive.
    BodyIntake(LocalFile& file, std::int64_t length, OrderedWriter& writer, SameBytesProbe& probe,
               std::optional<TransferSchedule>& schedule, std::int64_t& total,
               const TransferClock& clock)
        : file_(file), length_(length), writer_(writer), probe_(probe), schedule_(schedule),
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

private:
    bool check_answer_head(TransferConnection& c);

    LocalFile& file_;
    const std::int64_t length_; // the local file's length at the start
    OrderedWriter& writer_;
    SameBytesProbe& probe_;
    std::optional<TransferSchedule>& schedule_;
    std::int64_t& total_;
    const TransferClock& clock_;
    std::int64_t received_ = 0;
    Text fault_;
};

} // namespace quillmoor
