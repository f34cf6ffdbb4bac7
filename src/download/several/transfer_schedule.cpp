#include "download/several/transfer_schedule.h"

#include <algorithm>
#include <limits>

namespace quillmoor {

namespace {

// A request's rate is measured over its last second, and told only once it has brought bytes
// for three first-byte latencies, and a quarter of a second at least: capped links deliver in
// bursts of a few tens of KB (a token bucket) and a new connection's first round trips are
// slower, so shorter spans swing by more than half on an even link. Told sooner, a slow
// connection is replaced before the fast ones have run out of blocks in the window: on the
// simulated link with every 4th connection at 32 KiB/s, 64 connections ran at 0.65 of the even
// link's speed with rates told after half a second, 0.89 after a quarter. A second (not two) lets
// a connection that slows down mid-way show it sooner.
constexpr std::int64_t rate_span_ms = 1000;
constexpr std::int64_t rate_known_floor_ms = 250;
constexpr std::int64_t rate_known_latencies = 3;
// A copy waits for its first byte this many times the smoothed first-byte latency (or the
// floor of the settings, whichever is longer) before it is late; then its piece is raced.
constexpr std::int64_t first_byte_latencies = 4;
// Late tries of one piece double its wait at most this many times (about 2^16 floors).
constexpr int most_wait_doublings = 16;
// A race is given up (the second copy stopped) when the first copy passes the race's start by
// more than it was expected to bring over this many first-byte latencies, and by more than one
// burst of a capped link: it was not slow. What the second copy brings until then is all it
// costs.
constexpr double race_slack_latencies = 2;
constexpr std::int64_t race_slack_floor = 32 * 1024;
// Raced when below half the median and a new request would finish the piece sooner. On the
// bench relay (every connection capped at 1 MiB/s, 40 ms round trip) the two-second rates of
// even connections stayed within about 20 % of their median even with the machine loaded by
// builds; the slow nodes of a cloud disk run at a few percent of it. Half keeps a wide margin
// on both sides, and a race costs only what the slow connection brings meanwhile. A slow piece
// at the write position is raced before any new block is asked: it holds the window back.
constexpr double race_below_median = 0.5;
// Stopped and replaced when under a quarter of the median as soon as its rate is told: a new
// connection costs a round trip or two, while a slow one holds its piece, and the window, back
// for seconds. A quarter of a second can still catch a passing dip now and then; such a stop
// costs one connection opened, and those are bounded (max_opened).
constexpr double replace_below_median = 0.25;
// A connection that brought some bytes, yet less than a sixteenth of the median, over its last
// 150 ms (four round trips here, and a hundred KB and more on a good connection of a capped
// link, whose bursts are a few tens of KB) has been throttled.
constexpr std::int64_t trickle_span_ms = 150;
constexpr double trickle_below_median = 1.0 / 16;
// A piece is taken over from a connection not proven yet only while more is left of it than a
// proven one brings in this many round trips.
constexpr double take_over_latencies = 4;
// Nor once that connection has brought this much: a slow node of a capped link (32 KiB/s after a
// first burst of 16 KiB) brings it only after a second, long after its rate is told, while a
// good connection does within a few round trips. Taking over a good one costs its connection,
// what its server has sent ahead, and a new connection that is as likely to be slow as the one it
// replaced: on the simulated link with every 4th connection slow, 32 connections opened 54
// connections and fetched 1.09 x the file without this bound, 45 and 1.05 with it.
constexpr std::int64_t take_over_bytes = 48 * 1024;
// What a connection can carry, for the median, is estimated from all its requests so far: the
// bytes over the time from each request to its last byte, round trips included (what a new
// request there would cost). Without it, connections whose requests are short (small blocks,
// split pieces) would drop out of the median and leave the slow ones to set it.
constexpr std::int64_t estimate_bytes = 32 * 1024;
// No split leaves a part smaller than this, nor one that takes less than four round trips at the
// median rate: below that the second request's round trip, and the connection closed where the
// first request is cut, cost more than the split saves. On a slow link four round trips bring
// little, and this floor alone decides; it is twice the overlap a second part is asked with.
constexpr std::int64_t min_split_bytes = 32 * 1024;
// A piece asked for again once some of it has arrived (a race, a take-over, a replacement, a
// retry) is asked from this many bytes before what has arrived, within the piece: the two copies
// then overlap, and their bytes are compared where they do (the caller's part), so a node that
// serves other bytes under the same validators is caught, whichever copy came from it.
constexpr std::int64_t race_overlap_bytes = 16 * 1024;
constexpr double min_split_latencies = 4;
// A request that brought this much (or finished its piece) was progress: the piece's count of
// passing failures starts again.
constexpr std::int64_t progress_bytes = 64 * 1024;
// Smaller blocks cost more in round trips than they save.
constexpr std::int64_t min_chosen_block = 64 * 1024;
// The last blocks are no smaller than this, nor than a round trip's worth at the median rate
// (below). On a slow link a round trip brings far less than a block: the floor alone sets the
// last blocks there, and a larger one makes the tail (at 128 KiB/s, 64 KiB take half a second
// while the others' requests end).
constexpr std::int64_t min_last_block = 16 * 1024;
// Near the end of the file a new block is no smaller than what the median connection brings in
// this many first-byte latencies (nor 16 KiB): a new block costs its round trip and closes no
// connection, and a connection that would take a larger one leaves the others idle meanwhile.
// With four (the smallest part of a split) the last bytes of the file went to a few connections
// in blocks of four round trips while the rest waited: on the simulated link with every 4th
// connection slow, 16 connections ran at 0.90 of the even link's speed with four, 0.96 with one.
constexpr double min_last_block_latencies = 1;

} // namespace

TransferSchedule::TransferSchedule(std::int64_t start, std::int64_t total, Settings settings,
                                   int connections, std::int64_t now_ms)
    : total_(std::max(total, start)), s_(settings), next_first_(start),
      conns_(static_cast<std::size_t>(std::max(connections, 1))),
      max_opened_(settings.max_opened > 0 ? settings.max_opened
                                          : 4 * static_cast<int>(conns_.size()) + 16),
      progress_ms_(now_ms) {
    s_.block_size = std::max<std::int64_t>(s_.block_size, 1);
    s_.window_bytes = std::max(s_.window_bytes, s_.block_size);
    s_.first_byte_wait_floor_ms = std::max<std::int64_t>(s_.first_byte_wait_floor_ms, 1);
}

void TransferSchedule::see(std::int64_t now_ms) {
    if (progress_ms_ < 0) {
        progress_ms_ = now_ms;
    }
}

bool TransferSchedule::stalled(std::int64_t now_ms) const {
    return progress_ms_ >= 0 && now_ms - progress_ms_ >= s_.no_progress_limit_ms;
}

std::int64_t TransferSchedule::contiguous() const {
    if (pieces_.empty()) {
        return std::min(next_first_, total_);
    }
    return pieces_.begin()->second.filled;
}

int TransferSchedule::active() const {
    return static_cast<int>(
        std::count_if(conns_.begin(), conns_.end(), [](const Conn& k) { return !k.retired; }));
}

bool TransferSchedule::has_work() const {
    if (std::any_of(conns_.begin(), conns_.end(), [](const Conn& k) { return k.busy; })) {
        return true;
    }
    return std::any_of(pieces_.begin(), pieces_.end(),
                       [](const auto& p) { return p.second.filled < p.second.end; });
}

std::vector<int> TransferSchedule::on_piece(std::int64_t piece_first) const {
    std::vector<int> out;
    for (std::size_t i = 0; i < conns_.size(); ++i) {
        if (conns_[i].busy && conns_[i].piece == piece_first) {
            out.push_back(static_cast<int>(i));
        }
    }
    return out;
}

// The rate a connection is judged by, for a race or a stop: the whole span's; or, once the last
// few round trips brought only a trickle (some bytes, far below the median), that trickle: a
// connection throttled mid-way shows it within a sixth of a second, long before its span's rate
// falls; or the last quarter second's when the span's is already below half the median and the
// recent rate below half of that. Nothing at all over the short span is not a trickle: a good
// connection that waits for a lost segment's retransmission pauses like that, and is judged by
// the longer spans.
double TransferSchedule::judged_rate(int c, std::int64_t now_ms, double median) const {
    const double whole = rate(c, now_ms);
    if (const double trickle = trickle_rate(c, now_ms);
        trickle > 0 && trickle < median * trickle_below_median) {
        return trickle;
    }
    if (whole < 0 || whole >= median * race_below_median) {
        return whole;
    }
    const double recent = rate_over(c, now_ms, rate_known_after_ms());
    return recent >= 0 && recent < whole * 0.5 ? recent : whole;
}

// The rate of what arrived since the first arrival within the last trickle span, when that
// first arrival is two thirds of the span old (bytes kept coming through most of it); -1 when
// not. The first bytes after a pause arrive at once, and do not make a trickle. Told from three
// first-byte latencies after the request's first byte, a trickle span at least (before the rate
// of the whole span): a new connection's first round trips bring more than a trickle.
double TransferSchedule::trickle_rate(int c, std::int64_t now_ms) const {
    const Conn& k = conns_[static_cast<std::size_t>(c)];
    if (!k.busy || k.first_byte_ms < 0 ||
        now_ms - k.first_byte_ms < std::max(trickle_span_ms, rate_known_latencies * latency_ms_)) {
        return -1;
    }
    const auto first = std::find_if(k.samples.begin(), k.samples.end(), [&](const auto& sample) {
        return sample.first > now_ms - trickle_span_ms;
    });
    if (first == k.samples.end() || now_ms - first->first < trickle_span_ms * 2 / 3) {
        return -1;
    }
    return static_cast<double>(k.request_bytes - first->second) * 1000.0 /
           static_cast<double>(now_ms - first->first);
}

std::int64_t TransferSchedule::rate_known_after_ms() const {
    return std::max(rate_known_floor_ms, rate_known_latencies * latency_ms_);
}

double TransferSchedule::rate(int c, std::int64_t now_ms) const {
    return rate_over(c, now_ms, rate_span_ms);
}

double TransferSchedule::rate_over(int c, std::int64_t now_ms, std::int64_t span_ms) const {
    const Conn& k = conns_[static_cast<std::size_t>(c)];
    if (!k.busy) {
        return -1;
    }
    if (k.first_byte_ms < 0 || now_ms - k.first_byte_ms < rate_known_after_ms() ||
        k.samples.empty()) {
        return -1;
    }
    // The oldest sample within the span, measured up to now: a stall lowers the rate at once.
    auto from = k.samples.front();
    for (const auto& sample : k.samples) {
        if (sample.first > now_ms - span_ms) {
            break;
        }
        from = sample;
    }
    const std::int64_t ms = now_ms - from.first;
    if (ms <= 0) {
        return -1;
    }
    return static_cast<double>(k.request_bytes - from.second) * 1000.0 / static_cast<double>(ms);
}

double TransferSchedule::median_rate(std::int64_t now_ms) const {
    std::vector<double> rates;
    for (std::size_t i = 0; i < conns_.size(); ++i) {
        const Conn& k = conns_[i];
        if (k.retired) {
            continue;
        }
        const double r = rate(static_cast<int>(i), now_ms);
        if (r >= 0) {
            rates.push_back(r);
        } else if (k.last_rate >= 0) {
            rates.push_back(k.last_rate);
        }
    }
    if (rates.size() < 2) {
        return -1;
    }
    const auto middle = rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2);
    std::nth_element(rates.begin(), middle, rates.end());
    if (rate_limit_ <= 0) {
        return *middle;
    }
    // Under a limit the connections that take turns first run above their share for a while;
    // the others are measured against the share, not against them.
    return std::min(*middle, fair_share());
}

double TransferSchedule::fair_share() const {
    if (rate_limit_ <= 0) {
        return -1;
    }
    const auto receiving = std::count_if(conns_.begin(), conns_.end(), [](const Conn& k) {
        return k.busy && !k.retired && k.first_byte_ms >= 0;
    });
    return rate_limit_ / static_cast<double>(std::max<std::ptrdiff_t>(receiving, 1));
}

TransferSchedule::Request TransferSchedule::assign(int c, std::int64_t piece_first,
                                                   std::int64_t now_ms, std::int64_t give_up_after,
                                                   std::int64_t overlap_from) {
    Conn& k = conns_[static_cast<std::size_t>(c)];
    const Piece& p = pieces_.at(piece_first);
    if (!k.open) {
        k.open = true;
        ++opened_;
    }
    const std::int64_t base =
        std::max(s_.first_byte_wait_floor_ms, first_byte_latencies * latency_ms_);
    // Twice as long for each late try of the piece, without overflow however large the floor.
    k.wait_ms = base;
    for (int i = 0; i < std::min(p.late_tries, most_wait_doublings) &&
                    k.wait_ms <= std::numeric_limits<std::int64_t>::max() / 2;
         ++i) {
        k.wait_ms *= 2;
    }
    k.late = false;
    k.give_up_at = p.filled + give_up_after;
    // A copy of a piece that has begun overlaps what has arrived of it; a split overlaps the
    // piece below it.
    const std::int64_t from =
        overlap_from >= 0 ? overlap_from : std::max(piece_first, p.filled - race_overlap_bytes);
    k.busy = true;
    k.to_stop = false;
    k.piece = piece_first;
    k.position = from;
    k.request_end = p.end;
    k.sent_ms = now_ms;
    k.kept_this_request = 0;
    k.joined = ++joins_;
    k.samples.clear();
    k.request_bytes = 0;
    k.first_byte_ms = -1;
    asked_bytes_ += p.end - from;
    return {from, p.end};
}

std::optional<TransferSchedule::Request> TransferSchedule::next(int c, std::int64_t now_ms) {
    see(now_ms);
    const Conn& k = conns_[static_cast<std::size_t>(c)];
    if (k.busy || k.retired) {
        return std::nullopt;
    }
    note_late(now_ms);
    const bool alone = active() == 1;
    bool waiting = false;
    const double median = median_rate(now_ms);
    // A piece nobody fetches: asked again from what has arrived of it. One whose copy was stopped
    // for slowness is left to a proven connection idle at the same time, if there is one, rather
    // than asked over a new connection, which is as likely to be slow as the one stopped: that
    // piece is behind the others already, and will hold the write position back.
    for (auto& [first, p] : pieces_) {
        if (p.filled >= p.end || !on_piece(first).empty()) {
            continue;
        }
        if (p.slow_stops > 0 && !proven(c, median) && proven_idle(c, p, median)) {
            waiting = true;
            continue;
        }
        if (p.not_before_ms <= now_ms && (alone || p.failed_on != c)) {
            // Near the end of the file no more of it than a new block would be (what is left
            // shared among the connections): the rest is another piece nobody fetches, for the
            // next idle connection, so that the piece does not make a tail on one connection.
            if (total_ != unknown_total && median > 0) {
                const std::int64_t least = last_block_least(median);
                const std::int64_t part = std::min(s_.block_size, std::max(shared_rest(), least));
                if (p.end - p.filled >= part + least) {
                    const std::int64_t mid = p.filled + part;
                    Piece rest = p;
                    rest.filled = mid;
                    rest.late_tries = 0;
                    p.end = mid;
                    pieces_[mid] = rest;
                }
            }
            return assign(c, first, now_ms);
        }
        waiting = true;
    }
    const bool known = total_ != unknown_total;
    const bool others_busy =
        std::any_of(conns_.begin(), conns_.end(), [](const Conn& x) { return x.busy; });
    if (!known) {
        // The end is not known: one request at a time, until a short answer tells it.
        if (waiting || others_busy) {
            return std::nullopt;
        }
    }
    // A connection known to be slow takes nothing new while others run: a block given to it
    // would hold the write position back later (it is stopped and replaced when busy instead).
    if (others_busy && known_slow(c, median)) {
        return std::nullopt;
    }
    if (known) {
        if (auto race = race_late(c, now_ms)) {
            return race;
        }
        // A slow piece at the write position holds the whole window back: raced before any new
        // block is asked. A slow one's replacement not proven yet is taken over, the lowest
        // first: each would hold the window back in its turn.
        if (!pieces_.empty()) {
            if (auto race = race_slow(c, pieces_.begin()->first, median, now_ms)) {
                return race;
            }
            for (const auto& [first, p] : pieces_) {
                if (auto taken = take_over(c, first, median, now_ms)) {
                    return taken;
                }
            }
        }
    }
    if (next_first_ < total_) {
        const std::int64_t size = next_block_size(median);
        const std::int64_t written = contiguous();
        // Only the block at the write position may go past the window: it is what moves it on.
        if (next_first_ == written || next_first_ + size - written <= s_.window_bytes) {
            const std::int64_t first = next_first_;
            pieces_[first] = Piece{first, first + size};
            next_first_ += size;
            return assign(c, first, now_ms);
        }
    }
    if (!known) {
        return std::nullopt;
    }
    return help(c, now_ms);
}

// The block size, and near the end of the file less: what is left to fetch (asked or not)
// shared among the connections, so that a new block ends about when the others' requests do,
// whichever connection takes it (one that was replaced is behind the others), yet none smaller
// than a round trip's worth at the median rate. Only once rates are known: the first blocks start
// together, and none is behind yet.
std::int64_t TransferSchedule::next_block_size(double median) const {
    const std::int64_t left = total_ - next_first_;
    if (median <= 0) {
        return std::min(s_.block_size, left);
    }
    const std::int64_t least = std::min(last_block_least(median), s_.block_size);
    return std::min({s_.block_size, left, std::max(shared_rest(), least)});
}

std::int64_t TransferSchedule::shared_rest() const {
    std::int64_t unfetched = total_ - next_first_;
    for (const auto& [first, p] : pieces_) {
        unfetched += p.end - p.filled;
    }
    return (unfetched + active() - 1) / std::max(active(), 1);
}

std::int64_t TransferSchedule::last_block_least(double median) const {
    const double latency_s = static_cast<double>(latency_ms_) / 1000.0;
    return std::max(min_last_block,
                    static_cast<std::int64_t>(median * latency_s * min_last_block_latencies));
}

std::int64_t TransferSchedule::smallest_part(double median) const {
    const double latency_s = static_cast<double>(latency_ms_) / 1000.0;
    return std::max(min_split_bytes,
                    static_cast<std::int64_t>(median * latency_s * min_split_latencies));
}

// Nothing new to ask for: helps the lowest piece that a second connection would finish sooner.
std::optional<TransferSchedule::Request> TransferSchedule::help(int c, std::int64_t now_ms) {
    const double median = median_rate(now_ms);
    // Past the bound on connections opened, no race or split: each closes a connection.
    if (median <= 0 || bound_reached()) {
        return std::nullopt;
    }
    const double latency_s = static_cast<double>(latency_ms_) / 1000.0;
    const std::int64_t least = smallest_part(median);
    // A slow piece anywhere in the window is raced: it will hold the write position later. A
    // healthy one is split only where it holds the transfer back: while blocks are left to ask
    // for, the window is full and only the piece at the write position does; at the end of the
    // file every piece still in flight is the tail.
    const bool tail = next_first_ >= total_;
    for (auto& [first, p] : pieces_) {
        const std::vector<int> on = on_piece(first);
        if (on.size() != 1 || on[0] == c) {
            continue;
        }
        const auto left = static_cast<double>(p.end - p.filled);
        if (left <= 0) {
            continue;
        }
        if (auto race = race_slow(c, first, median, now_ms)) {
            return race;
        }
        const double leader = rate(on[0], now_ms);
        if ((!tail && first != pieces_.begin()->first) ||
            conns_[static_cast<std::size_t>(on[0])].first_byte_ms < 0) {
            continue; // not started yet: raced once late (race_late), not split
        }
        // A leader that a speed limit holds to its share (or whose rate is not known yet) runs
        // no faster for a split: the limit, not the link, sets the pace, and the last pieces get
        // the whole limit anyway.
        if (rate_limit_ > 0 && (leader < 0 || leader >= fair_share() * race_below_median)) {
            continue;
        }
        // A split: the leader keeps x bytes, the new request takes the rest, both ending at about
        // the same time: x / leader = latency + (left - x) / median.
        const double r = leader > 0 ? leader : median;
        const double x = (latency_s + left / median) / (1.0 / r + 1.0 / median);
        const auto keep = static_cast<std::int64_t>(x);
        if (keep < least || left - static_cast<double>(keep) < least) {
            continue;
        }
        const std::int64_t mid = p.filled + keep;
        const std::int64_t end = p.end;
        p.end = mid;
        pieces_[mid] = Piece{mid, end};
        // The new request overlaps the end of the leader's part (which has not arrived yet).
        return assign(c, mid, now_ms, 0, mid - race_overlap_bytes);
    }
    return std::nullopt;
}

// A piece whose only copy runs far slower than the others is raced from what has arrived, when a
// new request would finish it sooner; the race is given up if the leader brings far more
// meanwhile than its rate said.
std::optional<TransferSchedule::Request>
TransferSchedule::race_slow(int c, std::int64_t first, double median, std::int64_t now_ms) {
    if (median <= 0 || bound_reached() || known_slow(c, median)) {
        return std::nullopt;
    }
    const Piece& p = pieces_.at(first);
    const std::vector<int> on = on_piece(first);
    if (on.size() != 1 || on[0] == c || p.filled >= p.end) {
        return std::nullopt;
    }
    const auto left = static_cast<double>(p.end - p.filled);
    const double latency_s = static_cast<double>(latency_ms_) / 1000.0;
    const double leader = judged_rate(on[0], now_ms, median);
    const double fresh = latency_s + left / median; // a new request alone, in seconds
    if (leader < 0 || leader >= median * race_below_median ||
        (leader > 0 && left / leader <= fresh)) {
        return std::nullopt;
    }
    const auto slack = std::max(
        race_slack_floor, static_cast<std::int64_t>(leader * latency_s * race_slack_latencies));
    return assign(c, first, now_ms, slack);
}

// A piece that had a copy stopped for slowness, now on a connection not proven yet (the
// replacement, new, its rate not told), is taken over by an idle connection proven good: a
// replacement that is slow again would hold the window back another try. The copy taken over is
// stopped; what it brought is kept.
std::optional<TransferSchedule::Request>
TransferSchedule::take_over(int c, std::int64_t first, double median, std::int64_t now_ms) {
    const Conn& k = conns_[static_cast<std::size_t>(c)];
    if (median <= 0 || bound_reached() || !k.open || k.last_rate < 0 || known_slow(c, median)) {
        return std::nullopt;
    }
    const Piece& p = pieces_.at(first);
    if (p.slow_stops == 0) {
        return std::nullopt; // most pieces: no need to look at their connections
    }
    const std::vector<int> on = on_piece(first);
    if (on.size() != 1 || on[0] == c) {
        return std::nullopt;
    }
    // Its first request on a new connection, begun (a late first byte is raced instead), not yet
    // long enough for its rate to be told, and short of take_over_bytes.
    const Conn& d = conns_[static_cast<std::size_t>(on[0])];
    if (d.carried_bytes > 0 || d.first_byte_ms < 0 || rate(on[0], now_ms) >= 0) {
        return std::nullopt;
    }
    if (d.request_bytes >= take_over_bytes) {
        return std::nullopt;
    }
    // Not when the rest takes the new request little more than its round trips.
    const double latency_s = static_cast<double>(latency_ms_) / 1000.0;
    if (static_cast<double>(p.end - p.filled) < median * latency_s * take_over_latencies) {
        return std::nullopt;
    }
    mark_stop(on[0]);
    return assign(c, first, now_ms, std::numeric_limits<std::int64_t>::max() / 2);
}

// The connections receiving brought, all together over the last trickle span (or since their
// first byte, when that came later), less than a quarter of what the median rate gives them over
// those times: this side or the path is held back (a process that was not scheduled, a relay that
// stalled), not one node, and a replacement would be held back as well. On the bench's relay with
// 64 connections such a moment stopped nearly every connection at once (a trickle each): 156
// connections opened and 1.13 x the file fetched.
bool TransferSchedule::all_held_back(std::int64_t now_ms, double median) const {
    if (median <= 0) {
        return false;
    }
    std::int64_t bytes = 0;
    std::int64_t receiving_ms = 0;
    int receiving = 0;
    for (const Conn& k : conns_) {
        if (!k.busy || k.first_byte_ms < 0 || now_ms <= k.first_byte_ms) {
            continue;
        }
        std::int64_t before = 0; // what it had brought when the span began
        for (const auto& [ms, count] : k.samples) {
            if (ms > now_ms - trickle_span_ms) {
                break;
            }
            before = count;
        }
        bytes += k.request_bytes - before;
        receiving_ms += std::min(trickle_span_ms, now_ms - k.first_byte_ms);
        ++receiving;
    }
    return receiving >= 2 && static_cast<double>(bytes) * 1000.0 <
                                 median * replace_below_median * static_cast<double>(receiving_ms);
}

bool TransferSchedule::late(const Conn& k, std::int64_t now_ms) const {
    return k.busy && k.first_byte_ms < 0 && now_ms - k.sent_ms >= k.wait_ms;
}

// Counts each copy that has waited too long for its first byte once, as a late try of its piece:
// every later copy of that piece waits twice as long as the one before.
void TransferSchedule::note_late(std::int64_t now_ms) {
    for (Conn& k : conns_) {
        if (!k.late && late(k, now_ms)) {
            k.late = true;
            const auto it = pieces_.find(k.piece);
            if (it != pieces_.end()) {
                ++it->second.late_tries;
            }
        }
    }
}

bool TransferSchedule::proven(int c, double median) const {
    const Conn& k = conns_[static_cast<std::size_t>(c)];
    return k.open && k.last_rate >= 0 && median > 0 && !known_slow(c, median);
}

bool TransferSchedule::proven_idle(int c, const Piece& p, double median) const {
    for (std::size_t i = 0; i < conns_.size(); ++i) {
        const int d = static_cast<int>(i);
        if (d != c && !conns_[i].busy && !conns_[i].retired && p.failed_on != d &&
            proven(d, median)) {
            return true;
        }
    }
    return false;
}

bool TransferSchedule::known_slow(int c, double median) const {
    const Conn& k = conns_[static_cast<std::size_t>(c)];
    return median > 0 && k.last_rate >= 0 && k.last_rate < median * race_below_median;
}

// The lowest piece whose only copy is late for its first byte gets a second copy, which waits
// longer; the first keeps waiting, and the first of the two to bring a byte wins.
std::optional<TransferSchedule::Request> TransferSchedule::race_late(int c, std::int64_t now_ms) {
    if (bound_reached()) {
        return std::nullopt;
    }
    for (const auto& [first, p] : pieces_) {
        const std::vector<int> on = on_piece(first);
        if (on.size() == 1 && on[0] != c && p.filled < p.end &&
            late(conns_[static_cast<std::size_t>(on[0])], now_ms)) {
            return assign(c, first, now_ms);
        }
    }
    return std::nullopt;
}

void TransferSchedule::mark_stop(int c) {
    conns_[static_cast<std::size_t>(c)].to_stop = true;
}

TransferSchedule::Kept TransferSchedule::arrived(int c, std::int64_t count, std::int64_t now_ms) {
    see(now_ms);
    Conn& k = conns_[static_cast<std::size_t>(c)];
    Kept kept{k.position, k.position};
    if (count <= 0) {
        return kept;
    }
    if (!k.busy) {
        duplicate_bytes_ += count;
        return kept;
    }
    begun(c, now_ms);
    k.request_bytes += count;
    k.last_byte_ms = now_ms;
    k.samples.emplace_back(now_ms, k.request_bytes);
    const std::int64_t bytes = k.carried_bytes + k.request_bytes;
    const std::int64_t ms = std::max<std::int64_t>(k.carried_ms + (now_ms - k.sent_ms), 1);
    if (bytes >= estimate_bytes) {
        k.last_rate = static_cast<double>(bytes) * 1000.0 / static_cast<double>(ms);
    }
    while (k.samples.size() > 2 && k.samples[1].first <= now_ms - rate_span_ms) {
        k.samples.pop_front();
    }
    const auto it = pieces_.find(k.piece);
    if (it == pieces_.end()) {
        // Its piece is complete: whatever it brings now is a second copy.
        duplicate_bytes_ += count;
        k.position += count;
        if (k.position < k.request_end) {
            mark_stop(c);
        }
        return kept;
    }
    Piece& p = it->second;
    const std::int64_t piece_end = p.end;
    const std::int64_t reach = std::min(k.position + count, piece_end);
    if (k.position <= p.filled && reach > p.filled) {
        kept = {p.filled, reach};
        k.kept_this_request += reach - p.filled;
        p.filled = reach;
        progress_ms_ = now_ms;
        // Whoever fetched this piece before c and is now behind it has been overtaken; a copy
        // asked after c that has brought nothing new while c passed its start (and the slack it
        // was given) only brings second copies.
        for (const int d : on_piece(it->first)) {
            const Conn& other = conns_[static_cast<std::size_t>(d)];
            if (d == c) {
                continue;
            }
            if ((other.joined < k.joined && other.position < p.filled) ||
                (other.joined > k.joined && other.kept_this_request == 0 &&
                 p.filled > other.give_up_at)) {
                mark_stop(d);
            }
        }
    } else if (k.position > p.filled) {
        mark_stop(c); // cannot happen: a request starts at or before what has arrived
    }
    duplicate_bytes_ += count - (kept.end - kept.first);
    k.position += count;
    if (p.filled >= piece_end) {
        for (const int d : on_piece(it->first)) {
            if (d != c) {
                mark_stop(d); // the piece is whole: the others bring only second copies
            }
        }
        pieces_.erase(it);
    }
    if (k.position >= piece_end && k.position < k.request_end) {
        mark_stop(c); // its piece was split: the rest is another connection's
    }
    return kept;
}

void TransferSchedule::begun(int c, std::int64_t now_ms) {
    Conn& k = conns_[static_cast<std::size_t>(c)];
    if (k.busy && k.first_byte_ms < 0) {
        k.first_byte_ms = now_ms;
        latency_ms_ = (3 * latency_ms_ + (now_ms - k.sent_ms)) / 4;
        k.samples.emplace_back(now_ms, 0);
    }
}

void TransferSchedule::note_end_of_request(Conn& k, std::int64_t now_ms) {
    if (k.first_byte_ms >= 0) {
        k.carried_bytes += k.request_bytes;
        k.carried_ms += std::max<std::int64_t>(k.last_byte_ms - k.sent_ms, 0);
    }
    k.request_bytes = 0;
    k.first_byte_ms = -1;
    (void)now_ms;
    k.busy = false;
    k.to_stop = false;
}

void TransferSchedule::leave_piece(int c) {
    Conn& k = conns_[static_cast<std::size_t>(c)];
    k.busy = false;
    k.to_stop = false;
}

void TransferSchedule::done(int c, std::int64_t now_ms) {
    see(now_ms);
    Conn& k = conns_[static_cast<std::size_t>(c)];
    const auto it = pieces_.find(k.piece);
    note_end_of_request(k, now_ms);
    if (it != pieces_.end() && k.kept_this_request >= progress_bytes) {
        it->second.failures = 0;
    }
}

// A failed request closes its connection; the piece is asked again even past the bound on
// connections opened (else the transfer would hang), which stays bounded: each piece fails at
// most max_failures times in a row, and only 64 KiB of progress starts its count again.
bool TransferSchedule::failed(int c, std::int64_t now_ms) {
    see(now_ms);
    Conn& k = conns_[static_cast<std::size_t>(c)];
    const std::int64_t piece = k.piece;
    const bool progressed = k.kept_this_request >= progress_bytes;
    note_end_of_request(k, now_ms);
    k.open = false;
    const auto it = pieces_.find(piece);
    if (it == pieces_.end() || !on_piece(piece).empty()) {
        return true; // whole, or still fetched by another connection
    }
    Piece& p = it->second;
    if (progressed) {
        p.failures = 0;
    }
    ++p.failures;
    p.failed_on = c;
    p.not_before_ms = now_ms + s_.retry_pause_ms * p.failures;
    return p.failures <= s_.max_failures;
}

void TransferSchedule::retire(int c) {
    Conn& k = conns_[static_cast<std::size_t>(c)];
    leave_piece(c);
    k.retired = true;
    k.open = false;
    const auto it = pieces_.find(k.piece);
    if (it != pieces_.end()) {
        it->second.failed_on = c;
    }
}

void TransferSchedule::stopped(int c, std::int64_t now_ms) {
    see(now_ms);
    Conn& k = conns_[static_cast<std::size_t>(c)];
    note_end_of_request(k, now_ms);
    // Its connection is closed: the next request goes over a new one, of unknown speed.
    k.open = false;
    k.carried_bytes = 0;
    k.carried_ms = 0;
    k.last_rate = -1;
}

std::vector<int> TransferSchedule::take_stops(std::int64_t now_ms) {
    see(now_ms);
    note_late(now_ms);
    const double median = median_rate(now_ms);
    const bool held_back = all_held_back(now_ms, median);
    std::vector<int> out;
    for (std::size_t i = 0; i < conns_.size(); ++i) {
        Conn& k = conns_[i];
        if (!k.busy) {
            continue;
        }
        const int c = static_cast<int>(i);
        if (!k.to_stop && !bound_reached() && k.first_byte_ms < 0 && k.late) {
            // Late for its first byte: the first copy of a piece keeps waiting (it is raced); a
            // later copy that is late too makes way for another try that waits longer.
            for (const int d : on_piece(k.piece)) {
                if (d != c && conns_[static_cast<std::size_t>(d)].joined < k.joined) {
                    k.to_stop = true;
                }
            }
        }
        // Judged by its rate only once it has brought bytes, and only while it is alone on its
        // piece: a race settles itself (the copy passed is stopped).
        if (!k.to_stop && !bound_reached() && !held_back && k.first_byte_ms >= 0 && median > 0 &&
            active() > 1 && on_piece(k.piece).size() == 1) {
            const double r = judged_rate(c, now_ms, median);
            const auto left = static_cast<double>(k.request_end - k.position);
            const double latency_s = static_cast<double>(latency_ms_) / 1000.0;
            if (r >= 0 && r < median * replace_below_median &&
                (r == 0 || left / r > 2 * (latency_s + left / median))) {
                k.to_stop = true;
                if (const auto it = pieces_.find(k.piece); it != pieces_.end()) {
                    ++it->second.slow_stops;
                }
            }
        }
        if (k.to_stop) {
            out.push_back(c);
        }
    }
    return out;
}

void TransferSchedule::set_total(std::int64_t total) {
    total_ = std::max(total, contiguous());
    for (auto it = pieces_.begin(); it != pieces_.end();) {
        if (it->first >= total_) {
            it = pieces_.erase(it);
            continue;
        }
        it->second.end = std::min(it->second.end, total_);
        if (it->second.filled >= it->second.end) {
            it = pieces_.erase(it);
            continue;
        }
        ++it;
    }
    next_first_ = std::min(next_first_, total_);
}

std::int64_t TransferSchedule::chosen_block_size(std::int64_t remaining, int connections,
                                                 std::int64_t window_bytes, std::int64_t largest) {
    const std::int64_t n = std::max(connections, 1);
    const std::int64_t share = (std::max<std::int64_t>(remaining, 0) + n - 1) / n;
    const std::int64_t fits = window_bytes / (2 * n);
    return std::max(std::min({share, fits, largest}), min_chosen_block);
}

void TransferSchedule::set_rate_limit(double bytes_per_second) {
    rate_limit_ = std::max(bytes_per_second, 0.0);
}

void TransferSchedule::held(std::int64_t now_ms) {
    see(now_ms);
    progress_ms_ = std::max(progress_ms_, now_ms);
}

void TransferSchedule::set_block_size(std::int64_t bytes) {
    s_.block_size = std::max<std::int64_t>(bytes, 1);
    s_.window_bytes = std::max(s_.window_bytes, s_.block_size);
}

} // namespace quillmoor
