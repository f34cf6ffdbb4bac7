#include "download/multi_transfer.h"

#include "download/answer_identity.h"
#include "download/answer_verdict.h"
#include "download/block_checks.h"
#include "download/content_range.h"
#include "download/download_bounds.h"
#include "download/download_texts.h"
#include "download/local_file.h"
#include "download/private/transfer_connection.h"
#include "download/request_object.h"
#include "download/transfer_schedule.h"
#include "net/multi_loop.h"
#include "net/url_encoding.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::int64_t smallest_chosen_block = 64 * 1024;
// The first request learns the file's length; it is kept small so that the other connections
// start soon: 16 KB arrive within the round trip even on a capped link (its first burst).
constexpr std::int64_t first_block_limit = 16 * 1024;
constexpr int max_failures = 4;
constexpr std::int64_t retry_pause_ms = 250;
constexpr auto report_interval = std::chrono::milliseconds(500);

} // namespace

struct MultiTransfer::Fields {
    bool initialised = false;
    bool downloading = false;
    bool stop_requested = false;
    int connections = 1;
    std::int64_t block_size = 0;
    int no_progress_limit_ms = default_no_progress_limit_ms;
    Text url;
    Text referer;
    Text local_path;
    Text message;
    ProgressRoutine progress_routine;
    FinishRoutine finish_routine;
    AppendObserver append_observer;
    FinishHold finish_hold;
    std::int64_t size_bound = -1;
    bool keep_version = false;
    std::optional<AnswerIdentity> version; // of the transfer's first answer
};

// One transfer from start() to its end: the first request alone (it learns the length and checks
// the bytes the local file holds), then the schedule's requests over every connection.
struct MultiTransfer::Run {
    Fields& f;
    LocalFile& file;
    MultiLoop loop;
    std::vector<std::unique_ptr<TransferConnection>> connections;
    std::optional<TransferSchedule> schedule;
    std::map<std::int64_t, Bytes> held; // bytes past the write position, by their offset
    std::int64_t written = 0;           // the write position
    std::int64_t start_position = 0;
    std::int64_t total = -1; // -1 until an answer states it
    std::int64_t block_size = 0;
    std::int64_t received = 0; // body bytes received, for the speed
    std::int32_t last_status = 0;
    bool answered = false; // any answer at all in this transfer
    bool finished = false;
    bool first_done = false;
    bool disk_space_low = false; // a write stopped before free disk space ran low
    Text fault;                  // a fault the body sink found: ends the transfer
    SteadyClock::time_point started = SteadyClock::now();
    std::deque<std::pair<SteadyClock::time_point, std::int64_t>> samples;
    SteadyClock::time_point last_report{};
    std::int64_t reported_block = -1;
    const std::string url;  // the address the transfer began with
    std::string direct_url; // where redirects of this transfer ended; empty: none learned

    Run(Fields& fields, LocalFile& local, std::int64_t position)
        : f(fields), file(local), written(position), start_position(position),
          url(encode_unsafe_url_bytes(fields.url)) {}

    std::int64_t now_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started)
            .count();
    }

    TransferConnection& conn(int i) { return *connections[static_cast<std::size_t>(i)]; }
    int count() const { return static_cast<int>(connections.size()); }

    bool make_connections(int n) {
        if (!loop.ready() || !limit_connections(n)) {
            return false;
        }
        for (int i = 0; i < n; ++i) {
            connections.push_back(std::make_unique<TransferConnection>(
                i,
                [this](TransferConnection& c, const char* data, std::size_t size) {
                    return take_body(c, data, size);
                },
                default_connect_limit_ms, f.no_progress_limit_ms));
            if (!connections.back()->ready()) {
                return false;
            }
        }
        return true;
    }

    // At most n connections to the server, open or waiting in curl's pool: a server that
    // allows only so many sees no more.
    bool limit_connections(int n) {
        return curl_multi_setopt(loop.handle(), CURLMOPT_MAX_HOST_CONNECTIONS,
                                 static_cast<long>(n)) == CURLM_OK &&
               curl_multi_setopt(loop.handle(), CURLMOPT_MAXCONNECTS, static_cast<long>(n)) ==
                   CURLM_OK;
    }

    bool send(TransferConnection& c, std::int64_t first, std::int64_t end) {
        c.sent_to_redirect_target = !direct_url.empty();
        if (!c.prepare(c.sent_to_redirect_target ? direct_url : url, f.referer, first, end)) {
            return false;
        }
        if (loop.add(c.easy(), &c) != CURLM_OK) {
            return false;
        }
        c.busy = true;
        return true;
    }

    void detach(TransferConnection& c) {
        if (c.busy) {
            // Stopping a request before its answer ends closes its connection.
            loop.remove(c.easy());
            c.busy = false;
        }
    }

    void detach_all() {
        for (auto& c : connections) {
            detach(*c);
        }
    }

    bool another_served(const TransferConnection& c) const {
        return std::any_of(connections.begin(), connections.end(), [&](const auto& d) {
            return d->index() != c.index() && !d->last_failed &&
                   !(schedule && schedule->retired(d->index()));
        });
    }

    // The body sink. The first request's body is kept whole (it is checked against the local
    // file before anything is written); every later answer is checked on its first bytes and
    // then handed to the schedule, which says which of its bytes are new.
    bool take_body(TransferConnection& c, const char* data, std::size_t n) {
        const std::int64_t size = static_cast<std::int64_t>(n);
        if (!first_done) {
            if (c.body_bytes + size > c.end() - c.first()) {
                return false; // more than the block asked for
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
            c.body.insert(c.body.end(), bytes, bytes + n);
            c.body_bytes += size;
            received += size;
            return true;
        }
        if (!c.body_checked && !check_answer_start(c)) {
            return false;
        }
        if (c.body_bytes + size > c.answer_last + 1 - c.first()) {
            fault = download_texts::wrong_range();
            return false;
        }
        received += size;
        const std::int64_t at = c.first() + c.body_bytes;
        c.body_bytes += size;
        const TransferSchedule::Kept kept = schedule->arrived(c.index(), size, now_ms());
        if (kept.end > kept.first) {
            const auto* from = reinterpret_cast<const std::uint8_t*>(data) + (kept.first - at);
            held.emplace(kept.first, Bytes(from, from + (kept.end - kept.first)));
        }
        return true;
    }

    // A 206 answer's range must begin where the request did, end within it and state the total
    // this transfer knows, before any of its bytes is kept.
    bool check_answer_start(TransferConnection& c) {
        c.body_checked = true;
        if (c.status() != 206) {
            return false;
        }
        if (!matches_version(f.version, c.identity())) {
            fault = download_texts::remote_file_changed();
            return false;
        }
        const std::optional<ContentRange> cr = parse_content_range(c.content_range());
        if (!cr || cr->unsatisfied || cr->first != c.first() || cr->last >= c.end()) {
            fault = c.content_range().empty() ? download_texts::length_unknown()
                                              : download_texts::wrong_range();
            return false;
        }
        if (total >= 0 && cr->total >= 0 && cr->total != total) {
            fault = download_texts::remote_file_changed();
            return false;
        }
        if (total >= 0 && cr->last >= total) {
            fault = download_texts::wrong_range();
            return false;
        }
        if (total < 0 && cr->total >= 0) {
            total = cr->total; // a file first given as of unknown length
            schedule->set_total(total);
        }
        c.answer_last = cr->last;
        return true;
    }

    AnswerJudgement classify(TransferConnection& c, CURLcode result) {
        AnswerFacts facts;
        facts.transport_failed = result != CURLE_OK && !c.ended_after_header() && !c.refused_body;
        facts.timed_out = result == CURLE_OPERATION_TIMEDOUT;
        facts.delivered_before = !c.last_failed;
        facts.answered_before = answered;
        facts.asked_redirect_target = c.sent_to_redirect_target;
        facts.status = c.status();
        c.last_failed = true; // until the answer is taken
        last_status = facts.transport_failed ? 0 : c.status();
        if (!facts.transport_failed && c.status() > 0) {
            answered = true;
        }
        return classify_answer(facts, c.reason());
    }

    // Checks the first request's answer; on success its body holds the new bytes only.
    Text judge_first(TransferConnection& c) {
        if (c.status() == 416) {
            return judge_416(c);
        }
        if (c.refused_body) {
            return download_texts::wrong_range();
        }
        // One version only: the first answer sets it (or must match the one kept).
        if (!matches_version(f.version, c.identity())) {
            return download_texts::remote_file_changed();
        }
        const BlockRange asked{c.first(), c.end() - 1};
        const CheckedBlock checked = check_block(c.content_range(), c.body.size(), asked, total);
        if (checked.fault != BlockFault::none) {
            return block_fault_message(checked.fault);
        }
        const std::int64_t end = checked.range.last + 1;
        // A block shorter than asked ends the file: it must end where a stated total says.
        if (checked.range.last < asked.last && checked.total >= 0 && checked.total != end) {
            return download_texts::wrong_range();
        }
        if (checked.total >= 0) {
            total = checked.total;
        }
        if (checked.range.first < start_position) {
            // The resume check: the bytes the local file holds must come back unchanged.
            Bytes tail;
            const auto overlap = static_cast<std::size_t>(start_position - checked.range.first);
            if (!file.read_at(checked.range.first, overlap, tail)) {
                return download_texts::local_file_differs();
            }
            const BlockFault fault_found =
                check_resume_overlap(checked, c.body.data(), start_position, tail);
            if (fault_found != BlockFault::none) {
                return block_fault_message(fault_found);
            }
            c.body.erase(c.body.begin(), c.body.begin() + static_cast<std::ptrdiff_t>(overlap));
        }
        if (checked.range.last < asked.last && total < 0) {
            total = end; // a file of unstated length ends with its first short block
        }
        if (!c.body.empty()) {
            held.emplace(start_position, std::move(c.body));
            c.body = Bytes();
        }
        return {};
    }

    // A 416 proves the end of the file only when the request began at the write position and
    // nothing in this transfer contradicts it.
    Text judge_416(TransferConnection& c) {
        const BlockFault found = check_unsatisfiable(c.content_range(), c.first(), written, total,
                                                     written > start_position);
        if (found != BlockFault::none) {
            return block_fault_message(found);
        }
        total = written;
        if (schedule) {
            schedule->set_total(total);
        }
        return {};
    }

    void note_speed_sample() {
        const auto now = SteadyClock::now();
        samples.emplace_back(now, received);
        while (samples.size() > 2 && now - samples[1].first >= std::chrono::seconds(1)) {
            samples.pop_front();
        }
    }

    // KB per second over about the last second: the bytes actually received on every
    // connection, not the blocks asked for.
    std::int32_t speed() const {
        if (samples.size() < 2) {
            return 0;
        }
        const auto& [t0, b0] = samples.front();
        const auto& [t1, b1] = samples.back();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
        if (ms <= 0) {
            return 0;
        }
        return static_cast<std::int32_t>(static_cast<double>(b1 - b0) / 1.024 /
                                         static_cast<double>(ms));
    }

    std::int64_t position() const { return written; }

    void report_progress() {
        last_report = SteadyClock::now();
        if (!f.progress_routine) {
            return;
        }
        const ProgressRoutine routine = f.progress_routine;
        const std::int64_t known = total < 0 ? 0 : total;
        routine(f.local_path, known, speed(), percent_of(position(), known));
    }

    // Appends every held byte that continues the file; false when a write failed. Reports the
    // progress each time the write position passes a block's end.
    bool write_in_order() {
        // A stop (asked for by the progress routine) ends the transfer after what it saw.
        while (!f.stop_requested) {
            const auto it = held.find(written);
            if (it == held.end()) {
                break;
            }
            const Bytes bytes = std::move(it->second);
            held.erase(it);
            if (!bytes.empty()) {
                // Of unknown length, a file could grow without end: stop before the disk fills.
                if (total < 0 && !leaves_free_space(free_space_at(f.local_path),
                                                    static_cast<std::int64_t>(bytes.size()))) {
                    disk_space_low = true;
                    return false;
                }
                if (!file.write(bytes.data(), bytes.size())) {
                    return false;
                }
                if (f.append_observer) {
                    f.append_observer(written, bytes.data(), bytes.size());
                }
            }
            written += static_cast<std::int64_t>(bytes.size());
            const std::int64_t block_index =
                block_size > 0 ? (written - start_position) / block_size : 0;
            if (block_index != reported_block || (total >= 0 && written == total)) {
                reported_block = block_index;
                report_progress();
            }
        }
        return true;
    }

    Text write_failure() const {
        return disk_space_low ? disk_space_low_message() : download_texts::cannot_write_file();
    }

    // Lets the wait hook run (it may call stop()), then waits a little for any connection.
    bool wait() {
        loop.call_wait_hook_when_due();
        note_speed_sample();
        if (SteadyClock::now() - last_report >= report_interval) {
            report_progress();
        }
        return loop.poll() != MultiLoop::Wait::failed;
    }

    // The block size for the blocks after the first, once the total may be known.
    std::int64_t planned_block_size(int n) const {
        if (f.block_size > 0) {
            return f.block_size;
        }
        if (total < 0) {
            return MultiTransfer::default_block_size;
        }
        const std::int64_t left = total - position();
        const std::int64_t share = (left + n - 1) / std::max(n, 1);
        return std::clamp(share, smallest_chosen_block, MultiTransfer::default_block_size);
    }

    // Moves every transfer on; false when curl cannot.
    bool perform() { return loop.perform() == CURLM_OK; }

    // The next finished request: its connection and curl's result.
    std::optional<std::pair<TransferConnection*, CURLcode>> next_done() {
        const std::optional<FinishedTransfer> done = loop.next_finished();
        if (!done || done->owner == nullptr) {
            return std::nullopt;
        }
        auto* c = static_cast<TransferConnection*>(done->owner);
        detach(*c);
        return std::make_pair(c, done->result);
    }

    // The first request alone, retried after passing failures; empty text once it is taken.
    Text first_request() {
        const std::int64_t first_size =
            std::min(f.block_size > 0 ? f.block_size : first_block_limit, first_block_limit);
        // The first request also asks again for the local file's last bytes: the resume check.
        BlockRange range = first_block_range(start_position, first_size);
        if (total > range.first && range.last >= total) {
            range.last = total - 1; // a size known beforehand: nothing past it is asked for
        }
        int failures = 0;
        std::int64_t not_before = 0;
        std::vector<bool> retired(connections.size(), false);
        int failed_on = -1;
        for (;;) {
            if (f.stop_requested || !f.downloading) {
                return download_texts::stopped_by_user();
            }
            const bool any_busy = std::any_of(connections.begin(), connections.end(),
                                              [](const auto& c) { return c->busy; });
            if (!any_busy && now_ms() >= not_before) {
                // Another connection than the one that failed, when there is one.
                int pick = -1;
                for (int i = 0; i < count(); ++i) {
                    if (!retired[static_cast<std::size_t>(i)] && (pick < 0 || pick == failed_on)) {
                        pick = i;
                    }
                }
                if (pick < 0 || !send(conn(pick), range.first, range.last + 1)) {
                    return download_texts::no_connection();
                }
            }
            if (!perform()) {
                return download_texts::no_connection();
            }
            while (const auto done = next_done()) {
                TransferConnection& c = *done->first;
                const AnswerJudgement j = classify(c, done->second);
                switch (j.verdict) {
                case AnswerVerdict::use: {
                    Text failure = judge_first(c);
                    if (!failure.empty()) {
                        return failure;
                    }
                    c.last_failed = false;
                    learn_address(c);
                    return {};
                }
                case AnswerVerdict::stop:
                    return j.message;
                case AnswerVerdict::original_address:
                    direct_url.clear();
                    break;
                case AnswerVerdict::fewer_connections:
                    if (count() - std::count(retired.begin(), retired.end(), true) > 1 &&
                        another_served(c)) {
                        retired[static_cast<std::size_t>(c.index())] = true;
                        if (!limit_connections(static_cast<int>(
                                count() - std::count(retired.begin(), retired.end(), true)))) {
                            return download_texts::no_connection();
                        }
                        break;
                    }
                    [[fallthrough]];
                case AnswerVerdict::retry:
                    if (++failures > max_failures) {
                        return j.message;
                    }
                    not_before = now_ms() + retry_pause_ms * failures;
                    break;
                }
                failed_on = c.index();
            }
            if (!wait()) {
                return download_texts::no_connection();
            }
        }
    }

    // Once a request's redirects ended at an address, later requests ask it directly.
    void learn_address(TransferConnection& c) {
        char* effective = nullptr;
        if (curl_easy_getinfo(c.easy(), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
            effective == nullptr) {
            return;
        }
        if (effective != c.url()) {
            direct_url = effective;
        }
    }

    // Runs the transfer; returns its outcome message.
    Text go() {
        const int n = std::clamp(f.connections, 1, MultiTransfer::max_connections);
        if (!make_connections(n)) {
            return download_texts::no_connection();
        }
        Text failure = first_request();
        if (!failure.empty()) {
            return failure;
        }
        if (!write_in_order()) {
            return write_failure();
        }
        if (total >= 0 && written >= total) {
            finished = true;
            return download_texts::finished();
        }
        first_done = true;
        block_size = planned_block_size(n);
        TransferSchedule::Settings settings;
        settings.block_size = block_size;
        settings.window_bytes = std::max(MultiTransfer::window_bytes, block_size);
        settings.max_failures = max_failures;
        settings.retry_pause_ms = retry_pause_ms;
        schedule.emplace(written, total >= 0 ? total : TransferSchedule::unknown_total, settings,
                         n);
        return rest();
    }

    Text rest() {
        TransferSchedule& s = *schedule;
        for (;;) {
            if (f.stop_requested || !f.downloading) {
                return download_texts::stopped_by_user();
            }
            const std::int64_t now = now_ms();
            for (auto& c : connections) {
                if (c->busy || s.retired(c->index())) {
                    continue;
                }
                const std::optional<TransferSchedule::Request> request = s.next(c->index(), now);
                if (request && !send(*c, request->first, request->end)) {
                    return download_texts::no_connection();
                }
            }
            if (!s.has_work()) {
                return download_texts::wrong_range(); // nothing left to ask, yet not whole
            }
            if (!perform()) {
                return download_texts::no_connection();
            }
            while (const auto done = next_done()) {
                Text ended = take_done(*done->first, done->second);
                if (!ended.empty()) {
                    return ended;
                }
            }
            for (const int c : s.take_stops(now_ms())) {
                detach(conn(c));
                s.stopped(c, now_ms());
            }
            if (!write_in_order()) {
                return write_failure();
            }
            if (s.complete() && written == s.total()) {
                finished = true;
                total = s.total();
                return download_texts::finished();
            }
            if (f.stop_requested) {
                return download_texts::stopped_by_user();
            }
            if (!wait()) {
                return download_texts::no_connection();
            }
        }
    }

    // What a finished request means; empty text to go on, else the transfer's outcome.
    Text take_done(TransferConnection& c, CURLcode result) {
        TransferSchedule& s = *schedule;
        const int i = c.index();
        if (!fault.empty()) {
            return fault;
        }
        const AnswerJudgement j = classify(c, result);
        switch (j.verdict) {
        case AnswerVerdict::use:
            if (c.status() == 416) {
                s.stopped(i, now_ms());
                return judge_416(c);
            }
            if (c.refused_body) {
                return download_texts::wrong_range();
            }
            if (c.body_bytes != c.answer_last + 1 - c.first()) {
                // Shorter than its own range says: what came is kept, the rest asked again.
                return s.failed(i, now_ms()) ? Text() : download_texts::wrong_range();
            }
            c.last_failed = false;
            if (!c.sent_to_redirect_target) {
                learn_address(c);
            }
            if (c.answer_last + 1 < c.end()) {
                // A short answer ends the file: only where no total was stated.
                if (total >= 0 || c.body_bytes != c.answer_last + 1 - c.first()) {
                    return download_texts::wrong_range();
                }
                total = c.answer_last + 1;
                s.set_total(total);
            }
            s.done(i, now_ms());
            return {};
        case AnswerVerdict::stop:
            return j.message;
        case AnswerVerdict::original_address:
            // The address the redirects ended at refuses: the first address is asked again (an
            // address learned since, from a new redirect, is kept).
            if (c.url() == direct_url) {
                direct_url.clear();
            }
            s.stopped(i, now_ms());
            return {};
        case AnswerVerdict::fewer_connections:
            if (s.active() > 1 && another_served(c)) {
                s.retire(i);
                // None of the given-up connections may stay open in the pool.
                if (!limit_connections(s.active())) {
                    return download_texts::no_connection();
                }
                return {};
            }
            break;
        case AnswerVerdict::retry:
            break;
        }
        return s.failed(i, now_ms()) ? Text() : j.message;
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

void MultiTransfer::set_connections(int connections) {
    if (f_->initialised && !f_->downloading) {
        f_->connections = std::clamp(connections, 1, max_connections);
    }
}

void MultiTransfer::set_block_size(std::int64_t bytes) {
    if (f_->initialised && !f_->downloading) {
        f_->block_size = std::clamp<std::int64_t>(bytes, 0, max_block_size);
    }
}

void MultiTransfer::set_no_progress_limit_ms(int ms) {
    if (f_->initialised && !f_->downloading) {
        f_->no_progress_limit_ms = std::max(ms, 1000);
    }
}

void MultiTransfer::set_source(const Text& url, const Text& referer) {
    if (f_->initialised && !f_->downloading) {
        f_->url = url;
        f_->referer = referer;
    }
}

bool MultiTransfer::set_local_file(const Text& path) {
    if (!f_->initialised || f_->downloading) {
        return false;
    }
    f_->local_path = path;
    return true;
}

void MultiTransfer::report_finish(std::int32_t status, std::int64_t position, std::int64_t total) {
    if (f_->finish_hold && f_->downloading && f_->finish_hold(status, position)) {
        return;
    }
    if (!f_->finish_routine) {
        return;
    }
    const FinishRoutine routine = f_->finish_routine;
    routine(f_->url, status, f_->message, percent_of(position, total));
}

bool MultiTransfer::start() {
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
    LocalFile file;
    const std::int64_t length = file.open_for_append(f.local_path) ? file.length() : -1;
    if (length < 0) {
        f.message = download_texts::cannot_open_file();
        report_finish(0, 0, 0);
        return false;
    }
    f.downloading = true;
    f.stop_requested = false;
    f.message.clear();
    if (!f.keep_version) {
        f.version.reset();
    }
    bool complete = false;
    std::int32_t status = 0;
    std::int64_t position = length;
    std::int64_t total = 0;
    {
        Run run(f, file, length);
        run.total = f.size_bound; // -1 when no size is known beforehand
        f.message = run.go();
        run.detach_all();
        complete = run.finished;
        status = run.last_status;
        position = run.position();
        total = run.total < 0 ? 0 : run.total;
        if (complete) {
            run.report_progress();
        }
    }
    file.close();
    report_finish(status, position, total);
    f.downloading = false;
    f.stop_requested = false;
    return complete;
}

void MultiTransfer::stop() {
    if (f_->downloading) {
        f_->stop_requested = true;
    }
}

void MultiTransfer::set_finish_hold(FinishHold hold) {
    f_->finish_hold = std::move(hold);
}

void MultiTransfer::set_size_bound(std::int64_t bytes) {
    if (!f_->downloading) {
        f_->size_bound = bytes > 0 ? bytes : -1;
    }
}

void MultiTransfer::keep_version(bool keep) {
    f_->keep_version = keep;
}

void MultiTransfer::set_append_observer(AppendObserver observer) {
    f_->append_observer = std::move(observer);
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
    return f_->connections;
}

int connections_from_environment() {
    const char* value = std::getenv("QUILLMOOR_CONNECTIONS");
    if (value == nullptr || *value == '\0') {
        return 1;
    }
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (*end != '\0' || n < 1 || n > MultiTransfer::max_connections) {
        return 1;
    }
    return static_cast<int>(n);
}

} // namespace quillmoor
