#include "download/several/connection_ramp.h"

#include <algorithm>

namespace quillmoor {

namespace {

// A step's rate is measured over at least this many first-byte latencies: on a long round trip
// each connection's rate takes that long to show.
constexpr std::int64_t measure_latencies = 3;

} // namespace

ConnectionRamp::ConnectionRamp(Settings settings, std::int64_t now_ms)
    : s_(settings), start_ms_(now_ms) {
    s_.most = std::max(1, s_.most);
    ceiling_ = s_.most;
    wanted_ = s_.automatic ? std::clamp(s_.first, 1, s_.most) : s_.most;
    settled_ = !s_.automatic || wanted_ >= s_.most;
}

ConnectionStep ConnectionRamp::step(ConnectionStep::Why why, int from, double rate,
                                    std::int64_t now_ms) const {
    ConnectionStep out;
    out.why = why;
    out.from = from;
    out.to = wanted_;
    out.bytes_per_second = rate;
    out.at_ms = now_ms - start_ms_;
    return out;
}

std::optional<ConnectionStep> ConnectionRamp::tick(std::int64_t now_ms, std::int64_t received,
                                                   int served, std::int64_t latency_ms,
                                                   std::int64_t bytes_left) {
    if (s_.automatic && !told_start_) {
        told_start_ = true;
        return step(ConnectionStep::Why::start, 0, 0, now_ms);
    }
    if (settled_) {
        return std::nullopt;
    }
    if (!measuring_) {
        // A step is measured once every connection of it brings bytes.
        if (served < wanted_) {
            return std::nullopt;
        }
        measuring_ = true;
        measure_from_ms_ = now_ms;
        measure_from_bytes_ = received;
        return std::nullopt;
    }
    const std::int64_t span = std::max(s_.measure_floor_ms, measure_latencies * latency_ms);
    const std::int64_t elapsed = now_ms - measure_from_ms_;
    if (elapsed < span) {
        return std::nullopt;
    }
    const double rate =
        static_cast<double>(received - measure_from_bytes_) * 1000.0 / static_cast<double>(elapsed);
    last_rate_ = rate;
    measuring_ = false;
    int factor = 2;
    if (before_rate_ >= 0 && wanted_ > before_n_) {
        const double gain_each = (rate - before_rate_) / (wanted_ - before_n_);
        const double one_before = before_rate_ / before_n_;
        if (gain_each >= s_.full * one_before) {
            factor = 4;
        }
        if (gain_each < s_.keep * one_before) {
            settled_ = true;
            if (bytes_left < wanted_ * s_.bytes_per_added) {
                return std::nullopt; // the end of the file, not the link, held the rate down
            }
            const int from = wanted_;
            wanted_ = before_n_;
            return step(ConnectionStep::Why::no_gain, from, rate, now_ms);
        }
        if (gain_each < s_.worthwhile * one_before) {
            settled_ = true;
            return step(ConnectionStep::Why::little_gain, wanted_, rate, now_ms);
        }
    }
    before_n_ = wanted_;
    before_rate_ = rate;
    const int next = std::min({factor * wanted_, ceiling_, s_.most});
    if (next <= wanted_) {
        settled_ = true;
        return step(ConnectionStep::Why::most, wanted_, rate, now_ms);
    }
    // The time the rest would take over wanted_ connections less its time over next, at the
    // rate of one connection now.
    const double one = rate / wanted_;
    const double saved_ms =
        one > 0 ? static_cast<double>(bytes_left) / one * 1000.0 * (1.0 / wanted_ - 1.0 / next) : 0;
    if (saved_ms < static_cast<double>(s_.spans_saved * span)) {
        settled_ = true; // the rest is too small to share among more
        return std::nullopt;
    }
    const int from = wanted_;
    wanted_ = next;
    return step(ConnectionStep::Why::grew, from, rate, now_ms);
}

int ConnectionRamp::planned() const {
    return settled_ ? wanted_ : std::min({4 * wanted_, ceiling_, s_.most});
}

std::optional<ConnectionStep> ConnectionRamp::lower(ConnectionStep::Why why, int most,
                                                    std::int64_t now_ms) {
    ceiling_ = std::min(ceiling_, std::max(1, most));
    if (wanted_ <= ceiling_) {
        return std::nullopt;
    }
    const int from = wanted_;
    wanted_ = ceiling_;
    measuring_ = false; // the step is measured again with the connections left
    return step(why, from, last_rate_, now_ms);
}

std::optional<ConnectionStep> ConnectionRamp::held(int served, std::int64_t now_ms) {
    return lower(ConnectionStep::Why::held, served, now_ms);
}

std::optional<ConnectionStep> ConnectionRamp::refused(int left, std::int64_t now_ms) {
    return lower(ConnectionStep::Why::refused, left, now_ms);
}

} // namespace quillmoor
