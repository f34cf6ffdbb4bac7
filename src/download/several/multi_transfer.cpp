#include "download/several/multi_transfer.h"

#include "base/digest.h"
#include "base/steady_clock.h"
#include "download/common/answer_identity.h"
#include "download/common/answer_verdict.h"
#include "download/common/block_checks.h"
#include "download/common/download_bounds.h"
#include "download/common/download_texts.h"
#include "download/common/local_file.h"
#include "download/common/ordered_writer.h"
#include "download/common/routines.h"
#include "download/common/transfer_failure.h"
#include "download/common/version_rule.h"
#include "download/several/body_intake.h"
#include "download/several/connection_ramp.h"
#include "download/several/connection_set.h"
#include "download/several/limit_turns.h"
#include "download/several/progress_reports.h"
#include "download/several/request_recorder.h"
#include "download/several/transfer_address.h"
#include "download/several/transfer_clock.h"
#include "download/several/transfer_connection.h"
#include "download/several/transfer_schedule.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

namespace {

// The first request learns the file's length; it is kept small so that the other connections
// start soon: 16 KB arrive within the round trip even on a capped link (its first burst).
constexpr std::int64_t first_block_limit = 16 * 1024;
constexpr int max_failures = 4;
// A connection late for its first byte is held by the server (given up) only once the server has
// served others for this long (or four first-byte latencies) of its wait.
constexpr std::int64_t held_grace_floor_ms = 500;
constexpr std::int64_t retry_pause_ms = 250;

// The block size once the length may be known (total -1: not yet): the one set, else chosen by
// the schedule's rule for the rest of the file.
std::int64_t planned_block_size(std::int64_t set, std::int64_t total, std::int64_t position,
                                int n) {
    if (set > 0) {
        return set;
    }
    if (total < 0) {
        return MultiTransfer::default_block_size;
    }
    return TransferSchedule::chosen_block_size(total - position, n, MultiTransfer::window_bytes,
                                               MultiTransfer::default_block_size);
}

TransferSchedule::Settings schedule_settings(std::int64_t first_block, int no_progress_ms) {
    TransferSchedule::Settings settings;
    settings.block_size = first_block;
    settings.window_bytes = std::max(MultiTransfer::window_bytes, first_block);
    settings.max_failures = max_failures;
    settings.retry_pause_ms = retry_pause_ms;
    settings.no_progress_limit_ms = no_progress_ms;
    return settings;
}

// The outcome message of a writer that stopped; empty while it writes.
Text writer_failure_message(const OrderedWriter& writer, std::int64_t total) {
    switch (writer.state()) {
    case OrderedWriter::State::writing:
        return {};
    case OrderedWriter::State::differs:
        return download_texts::local_file_differs();
    case OrderedWriter::State::disk_full:
        return total >= 0 ? disk_space_needed_message(writer.needed_bytes(), writer.free_bytes())
                          : disk_space_low_message();
    case OrderedWriter::State::not_written:
        return download_texts::cannot_write_file();
    }
    return {};
}

// Whether the whole file, length bytes, has every digest of digests.
bool file_has_digests(const LocalFile& file, std::int64_t length,
                      const std::vector<ExpectedDigest>& digests) {
    std::vector<Digest> hashes;
    for (const ExpectedDigest& d : digests) {
        hashes.emplace_back(d.kind);
    }
    constexpr std::int64_t step = 1024 * 1024;
    Bytes chunk;
    for (std::int64_t at = 0; at < length; at += step) {
        if (!file.read_at(at, static_cast<std::size_t>(std::min(step, length - at)), chunk)) {
            return false;
        }
        for (Digest& h : hashes) {
            h.update(chunk.data(), chunk.size());
        }
    }
    for (std::size_t i = 0; i < digests.size(); ++i) {
        std::string want = digests[i].hex;
        std::transform(want.begin(), want.end(), want.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (hashes[i].hex() != want) {
            return false;
        }
    }
    return true;
}

// What the user is told when answers came with other validators.
// Whether a connection other than the i-th last had its answer used and is still in the
// transfer.
bool another_serves(ConnectionSet& connections, const TransferSchedule& s, int i) {
    for (int k = 0; k < connections.count(); ++k) {
        if (k != i && !connections[k].last_failed && !s.retired(k)) {
            return true;
        }
    }
    return false;
}

} // namespace

struct MultiTransfer::Fields {
    bool initialised = false;
    bool downloading = false;
    bool stop_requested = false;
    // The running (or last) transfer's request, its values brought into their ranges.
    TransferRequest request;
    Text message;
    ProgressRoutine progress_routine;
    FinishRoutine finish_routine;
    std::optional<AnswerIdentity> version; // of the transfer's first answer
    // What the last transfer came to, beyond its message.
    std::int32_t status = 0;
    TransferFailure failure;
    TransferNote note = TransferNote::none;
    bool needs_digest = false;
    int settled = 1; // the connections in use at the end of the last transfer
};

// One transfer from start() to its end: a pump that hands the schedule's requests to idle
// connections, takes what every answer brings and lets one place (settle) decide what each
// finished request means. The first request goes alone: it learns the file's length and asks
// again for the local file's last bytes, which the writer compares before it appends.
struct MultiTransfer::Run {
    Fields& f;
    LocalFile& file;
    const std::int64_t length;      // the local file's length at the start
    const std::int64_t verify_from; // the first byte the first request asks for again
    const bool strict;              // only the version's answers are written (see version_rule.h)
    const bool version_kept;        // the version came from before this transfer
    OrderedWriter writer;
    ConnectionSet connections;
    bool foreign_seen = false; // an answer of other validators came
    std::optional<TransferSchedule> schedule;
    std::int64_t total = -1; // -1 until an answer states it
    std::int64_t block_size = first_block_limit;
    bool answered = false;   // any answer at all in this transfer
    bool first_used = false; // the first request's answer has been taken
    bool finished = false;
    const TransferClock clock;
    BodyIntake intake{length,   writer, [this](TransferConnection& c) { return judge(c); },
                      schedule, total,  clock};
    const RequestRecorder recorder{f.request.request_log, clock};
    ProgressReports reports{f.progress_routine, f.request.path};
    TransferAddress address;
    LimitTurns limit; // shared by the connections
    // How many of the connections are in use: which ones take requests (in_use) and which have
    // brought a byte since (served).
    ConnectionRamp ramp;
    std::vector<char> in_use;
    std::vector<char> served;
    // Of a connection never served that waits for its first byte: the request it waits on (its
    // sent time) and when others were first seen served meanwhile (-1: not yet).
    std::vector<std::int64_t> waiting_since;
    std::vector<std::int64_t> others_seen;
    int blocks_for = 0; // the connections the blocks are cut for

    Run(Fields& fields, LocalFile& local, std::int64_t local_length, int n, bool automatic,
        bool only_version, bool kept)
        : f(fields), file(local), length(local_length),
          verify_from(first_block_range(local_length, 1).first), strict(only_version),
          version_kept(kept), writer(local, local_length, verify_from, fields.request.free_space),
          connections(n, BodyIntake::sink_to(&intake), fields.request.no_progress_limit_ms,
                      fields.request.ca_file, fields.request.proxy),
          address(fields.request.url), limit(fields.request.rate_limit, connections, n),
          ramp({.most = n, .automatic = automatic}, clock.ms()),
          in_use(static_cast<std::size_t>(n), 0), served(static_cast<std::size_t>(n), 0),
          waiting_since(static_cast<std::size_t>(n), -1),
          others_seen(static_cast<std::size_t>(n), -1) {
        writer.set_observer(f.request.append_observer);
    }

    std::int64_t position() const { return std::max(writer.position(), length); }

    bool send(TransferConnection& c, std::int64_t first, std::int64_t end) {
        c.sent_ms = clock.ms();
        return connections.send(c, address.for_request(c), f.request.referer, first, end);
    }

    // Ends every request still running, telling the request log of each.
    void detach_all() {
        recorder.log_busy_stopped(connections);
        connections.detach_all();
    }

    void report_progress() { reports.report(total, position()); }

    // Writes what continues the file, reporting each time the write position passes a block's
    // end; empty text to go on.
    Text write() {
        const OrderedWriter::State state = writer.flush(total, [this](std::int64_t at) {
            reports.passed(at, length, block_size, total, position());
            // A stop (asked for by the progress routine) ends the transfer after what it saw.
            return !f.stop_requested;
        });
        if (state == OrderedWriter::State::not_written && writer.write_error() != 0) {
            f.failure = write_failure(writer.write_error());
        }
        return writer_failure_message(writer, total);
    }

    // The version rule's step for c's answer, its head read.
    VersionStep judge(TransferConnection& c) {
        const bool same = matches_version(f.version, c.identity());
        if (same) {
            c.foreign_in_a_row = 0;
            return VersionStep::write;
        }
        foreign_seen = true;
        ++c.foreign_in_a_row;
        // Connections that rest, or will once their answer ends, serve no more.
        int others_serving = 0;
        for (int k = 0; k < connections.count(); ++k) {
            if (k != c.index() && !connections[k].resting && !schedule->retired(k)) {
                ++others_serving;
            }
        }
        VersionFacts facts;
        facts.same_version = false;
        facts.first_answer = !first_used;
        facts.version_kept = version_kept;
        facts.digest_known = !f.request.digests.empty();
        facts.strict = strict;
        facts.foreign_in_a_row = c.foreign_in_a_row;
        facts.others_serving = others_serving;
        const VersionStep step = judge_version(facts);
        c.resting = step == VersionStep::rest;
        return step;
    }

    // Idle connections get what the schedule asks of them; until the first answer has been
    // taken, one request goes alone.
    bool ask() {
        const std::int64_t now = clock.ms();
        for (int i = 0; i < connections.count(); ++i) {
            TransferConnection& c = connections[i];
            if (!first_used && connections.any_busy()) {
                return true;
            }
            if (c.busy || schedule->retired(i) || !in_use[static_cast<std::size_t>(i)]) {
                continue;
            }
            const std::optional<TransferSchedule::Request> request = schedule->next(i, now);
            if (request && !send(c, request->first, request->end)) {
                return false;
            }
        }
        return true;
    }

    // Runs the transfer; returns its outcome message.
    Text go() {
        if (!connections.ready() || !limit.ready()) {
            return download_texts::no_connection();
        }
        total = f.request.size_bound; // -1 when no size is known beforehand
        const BlockRange first = first_block_range(length, first_block_limit);
        block_size = first.last + 1 - first.first;
        schedule.emplace(first.first, total >= 0 ? total : TransferSchedule::unknown_total,
                         schedule_settings(block_size, f.request.no_progress_limit_ms),
                         connections.count(), clock.ms());
        TransferSchedule& s = *schedule;
        limit.tell(s);
        use_wanted();
        for (;;) {
            if (f.stop_requested || !f.downloading) {
                return download_texts::stopped_by_user();
            }
            if (!ask()) {
                return download_texts::no_connection();
            }
            if (!s.has_work() && !connections.any_busy()) {
                return download_texts::wrong_range(); // nothing left to ask, yet not whole
            }
            if (!connections.perform()) {
                return download_texts::no_connection();
            }
            while (const auto done = connections.next_done()) {
                recorder.log(*done->first, RequestLine::End::answered, done->second);
                const bool was_first = !first_used;
                if (Text ended = settle(*done->first, done->second); !ended.empty()) {
                    return ended;
                }
                if (was_first && first_used) {
                    plan_blocks();
                }
            }
            for (const int c : s.take_stops(clock.ms())) {
                if (connections[c].busy) {
                    recorder.log(connections[c], RequestLine::End::stopped, CURLE_OK);
                }
                connections.detach(connections[c]);
                s.stopped(c, clock.ms());
            }
            steer();
            if (Text failure = write(); !failure.empty()) {
                return failure;
            }
            if (s.complete() && writer.position() >= s.total()) {
                finished = true;
                total = s.total();
                return download_texts::finished();
            }
            if (f.stop_requested) {
                return download_texts::stopped_by_user();
            }
            // However often connections are replaced, a transfer that brings nothing new for
            // the no-progress time ends.
            if (s.stalled(clock.ms())) {
                return download_texts::block_timed_out();
            }
            reports.tick(intake.received(), total, position());
            // Held connections take their turns under a speed limit; then the wait hook runs
            // (it may call stop()) and the loop waits a little.
            if (!connections.wait(limit.turn(connections, s, clock))) {
                return download_texts::no_connection();
            }
        }
    }

    // The block size for the connections in use, once the first answer has been taken.
    void plan_blocks() {
        blocks_for = ramp.planned();
        block_size = planned_block_size(f.request.block_size, total, position(), blocks_for);
        schedule->set_block_size(block_size);
    }

    // The connections in use, but except, on which bytes arrived after since.
    int served_since(std::int64_t since, int except) const {
        int n = 0;
        for (std::size_t j = 0; j < in_use.size(); ++j) {
            const int c = static_cast<int>(j);
            n += in_use[j] && c != except && schedule->last_byte_ms(c) > since ? 1 : 0;
        }
        return n;
    }

    int in_use_count() const {
        return static_cast<int>(std::count(in_use.begin(), in_use.end(), 1));
    }

    // The connections in use that have brought a byte.
    int serving() const {
        int n = 0;
        for (std::size_t i = 0; i < in_use.size(); ++i) {
            n += in_use[i] && served[i] ? 1 : 0;
        }
        return n;
    }

    void tell(const std::optional<ConnectionStep>& step) {
        if (!step) {
            return;
        }
        if (f.request.connection_log) {
            f.request.connection_log(*step);
        }
        use_wanted();
    }

    // Brings the connections in use to the ramp's number: more are taken in from the lowest
    // free one; fewer are given back, first those the server never served (their requests are
    // stopped: the server holds them), then idle ones, then busy ones, which end their request.
    // A connection resting on answers of other validators stays counted, so that it is not
    // replaced by a new one (which might reach another such node).
    void use_wanted() {
        TransferSchedule& s = *schedule;
        const auto n = in_use.size();
        int count = in_use_count();
        for (std::size_t i = 0; i < n && count < ramp.wanted(); ++i) {
            if (!in_use[i] && !s.retired(static_cast<int>(i))) {
                in_use[i] = 1;
                ++count;
            }
        }
        for (int pass = 0; pass < 3 && count > ramp.wanted(); ++pass) {
            for (std::size_t k = n; k-- > 0 && count > ramp.wanted();) {
                TransferConnection& c = connections[static_cast<int>(k)];
                const bool give_back = pass == 0 ? !served[k] : pass == 1 ? !c.busy : true;
                if (!in_use[k] || !give_back) {
                    continue;
                }
                in_use[k] = 0;
                --count;
                if (c.busy && !served[k]) {
                    recorder.log(c, RequestLine::End::stopped, CURLE_OK);
                    connections.detach(c);
                    s.stopped(static_cast<int>(k), clock.ms());
                }
            }
        }
    }

    // Once the first answer is in: notes which connections have been served, gives up one the
    // server holds silent (never served, no first byte past its wait while others brought
    // bytes), and lets the ramp measure the transfer and change the number in use.
    void steer() {
        TransferSchedule& s = *schedule;
        const std::int64_t now = clock.ms();
        for (int i = 0; i < connections.count(); ++i) {
            const TransferConnection& c = connections[i];
            if (c.busy && (c.body_bytes > 0 || c.first_chunk_held())) {
                served[static_cast<std::size_t>(i)] = 1;
            }
        }
        if (!first_used) {
            return;
        }
        const std::int64_t grace = std::max(held_grace_floor_ms, 4 * s.first_byte_latency_ms());
        for (int i = 0; i < connections.count(); ++i) {
            const auto k = static_cast<std::size_t>(i);
            TransferConnection& c = connections[i];
            if (!in_use[k] || served[k] || !c.busy) {
                continue;
            }
            // When the server was first seen serving others while this one waits.
            if (waiting_since[k] != c.sent_ms) {
                waiting_since[k] = c.sent_ms;
                others_seen[k] = -1;
            }
            const int others = served_since(c.sent_ms, i);
            if (others_seen[k] < 0 && others > 0) {
                others_seen[k] = now;
            }
            // Held only when it is late and the server has gone on serving others for a while
            // meanwhile: a server slow for everyone answers them all within moments of each
            // other, and is not holding this one.
            if (!s.late_for_first_byte(i, now) || others_seen[k] < 0 ||
                now - others_seen[k] < grace) {
                continue;
            }
            recorder.log(c, RequestLine::End::stopped, CURLE_OK);
            connections.detach(c);
            s.stopped(i, now);
            s.retire(i);
            in_use[k] = 0;
            tell(ramp.held(others, now));
        }
        const std::int64_t left = total >= 0 ? std::max<std::int64_t>(total - position(), 0)
                                             : TransferSchedule::unknown_total;
        tell(ramp.tick(now, intake.received(), serving(), s.first_byte_latency_ms(), left));
        if (ramp.planned() != blocks_for) {
            plan_blocks();
        }
    }

    // What a finished request means, decided in this one place: use its answer, ask again, go
    // on with fewer connections, go back to the first address, or end the transfer. Empty text
    // to go on, else the transfer's outcome.
    Text settle(TransferConnection& c, CURLcode result) {
        TransferSchedule& s = *schedule;
        const int i = c.index();
        if (!intake.fault().empty()) {
            return intake.fault();
        }
        switch (c.version_step) {
        case VersionStep::write:
        case VersionStep::write_unproven:
            break;
        case VersionStep::set_aside:
            s.stopped(i, clock.ms()); // its piece is asked again, over a new connection
            return {};
        case VersionStep::rest:
            s.retire(i);
            return {};
        case VersionStep::changed:
            if (!version_kept && f.request.digests.empty()) {
                f.note = TransferNote::validators_set_aside;
                f.needs_digest = true;
            }
            return download_texts::remote_file_changed();
        }
        const AnswerFacts facts = c.facts(result, answered);
        c.last_failed = true; // until the answer is taken
        f.status = facts.transport_failed ? 0 : c.status();
        answered = answered || (!facts.transport_failed && c.status() > 0);
        if (facts.transport_failed && f.failure.kind != TransferFailure::Kind::write) {
            f.failure = c.failure(result);
        }
        const AnswerJudgement j = classify_answer(facts, c.reason());
        switch (j.verdict) {
        case AnswerVerdict::use:
            return use_answer(c);
        case AnswerVerdict::stop:
            return j.message;
        case AnswerVerdict::original_address:
            // The address the redirects ended at refuses: the first address is asked again (an
            // address learned since, from a new redirect, is kept).
            address.refused(c.url());
            s.stopped(i, clock.ms());
            return {};
        case AnswerVerdict::fewer_connections:
            if (s.active() > 1 && another_serves(connections, s, i)) {
                s.retire(i);
                in_use[static_cast<std::size_t>(i)] = 0;
                // The others stay, served or still starting: the server refused only this one.
                tell(ramp.refused(in_use_count(), clock.ms()));
                use_wanted();
                // None of the given-up connections may stay open in the pool.
                return connections.limit(s.active()) ? Text() : download_texts::no_connection();
            }
            break;
        case AnswerVerdict::retry:
            break;
        }
        return s.failed(i, clock.ms()) ? Text() : j.message;
    }

    // A 206 or 416 answer that has come to its end.
    Text use_answer(TransferConnection& c) {
        TransferSchedule& s = *schedule;
        const int i = c.index();
        if (c.status() == 416) {
            s.stopped(i, clock.ms());
            return judge_416(c);
        }
        if (c.refused_body) {
            return download_texts::wrong_range();
        }
        if (c.body_bytes != c.answer_last + 1 - c.first()) {
            // Shorter than its own range says: what came is kept, the rest asked again.
            return s.failed(i, clock.ms()) ? Text() : download_texts::wrong_range();
        }
        c.last_failed = false;
        first_used = true;
        served[static_cast<std::size_t>(i)] = 1; // however short its answer was
        if (f.failure.kind != TransferFailure::Kind::write) {
            f.failure = {};
        }
        address.learn(c, connections); // later requests ask where its redirects ended
        if (c.answer_last + 1 < c.end() && total < 0) {
            intake.learn_total(c.answer_last + 1); // a short answer ends a file of unstated length
        }
        s.done(i, clock.ms());
        return {};
    }

    // A 416 proves the end of the file only when the request began at the write position and
    // nothing in this transfer contradicts it.
    Text judge_416(TransferConnection& c) {
        const std::int64_t at = position();
        const BlockFault found =
            check_unsatisfiable(c.content_range(), c.first(), at, total, at > length);
        if (found != BlockFault::none) {
            return block_fault_message(found);
        }
        first_used = true;
        intake.learn_total(at);
        return {};
    }
};

MultiTransfer::MultiTransfer() : f_(std::make_unique<Fields>()) {}

MultiTransfer::~MultiTransfer() {
    stop();
}

bool MultiTransfer::init(ProgressRoutine progress, FinishRoutine finish) {
    if (f_->initialised || f_->downloading) {
        return false;
    }
    f_->initialised = true;
    f_->progress_routine = std::move(progress);
    f_->finish_routine = std::move(finish);
    f_->stop_requested = false;
    return true;
}

namespace {

// request with its values brought into their ranges, and the file system's free space when it
// names no other.
TransferRequest within_bounds(const TransferRequest& request) {
    TransferRequest r = request;
    if (r.connections != TransferRequest::auto_connections) {
        r.connections = std::clamp(r.connections, 1, MultiTransfer::max_connections);
    }
    r.block_size = std::clamp<std::int64_t>(r.block_size, 0, MultiTransfer::max_block_size);
    r.no_progress_limit_ms = std::max(r.no_progress_limit_ms, 100);
    r.rate_limit = std::max<std::int64_t>(r.rate_limit, 0);
    r.size_bound = r.size_bound > 0 ? r.size_bound : -1;
    if (!r.free_space) {
        r.free_space = [path = r.path] {
            return free_space_at(path);
        };
    }
    return r;
}

} // namespace

void MultiTransfer::report_finish(std::int32_t status, std::int64_t position, std::int64_t total) {
    if (f_->request.finish_hold && f_->downloading && f_->request.finish_hold(status, position)) {
        return;
    }
    if (!f_->finish_routine) {
        return;
    }
    const FinishRoutine routine = f_->finish_routine;
    routine(f_->request.url, status, f_->message, percent_of(position, total));
}

bool MultiTransfer::start(const TransferRequest& request) {
    Fields& f = *f_;
    if (!f.initialised) {
        f.message = download_texts::not_initialised();
        report_finish(0, 0, 0);
        return false;
    }
    if (f.downloading) {
        f.message = download_texts::already_running();
        report_finish(0, 0, 0);
        return false;
    }
    f.request = within_bounds(request);
    // Brought into range by within_bounds; a transfer that finds its own number may use them all.
    const bool automatic = f.request.connections == TransferRequest::auto_connections;
    const int n = automatic ? max_connections : f.request.connections;
    f.settled = automatic ? ConnectionRamp::Settings{}.first : n;
    f.status = 0;
    f.failure = {};
    f.note = TransferNote::none;
    f.needs_digest = false;
    LocalFile file;
    const std::int64_t length = file.open_for_append(f.request.path) ? file.length() : -1;
    if (length < 0) {
        f.message = download_texts::cannot_open_file();
        report_finish(0, 0, 0);
        return false;
    }
    f.downloading = true;
    f.stop_requested = false;
    f.message.clear();
    f.version = f.request.version;
    const bool version_kept = f.version.has_value();
    bool complete = false;
    bool strict = false; // after a digest that failed: only the version's answers
    std::int64_t from = length;
    std::int64_t position = length;
    std::int64_t total = 0;
    for (;;) {
        Run run(f, file, from, n, automatic, strict, version_kept || strict);
        f.message = run.go();
        run.detach_all();
        f.settled = run.ramp.wanted();
        complete = run.finished;
        position = run.position();
        total = run.total < 0 ? 0 : run.total;
        // Bytes that cannot be trusted are cut off, so that the file stays an exact prefix of
        // the version: after two copies that disagreed, and answers of other validators that
        // the digest did not prove (or could not yet: the transfer ended before the end).
        std::int64_t cut = run.intake.disagreed_from();
        const std::int64_t unproven = run.intake.first_unproven();
        if (unproven >= 0) {
            if (complete && file_has_digests(file, total, f.request.digests)) {
                f.note = TransferNote::validators_proven;
            } else if (complete && !strict) {
                // The digest failed: the rest is fetched again from the version's answers.
                if (!file.cut_to(unproven)) {
                    f.message = download_texts::cannot_write_file();
                    complete = false;
                } else {
                    from = unproven;
                    strict = true;
                    continue;
                }
            } else {
                cut = cut < 0 ? unproven : std::min(cut, unproven);
            }
        } else if (run.foreign_seen && complete && f.request.digests.empty()) {
            f.note = TransferNote::validators_set_aside;
        }
        if (cut >= 0 && cut < position) {
            cut = std::max(cut, length);
            complete = false;
            if (file.cut_to(cut)) {
                position = cut;
            }
        }
        if (complete) {
            run.report_progress();
        }
        break;
    }
    file.close();
    report_finish(f.status, position, total);
    f.downloading = false;
    f.stop_requested = false;
    return complete;
}

void MultiTransfer::stop() {
    if (f_->downloading) {
        f_->stop_requested = true;
    }
}

bool MultiTransfer::initialised() const {
    return f_->initialised;
}
bool MultiTransfer::downloading() const {
    return f_->downloading;
}
const Text& MultiTransfer::message() const {
    return f_->message;
}
int MultiTransfer::connections() const {
    return f_->settled;
}
std::int32_t MultiTransfer::last_status() const {
    return f_->status;
}
const TransferFailure& MultiTransfer::failure() const {
    return f_->failure;
}
const std::optional<AnswerIdentity>& MultiTransfer::version() const {
    return f_->version;
}
TransferNote MultiTransfer::note() const {
    return f_->note;
}
bool MultiTransfer::needs_digest() const {
    return f_->needs_digest;
}

} // namespace quillmoor
