// Which bytes each connection of a transfer over several connections asks for, and which of the
// bytes that arrive are kept. Pure: it is told what happens (a connection is idle, bytes arrived
// on it, its request ended or failed) together with the time, and answers with offsets; it never
// touches a socket or a file. Tested with simulated connections and a simulated clock.
//
// The file past the start is cut into pieces. A piece is asked for from what has arrived of it
// to its end; the bytes of a piece are kept in order, so the first copy of each byte that arrives
// is the one kept, and the write position is the arrived end of the lowest unfinished piece.
// - An idle connection first asks for a piece nobody fetches (one whose request failed or was
//   stopped), then races a piece late for its first byte or a slow piece at the write position,
//   then asks for the next block never asked for, within the window past the write position.
//   A connection known to be slow takes nothing new while others run.
// - When none is left, it helps the piece that holds the transfer back the most, the lowest
//   first: a piece on a connection far slower than the others is raced from what has arrived
//   (the first connection to bring a byte keeps it; the one overtaken is stopped); a piece on a
//   healthy connection is split so that both halves end at about the same time (no tail).
// - A connection far below the others' median, alone on its piece, is stopped as soon as its
//   rate is known, or once a trickle shows it was throttled mid-way; its piece is taken on from
//   what has arrived by a proven connection idle at that moment, else over a new connection that
//   reaches another node; an idle connection proven good takes it over from that replacement
//   while it is not proven yet (and has brought less than 48 KiB). Nobody is stopped for
//   slowness while the connections receiving are, all together, far below the median (all held
//   back). Near the end of the file a piece asked again is asked in parts no larger than the last
//   blocks.
// - Near the end of the file, blocks shrink to what is left shared among the connections, so
//   that the last ones end together whichever connections take them, down to a round trip's
//   worth at the median rate (16 KiB at least).
// - A copy that has not brought its first byte is judged by how long it has waited, not by its
//   rate: once late, its piece is raced by a second copy and the first keeps waiting (whichever
//   brings a byte first wins). Every late try of a piece doubles the wait of the next one, so a
//   piece that always starts late costs about that delay, as on one connection.
// - A raced copy is stopped as soon as the other one has passed it, in either direction, so each
//   byte is fetched about once (asked_bytes, duplicate_bytes). A piece asked for again
//   once some of it has arrived (raced, taken over, replaced, retried) is asked from 16 KiB
//   before what has arrived, and the second half of a split from 16 KiB before the split, so
//   that the copies overlap: the caller compares the bytes that arrive twice, whichever copy
//   comes first.
// - Under a speed limit shared by the connections, the rate a connection is judged against is
//   at most its fair share of the limit, a piece the limit holds to its share is not split (a
//   split would not make it faster), a first byte that is there but held counts as come (begun),
//   and the time the limit holds every connection is not time without progress.
// - The connections opened are counted; past max_opened nothing is stopped for slowness and no
//   race or split is started. One clock for the whole transfer tells when no new byte has been
//   kept for too long (stalled); stops, failures and retries never restart it.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <vector>

namespace quillmoor {

class TransferSchedule {
public:
    static constexpr std::int64_t unknown_total = std::numeric_limits<std::int64_t>::max();

    struct Settings {
        std::int64_t block_size = 1024 * 1024;
        // Bytes past the write position asked for or held at a time (one block more when the
        // block at the write position is larger): memory stays bounded however slow it is.
        std::int64_t window_bytes = 32 * 1024 * 1024;
        // Passing failures of one piece, with no progress between them, before the transfer
        // gives up.
        int max_failures = 4;
        std::int64_t retry_pause_ms = 250;
        // No new (kept) byte for this long, on any connection, and the transfer is stalled.
        std::int64_t no_progress_limit_ms = 60000;
        // A copy of a piece that has not brought its first byte is late after the longer of this
        // and four times the smoothed first-byte latency; each late try of the piece doubles it.
        std::int64_t first_byte_wait_floor_ms = 1500;
        // Connections opened (see opened) after which nothing is stopped for slowness and no
        // race or split is started; 0: 4 x connections + 16.
        int max_opened = 0;
    };

    // A request: the bytes [first, end).
    struct Request {
        std::int64_t first = 0;
        std::int64_t end = 0;
    };

    // The bytes [first, end) of an arrival that are new: to be kept. Empty when first == end.
    struct Kept {
        std::int64_t first = 0;
        std::int64_t end = 0;
    };

    // From start (the write position) to total (unknown_total while the server has not said it:
    // then one request at a time) over connections numbered 0 to connections - 1. now_ms starts
    // the no-progress clock; without it (-1) the clock starts at the first time told.
    TransferSchedule(std::int64_t start, std::int64_t total, Settings settings, int connections,
                     std::int64_t now_ms = -1);

    // What idle connection c asks for at now_ms, or nothing (wait).
    std::optional<Request> next(int c, std::int64_t now_ms);
    // count bytes arrived on c at its position. Returns the part to keep; may mark connections
    // to stop (see take_stops).
    Kept arrived(int c, std::int64_t count, std::int64_t now_ms);
    // The first byte of c's answer is there at now_ms but held back (by a speed limit): c is
    // not late, and its rate counts from now. Nothing when c has brought a byte already.
    void begun(int c, std::int64_t now_ms);
    // c's request brought every byte it asked for: c is idle.
    void done(int c, std::int64_t now_ms);
    // c's request failed for a passing reason: c is idle and its piece is asked again (after a
    // pause, on another connection when there is one). False when the piece has now failed too
    // often: the transfer gives up.
    bool failed(int c, std::int64_t now_ms);
    // c is refused by the server for good: its piece is asked again at once on another one.
    void retire(int c);
    // c's request was stopped by the caller (after take_stops or because the transfer ends).
    void stopped(int c, std::int64_t now_ms);
    // Connections whose request is to be stopped now: overtaken by another connection, past the
    // end of a piece split under them, or far too slow. Looks at the rates at now_ms.
    std::vector<int> take_stops(std::int64_t now_ms);

    // A file of unknown length ends where a short answer ended.
    void set_total(std::int64_t total);
    // The size of the blocks asked for from now on (the first block is small; once the length
    // is known, the rest is cut to fit the connections).
    void set_block_size(std::int64_t bytes);
    // The block size chosen for remaining bytes over connections, at most largest: the rest
    // shared among the connections, and small enough that the window holds two blocks for each
    // connection, so that idle ones find blocks to ask for while a slow piece holds the write
    // position; never below 64 KiB.
    static std::int64_t chosen_block_size(std::int64_t remaining, int connections,
                                          std::int64_t window_bytes, std::int64_t largest);
    // A speed limit the connections share, in bytes a second (0: none). Rates are then judged
    // against no more than each receiving connection's fair share of it: a connection the limit
    // holds back is not slow, while one far below its share still is.
    void set_rate_limit(double bytes_per_second);
    // Every connection is held by the limit at now_ms: the time without a new byte is the
    // limit's, not the server's, and does not count toward stalled.
    void held(std::int64_t now_ms);

    std::int64_t total() const { return total_; }
    // The end of the bytes that have arrived in order from the start.
    std::int64_t contiguous() const;
    bool complete() const { return total_ != unknown_total && contiguous() == total_; }
    bool busy(int c) const { return conns_[static_cast<std::size_t>(c)].busy; }
    // The first byte of the piece c's request is for (-1 before any request).
    std::int64_t piece_of(int c) const { return conns_[static_cast<std::size_t>(c)].piece; }
    bool retired(int c) const { return conns_[static_cast<std::size_t>(c)].retired; }
    int active() const;
    // Whether any request is in flight or any piece waits to be asked again.
    bool has_work() const;
    // Bytes asked for so far, counting every request in full (what the server may send).
    std::int64_t asked_bytes() const { return asked_bytes_; }
    // Bytes that arrived but were not kept: second copies.
    std::int64_t duplicate_bytes() const { return duplicate_bytes_; }
    // Connections opened: the first request on each connection, and every request on one whose
    // previous request was stopped or failed (either closes it).
    int opened() const { return opened_; }
    // True when no connection has brought a new byte for no_progress_limit_ms (counted from the
    // start until the first one). Stops, failures and new requests do not restart it.
    bool stalled(std::int64_t now_ms) const;
    // The rate of c's request in bytes a second, -1 while not measured (before its first byte
    // and for three first-byte latencies after, at least a quarter of a second).
    double rate(int c, std::int64_t now_ms) const;
    // Whether c's request has waited for its first byte past its wait (see Settings): late.
    bool late_for_first_byte(int c, std::int64_t now_ms) const {
        return late(conns_[static_cast<std::size_t>(c)], now_ms);
    }
    // The smoothed time from a request to its first byte.
    std::int64_t first_byte_latency_ms() const { return latency_ms_; }
    // When bytes last arrived on c (0: never).
    std::int64_t last_byte_ms(int c) const {
        return conns_[static_cast<std::size_t>(c)].last_byte_ms;
    }

private:
    struct Piece {
        std::int64_t filled = 0; // [first, filled) has arrived
        std::int64_t end = 0;
        int failures = 0;
        int failed_on = -1;
        std::int64_t not_before_ms = 0;
        int late_tries = 0; // copies of it that waited too long for their first byte
        int slow_stops = 0; // copies of it stopped for slowness
    };
    struct Conn {
        bool busy = false;
        bool retired = false;
        bool to_stop = false;
        std::int64_t piece = -1; // the first byte of its piece
        std::int64_t position = 0;
        std::int64_t request_end = 0;
        std::int64_t sent_ms = 0;
        std::int64_t kept_this_request = 0;
        std::uint64_t joined = 0;                                  // order of joining its piece
        std::deque<std::pair<std::int64_t, std::int64_t>> samples; // (ms, bytes of request)
        std::int64_t request_bytes = 0;
        std::int64_t first_byte_ms = -1;
        std::int64_t last_byte_ms = 0;
        std::int64_t carried_bytes = 0; // of its earlier requests on the same connection
        std::int64_t carried_ms = 0;
        double last_rate = -1;       // what its requests carried, once they ran long enough to tell
        bool open = false;           // its connection is open (a stop or a failure closes it)
        std::int64_t wait_ms = 0;    // for the first byte of its request, before it is late
        bool late = false;           // counted as a late try of its piece
        std::int64_t give_up_at = 0; // stopped when another copy passes this before it helps
    };

    Request assign(int c, std::int64_t piece_first, std::int64_t now_ms,
                   std::int64_t give_up_after = 0, std::int64_t overlap_from = -1);
    std::optional<Request> help(int c, std::int64_t now_ms);
    std::int64_t next_block_size(double median) const;
    // What is left to fetch (asked or not), shared among the active connections, rounded up.
    std::int64_t shared_rest() const;
    // The smallest of the last blocks: a round trip's worth at the median rate, 64 KiB at least.
    std::int64_t last_block_least(double median) const;
    std::int64_t smallest_part(double median) const;
    std::optional<Request> race_late(int c, std::int64_t now_ms);
    std::optional<Request> take_over(int c, std::int64_t first, double median, std::int64_t now_ms);
    std::optional<Request> race_slow(int c, std::int64_t first, double median, std::int64_t now_ms);
    void note_late(std::int64_t now_ms);
    bool late(const Conn& k, std::int64_t now_ms) const;
    // Every connection receiving is held back at once (see the definition): nobody is slow.
    bool all_held_back(std::int64_t now_ms, double median) const;
    bool known_slow(int c, double median) const;
    // c's connection is open and its rate known, not far below the median.
    bool proven(int c, double median) const;
    // A connection other than c, idle and proven, that may take piece p.
    bool proven_idle(int c, const Piece& p, double median) const;
    bool bound_reached() const { return opened_ >= max_opened_; }
    std::int64_t rate_known_after_ms() const;
    double rate_over(int c, std::int64_t now_ms, std::int64_t span_ms) const;
    double judged_rate(int c, std::int64_t now_ms, double median) const;
    double trickle_rate(int c, std::int64_t now_ms) const;
    void see(std::int64_t now_ms);
    std::vector<int> on_piece(std::int64_t piece_first) const;
    void leave_piece(int c);
    double median_rate(std::int64_t now_ms) const;
    // Under a speed limit, the limit over the connections receiving; -1 without one.
    double fair_share() const;
    void mark_stop(int c);
    void note_end_of_request(Conn& k, std::int64_t now_ms);

    std::int64_t total_;
    Settings s_;
    std::int64_t next_first_; // the first byte never asked for
    std::map<std::int64_t, Piece> pieces_;
    std::vector<Conn> conns_;
    std::uint64_t joins_ = 0;
    std::int64_t asked_bytes_ = 0;
    std::int64_t duplicate_bytes_ = 0;
    std::int64_t latency_ms_ = 100; // from a request to its first byte, smoothed
    int opened_ = 0;
    int max_opened_;
    std::int64_t progress_ms_ = -1; // the last kept byte, or the start
    double rate_limit_ = 0;
};

} // namespace quillmoor
