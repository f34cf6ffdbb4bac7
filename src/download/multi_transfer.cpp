#include "download/multi_transfer.h"

#include "download/answer_identity.h"
#include "download/block_checks.h"
#include "download/block_request.h"
#include "download/block_window.h"
#include "download/download_bounds.h"
#include "download/download_texts.h"
#include "download/local_file.h"
#include "net/curl_handles.h"
#include "net/url_encoding.h"
#include "net/wait_hook.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace quillmoor {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::int64_t smallest_chosen_block = 64 * 1024;
// The first request learns the file's length; it is kept small so that the other connections
// start soon.
constexpr std::int64_t first_block_limit = 64 * 1024;
// Passing failures (reset, time-out, 5xx) of one block before the transfer gives up.
constexpr int max_failures = 4;
constexpr std::int64_t retry_pause_ms = 250;
constexpr auto hook_interval = std::chrono::milliseconds(20);
constexpr auto report_interval = std::chrono::milliseconds(500);

// One connection's request: an easy handle kept from block to block, so that its connection
// stays alive, and the answer of its current block.
struct Connection {
    int index = 0;
    CurlEasy easy;
    CurlSlist headers;
    bool busy = false;
    bool retired = false; // refused by the server: asks for nothing more
    // Whether its last request failed (or it has had none): a reset then says the server wants
    // no more connections; after a good block it is a passing fault of the link.
    bool last_failed = true;
    BlockWindow::Block block;
    bool first_request = false; // the block begins with the resume check's bytes
    std::int64_t expected = 0;  // the most body bytes the block may bring
    bool too_long = false;
    Bytes body;
    std::string content_range;
    AnswerIdentity identity; // the answer's validators
    Text reason;
    std::int64_t* received = nullptr; // the transfer's count of bytes received

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto& c = *static_cast<Connection*>(self);
        const std::size_t n = size * count;
        if (static_cast<std::int64_t>(c.body.size() + n) > c.expected) {
            c.too_long = true;
            return 0; // ends this request: more than the block asked for
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
        c.body.insert(c.body.end(), bytes, bytes + n);
        *c.received += static_cast<std::int64_t>(n);
        return n;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto& c = *static_cast<Connection*>(self);
        const std::size_t n = size * count;
        const std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // A new answer (after a redirect or an interim 1xx): forget the previous one.
            c.content_range.clear();
            c.identity = {};
            c.reason.assign(reason_phrase_of(line));
        } else if (header_name_is(line, "Content-Range") && c.content_range.empty()) {
            c.content_range.assign(trim_header_text(line.substr(14)));
        } else {
            c.identity.take_header_line(line);
        }
        return n;
    }
};

enum class Verdict {
    taken,   // the block's bytes are good
    passing, // asked again, on another connection when there is one
    refused, // the server refuses this connection: go on with fewer, else as passing
    fatal,   // ends the transfer with the message
};

struct Judgement {
    Verdict verdict = Verdict::fatal;
    Text message;
};

} // namespace

struct MultiTransfer::Fields {
    bool initialised = false;
    bool downloading = false;
    bool stop_requested = false;
    int connections = 1;
    std::int64_t block_size = 0;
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
    std::optional<AnswerIdentity> version; // of the transfer's first 206 answer
};

// One transfer from start() to its end.
struct MultiTransfer::Run {
    Fields& f;
    LocalFile& file;
    CurlMulti multi = make_curl_multi();
    std::vector<Connection> connections;
    std::optional<BlockWindow> window;
    std::int64_t start_position = 0;
    std::int64_t total = -1; // -1 until an answer states it
    std::int64_t block_size = 0;
    std::int64_t received = 0; // body bytes received, for the speed
    std::int32_t last_status = 0;
    bool finished = false;
    SteadyClock::time_point started = SteadyClock::now();
    std::deque<std::pair<SteadyClock::time_point, std::int64_t>> samples;
    SteadyClock::time_point last_report{};
    SteadyClock::time_point last_hook{};
    std::string url;

    Run(Fields& fields, LocalFile& local, std::int64_t position)
        : f(fields), file(local), start_position(position),
          url(encode_unsafe_url_bytes(fields.url)) {}

    std::int64_t now_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started)
            .count();
    }

    int active() const {
        return static_cast<int>(std::count_if(connections.begin(), connections.end(),
                                              [](const Connection& c) { return !c.retired; }));
    }
    // Whether the server now serves another connection than c: only then does a refusal of c
    // mean that it wants fewer connections, not that it is briefly unable to answer.
    bool another_served(const Connection& c) const {
        return std::any_of(connections.begin(), connections.end(), [&](const Connection& d) {
            return d.index != c.index && !d.retired && !d.last_failed;
        });
    }
    bool any_busy() const {
        return std::any_of(connections.begin(), connections.end(),
                           [](const Connection& c) { return c.busy; });
    }

    bool make_connections(int n) {
        if (!multi) {
            return false;
        }
        curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(n));
        curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(n));
        connections.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            Connection& c = connections[static_cast<std::size_t>(i)];
            c.index = i;
            c.received = &received;
            c.easy = make_curl_easy();
            CURL* e = c.easy.get();
            if (e == nullptr) {
                return false;
            }
            curl_easy_setopt(e, CURLOPT_URL, url.c_str());
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Connection::on_body);
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &c);
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Connection::on_header);
            curl_easy_setopt(e, CURLOPT_HEADERDATA, &c);
            set_request_options(e);
            set_request_limits(e, default_connect_limit_ms, default_no_progress_limit_ms);
        }
        return true;
    }

    // Sends the request for block on c: the one-connection transfer's seven headers in its
    // order, the Range naming the block.
    bool send(Connection& c, const BlockWindow::Block& block, bool first_request) {
        c.block = block;
        c.first_request = first_request;
        c.expected = block.size;
        c.too_long = false;
        c.body = Bytes();
        c.body.reserve(static_cast<std::size_t>(block.size));
        c.content_range.clear();
        c.identity = {};
        c.reason.clear();
        CurlSlist headers;
        const std::string range = "bytes=" + std::to_string(block.first) + "-" +
                                  std::to_string(block.first + block.size - 1);
        std::string line;
        for (const RequestHeader& header : block_request_headers(f.referer, range)) {
            if (request_header_line(line, header.name, header.value) && !headers.append(line)) {
                return false;
            }
        }
        c.headers = std::move(headers);
        CURL* e = c.easy.get();
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, c.headers.get());
        // Ten milliseconds per byte of block, as for the one-connection transfer's blocks.
        curl_easy_setopt(
            e, CURLOPT_TIMEOUT_MS,
            static_cast<long>(std::min<std::int64_t>(block.size * 10, 24LL * 3600 * 1000)));
        if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
            return false;
        }
        c.busy = true;
        return true;
    }

    void detach(Connection& c) {
        if (c.busy) {
            curl_multi_remove_handle(multi.get(), c.easy.get());
            c.busy = false;
        }
    }

    void detach_all() {
        for (Connection& c : connections) {
            detach(c);
        }
    }

    // What the answer on c means for its block. On taken, c.body holds the block's bytes.
    Judgement judge(Connection& c, CURLcode result) {
        long code = 0;
        curl_easy_getinfo(c.easy.get(), CURLINFO_RESPONSE_CODE, &code);
        const auto status = static_cast<int>(code);
        const bool delivered_before = !c.last_failed;
        c.last_failed = true; // until the answer is taken
        if (result != CURLE_OK && !c.too_long) {
            last_status = 0;
            if (result == CURLE_OPERATION_TIMEDOUT) {
                return {Verdict::passing, download_texts::block_timed_out()};
            }
            return {delivered_before ? Verdict::passing : Verdict::refused,
                    download_texts::no_connection()};
        }
        last_status = status;
        const Text reason = shown_reason_phrase(status, c.reason);
        if (status == 503 || status == 429) {
            return {Verdict::refused, reason};
        }
        if (status >= 500 || status == 408) {
            return {Verdict::passing, reason};
        }
        if (status == 416) {
            return judge_416(c);
        }
        if (status >= 300) {
            return {Verdict::fatal, reason};
        }
        if (status != 206) {
            return {Verdict::fatal, download_texts::no_resume_support()};
        }
        const BlockRange asked{c.block.first, c.block.first + c.block.size - 1};
        if (c.too_long) {
            return {Verdict::fatal, download_texts::wrong_range()};
        }
        if (!matches_version(f.version, c.identity)) {
            return {Verdict::fatal, download_texts::remote_file_changed()};
        }
        const CheckedBlock checked = check_block(c.content_range, c.body.size(), asked, total);
        if (checked.fault != BlockFault::none) {
            return {Verdict::fatal, block_fault_message(checked.fault)};
        }
        const std::int64_t end = checked.range.last + 1;
        // A block shorter than asked ends the file: it must end where a stated total says.
        if (checked.range.last < asked.last &&
            ((checked.total >= 0 && checked.total != end) || (total >= 0 && total != end))) {
            return {Verdict::fatal, download_texts::wrong_range()};
        }
        if (total < 0 && checked.total >= 0) {
            total = checked.total;
        }
        if (c.first_request && checked.range.first < start_position) {
            // The resume check: the bytes the local file holds must come back unchanged.
            Bytes tail;
            const auto overlap = static_cast<std::size_t>(start_position - checked.range.first);
            if (!file.read_at(checked.range.first, overlap, tail)) {
                return {Verdict::fatal, download_texts::local_file_differs()};
            }
            const BlockFault fault =
                check_resume_overlap(checked, c.body.data(), start_position, tail);
            if (fault != BlockFault::none) {
                return {Verdict::fatal, block_fault_message(fault)};
            }
            c.body.erase(c.body.begin(), c.body.begin() + static_cast<std::ptrdiff_t>(overlap));
        }
        if (checked.range.last < asked.last && total < 0) {
            total = end; // a file of unstated length ends with its first short block
        }
        return {Verdict::taken, {}};
    }

    // A 416 proves the end of the file only when the block began at the write position and
    // nothing in this transfer contradicts it.
    Judgement judge_416(Connection& c) {
        c.body.clear(); // no part of the file
        const std::int64_t held = position();
        const BlockFault fault =
            check_unsatisfiable(c.content_range, c.block.first, held, total, held > start_position);
        if (fault != BlockFault::none) {
            return {Verdict::fatal, block_fault_message(fault)};
        }
        total = held;
        return {Verdict::taken, {}};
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

    std::int64_t position() const { return window ? window->written() : start_position; }

    void report_progress() {
        last_report = SteadyClock::now();
        if (!f.progress_routine) {
            return;
        }
        const ProgressRoutine routine = f.progress_routine;
        const std::int64_t known = total < 0 ? 0 : total;
        routine(f.local_path, known, speed(), percent_of(position(), known));
    }

    // Appends every block that continues the file; false when a write failed.
    bool write_in_order() {
        // A stop (asked for by the progress routine) ends the transfer after the block it saw.
        while (!f.stop_requested) {
            const Bytes* bytes = window->next_in_order();
            if (bytes == nullptr) {
                break;
            }
            if (!bytes->empty()) {
                if (total < 0 && !leaves_free_space(free_space_at(f.local_path),
                                                    static_cast<std::int64_t>(bytes->size()))) {
                    disk_space_low = true;
                    return false;
                }
                if (!file.write(bytes->data(), bytes->size())) {
                    return false;
                }
                if (f.append_observer) {
                    f.append_observer(window->written(), bytes->data(), bytes->size());
                }
            }
            window->advance();
            report_progress();
        }
        return true;
    }

    // Lets the wait hook run, then waits a little for any connection.
    void wait() {
        auto now = SteadyClock::now();
        if (now - last_hook >= hook_interval) {
            last_hook = now;
            call_wait_hook(); // may call stop()
        }
        note_speed_sample();
        if (SteadyClock::now() - last_report >= report_interval) {
            report_progress();
        }
        curl_multi_poll(multi.get(), nullptr, 0, 20, nullptr);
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

    // Runs the transfer; returns its outcome message.
    Text go() {
        const int n = std::clamp(f.connections, 1, MultiTransfer::max_connections);
        if (!make_connections(n)) {
            return download_texts::no_connection();
        }
        const std::int64_t first_size =
            std::min(f.block_size > 0 ? f.block_size : first_block_limit, first_block_limit);
        // The first request also asks again for the local file's last bytes: the resume check.
        const BlockRange range = first_block_range(start_position, first_size);
        BlockWindow::Block first{range.first, range.last - range.first + 1, 0, -1, 0};

        while (!finished) {
            if (f.stop_requested || !f.downloading) {
                return download_texts::stopped_by_user();
            }
            const std::int64_t now = now_ms();
            const int alive = active();
            // Until the first answer only one request is in flight: it tells the length.
            if (!first_done) {
                Connection& c = *std::find_if(connections.begin(), connections.end(),
                                              [](const Connection& x) { return !x.retired; });
                if (!any_busy() && first.not_before_ms <= now && !send(c, first, true)) {
                    return download_texts::no_connection();
                }
            } else {
                for (Connection& c : connections) {
                    if (c.busy || c.retired) {
                        continue;
                    }
                    // A file of unknown length is fetched one block at a time.
                    if (window->total() == BlockWindow::unknown_total && any_busy()) {
                        break;
                    }
                    const std::optional<BlockWindow::Block> block =
                        window->take(c.index, alive == 1, now);
                    if (!block) {
                        continue; // another connection may take a block given back
                    }
                    if (!send(c, *block, false)) {
                        return download_texts::no_connection();
                    }
                }
                if (!any_busy() && !window->has_given_back()) {
                    return download_texts::wrong_range(); // nothing left to ask, yet not whole
                }
            }

            int running = 0;
            curl_multi_perform(multi.get(), &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
                if (msg->msg != CURLMSG_DONE) {
                    continue;
                }
                const CURLcode result = msg->data.result;
                auto it =
                    std::find_if(connections.begin(), connections.end(), [&](const Connection& x) {
                        return x.easy.get() == msg->easy_handle;
                    });
                if (it == connections.end()) {
                    continue;
                }
                Connection& c = *it;
                detach(c);
                const Judgement j = judge(c, result);
                if (j.verdict == Verdict::fatal) {
                    return j.message;
                }
                if (j.verdict == Verdict::taken) {
                    c.last_failed = false;
                    if (!take_answer(c, n)) {
                        return disk_space_low ? disk_space_low_message()
                                              : download_texts::cannot_write_file();
                    }
                    if (f.stop_requested && !finished) {
                        return download_texts::stopped_by_user();
                    }
                    continue;
                }
                BlockWindow::Block block = c.block;
                // The block is asked again within the window; what this answer brought goes now,
                // not when this connection asks again (a retired one never does).
                c.body = Bytes();
                if (j.verdict == Verdict::refused && active() > 1 && another_served(c)) {
                    c.retired = true; // the server wants fewer connections
                } else if (++block.failures > max_failures) {
                    return j.message;
                } else {
                    block.not_before_ms = now_ms() + retry_pause_ms * block.failures;
                }
                block.failed_on = c.index;
                if (c.first_request) {
                    first = block;
                } else {
                    window->give_back(block);
                }
            }
            if (finished) {
                break;
            }
            wait();
        }
        return download_texts::finished();
    }

    // Takes a good answer on c; false when a write failed.
    bool take_answer(Connection& c, int n) {
        if (c.first_request) {
            // The window starts after the resume check: the first block's bytes are its first.
            window.emplace(start_position, total >= 0 ? total : BlockWindow::unknown_total,
                           planned_block_size(n),
                           std::max(MultiTransfer::window_bytes, planned_block_size(n)));
            if (!c.body.empty()) {
                window->received({start_position, static_cast<std::int64_t>(c.body.size())},
                                 std::move(c.body));
            }
            if (!write_in_order()) {
                return false;
            }
            c.first_request = false;
            // The rest is planned now that the length is known.
            return plan_rest(n);
        }
        if (window->total() == BlockWindow::unknown_total && total >= 0) {
            window->set_total(total);
        }
        if (!c.body.empty()) {
            window->received(c.block, std::move(c.body));
        }
        if (!write_in_order()) {
            return false;
        }
        finished = window->complete();
        return true;
    }

    bool plan_rest(int n) {
        const std::int64_t written = window->written();
        const std::int64_t end = total >= 0 ? total : BlockWindow::unknown_total;
        if (end == written) {
            finished = true;
            return true;
        }
        const std::int64_t size = planned_block_size(n);
        window.emplace(written, end, size, std::max(MultiTransfer::window_bytes, size));
        first_done = true;
        return true;
    }

    bool first_done = false;
    bool disk_space_low = false;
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
        complete = run.finished && run.window && run.window->complete();
        if (!run.window && run.finished) {
            complete = true;
        }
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
