// How many connections a transfer over several connections uses. Pure: it is told the bytes
// received so far, how many of the connections in use have been served, and which connections
// the server held silent or refused, together with the time; it answers with a number. Tested
// on a simulated clock.
//
// A transfer that finds its own number starts with a few connections and doubles them while the
// total rate grows by a worthwhile share for each one added (quadruples them while each one
// added brings about as much as one before: a link far from full): each step's rate is measured
// once every connection of the step has been served, over the longer of a floor and three
// first-byte latencies, and compared with the step before. When the last ones added brought little,
// it adds no more; when they brought next to nothing (a total cap, a speed limit, a link that is
// full), it goes back to the number before and stays. A step measured while the rest of the file
// was too small to keep every connection busy gives nothing back. It never goes past the most it
// may use (64), and adds none when the rest of the file would not end sooner by more than the step
// costs.
//
// Whatever the number, asked or found, a server that shows how many connections it serves sets
// a ceiling: a connection held silent while others are served, or refused (closed at once, 429,
// 503), is given up, and the connections in use go down to those the server served; none is
// added above that again.
#pragma once

#include "download/common/connection_step.h"

#include <cstdint>
#include <optional>

namespace quillmoor {

class ConnectionRamp {
public:
    struct Settings {
        int most = 64;         // never more
        bool automatic = true; // false: most from the start; only a ceiling lowers it
        int first = 8;         // when automatic: the connections at the start
        // More are added after a step while each connection it added brought at least this
        // share of the average rate of one connection before it.
        double worthwhile = 0.5;
        // Below that, the ones added stay (and no more are added) while each brought at least
        // this share; below this they are given back.
        double keep = 0.2;
        // When each brought at least this share (the link grows with every connection), the
        // next step adds three times as many instead of as many.
        double full = 0.9;
        std::int64_t measure_floor_ms = 100;
        // A step measured while fewer than this many bytes were left for each connection gives
        // nothing back: the end of the file, not the link, may have held its rate down.
        std::int64_t bytes_per_added = 256 * 1024;
        // No step up unless the rest of the file, at the rate of one connection now, would end
        // sooner by at least this many measuring spans.
        int spans_saved = 2;
    };

    ConnectionRamp(Settings settings, std::int64_t now_ms);

    // The connections to use now.
    int wanted() const { return wanted_; }
    // Whether the number no longer changes but for a ceiling the server sets.
    bool settled() const { return settled_; }
    // The most the server has shown it serves (most while it has shown nothing).
    int ceiling() const { return ceiling_; }
    // The number of connections the file's blocks are cut for: while the number may still grow,
    // up to four times the number in use (so that the ones added find blocks nobody asked for
    // instead of cutting into the requests of others), else the number in use.
    int planned() const;

    // Told as the transfer runs: the body bytes received so far on every connection, how many of
    // the connections in use have brought a byte, the smoothed first-byte latency, and the bytes
    // of the file not yet received. A step when the number changes.
    std::optional<ConnectionStep> tick(std::int64_t now_ms, std::int64_t received, int served,
                                       std::int64_t latency_ms, std::int64_t bytes_left);
    // A connection was given up because no first byte came on it while served others were being
    // served (held silent): the ceiling becomes served, at least one. A step when the number
    // goes down.
    std::optional<ConnectionStep> held(int served, std::int64_t now_ms);
    // The server refused a connection (closed it at once, 429, 503): the ceiling becomes the
    // connections left in use, served or still starting, at least one.
    std::optional<ConnectionStep> refused(int left, std::int64_t now_ms);

private:
    std::optional<ConnectionStep> lower(ConnectionStep::Why why, int most, std::int64_t now_ms);
    ConnectionStep step(ConnectionStep::Why why, int from, double rate, std::int64_t now_ms) const;

    Settings s_;
    std::int64_t start_ms_;
    int wanted_;
    int ceiling_;
    bool settled_;
    bool told_start_ = false;
    // The step being measured: from when every connection of it has been served.
    bool measuring_ = false;
    std::int64_t measure_from_ms_ = 0;
    std::int64_t measure_from_bytes_ = 0;
    // The step before: its number and rate (rate < 0: none yet).
    int before_n_ = 0;
    double before_rate_ = -1;
    double last_rate_ = 0;
};

} // namespace quillmoor
