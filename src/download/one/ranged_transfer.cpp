// One transfer: the block loop of RangedDownloader::start.
#include "download/common/answer_identity.h"
#include "download/common/block_checks.h"
#include "download/common/block_request.h"
#include "download/common/download_bounds.h"
#include "download/common/download_texts.h"
#include "download/common/local_file.h"
#include "download/common/rate_limit.h"
#include "download/one/ranged_downloader.h"
#include "download/one/ranged_downloader_fields.h"
#include "net/wait_hook.h"

#include <algorithm>
#include <optional>
#include <thread>

namespace quillmoor {
namespace {

// Milliseconds between two readings of a tick counter that wraps at 2^32.
std::int64_t ticks_between(std::int32_t from, std::int32_t to) {
    return static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from);
}

void send_block_request(RequestObject& request, const Text& url, const Text& referer,
                        const BlockRange& asked, Text& range) {
    range.assign("bytes=");
    range += number_to_text(asked.first);
    range += '-';
    range += number_to_text(asked.last);
    request.open("GET", url, true);
    for (const RequestHeader& header : block_request_headers(referer, range)) {
        request.setRequestHeader(header.name, header.value);
    }
    request.send();
}

// Waits, keeping the wait hook called, until the limit lets the next block be asked for; false
// when a stop was asked meanwhile.
bool wait_for_turn(const RateLimit& limit, const bool& stop_requested, const bool& downloading) {
    for (;;) {
        const SteadyClock::duration hold = limit.hold(SteadyClock::now());
        if (hold.count() <= 0) {
            return true;
        }
        call_wait_hook();
        if (stop_requested || !downloading) {
            return false;
        }
        std::this_thread::sleep_for(std::min<SteadyClock::duration>(hold, wait_hook_interval));
    }
}

// The message for an answer that is neither 206 nor 416.
Text refusal_message(RequestObject& request, int status) {
    if (status == 0) {
        return request.timedOut() ? download_texts::block_timed_out()
                                  : download_texts::no_connection();
    }
    if (status < 300) {
        return download_texts::no_resume_support();
    }
    return shown_reason_phrase(status, request.statusText());
}

// Tells log, when there is one, how the request for asked, sent at the tick t0, ended; without
// a log neither the clock nor the request is read.
void log_request(const RequestLog& log, const BlockRange& asked, RequestLine::End end,
                 const MillisecondClock& clock, std::int32_t t0, RequestObject* answered) {
    if (!log) {
        return;
    }
    const int status = answered != nullptr ? answered->status() : 0;
    if (answered != nullptr && status == 0) {
        end = answered->timedOut() ? RequestLine::End::timed_out : RequestLine::End::no_answer;
    }
    log(RequestLine{asked.first, asked.last, end, status, 1, ticks_between(t0, clock())});
}

} // namespace

bool RangedDownloader::start() {
    Fields& f = *f_;
    if (!f.initialised) {
        f.message = download_texts::not_initialised();
        report_finish();
        return false;
    }
    if (f.downloading) {
        f.message = download_texts::already_running();
        report_finish();
        return false;
    }
    LocalFile file;
    const std::int64_t length = file.open_for_append(f.local_path) ? file.length() : -1;
    const std::int64_t block_size = f.block_size;
    BlockRange asked = first_block_range(length, block_size);
    // The local file's last bytes, which the first answer must repeat before anything is
    // appended (the resume check); empty for an empty file and after the first block.
    Bytes local_tail;
    if (length < 0 ||
        !file.read_at(asked.first, static_cast<std::size_t>(length - asked.first), local_tail)) {
        f.message = download_texts::cannot_open_file();
        file.close();
        report_finish();
        return false;
    }

    f.position = length;
    f.version = f.kept_version;
    if (f.size_bound > 0) {
        f.total_length = f.size_bound;
    }
    f.downloading = true;
    f.message.clear();
    f.write_error = 0;
    f.stop_requested = false;
    std::int32_t percent = 0;
    bool wrote = false;       // whether this transfer appended anything
    bool complete = false;    // set only where the completion rules are met
    bool fit_checked = false; // the rest of a file of known size fits on the disk
    // Held here so that a routine that releases this object cannot pull it away mid-block.
    const std::shared_ptr<RequestObject> request = f.request_object;
    const std::int32_t time_limit = f.block_time_limit_ms;
    Text range;
    // Without a limit nothing of the loop changes; with one, each block is paid for when it is
    // asked for, the next one waits until it has been, and the speed shown counts the waits too.
    // (libcurl's own receive-speed option would not pace a block: it reads what the socket holds
    // at once.)
    std::optional<RateLimit> limit;
    if (f.rate_limit > 0) {
        limit.emplace(f.rate_limit, SteadyClock::now());
    }
    std::optional<std::int32_t> last_report;

    for (;;) {
        if (limit) {
            limit->take(asked.last + 1 - asked.first, SteadyClock::now());
        }
        send_block_request(*request, f.url, f.referer, asked, range);
        const std::int32_t t0 = f.clock();

        while (request->readyState() != 4) {
            if (ticks_between(t0, f.clock()) > time_limit) {
                request->abort();
                log_request(f.request_log, asked, RequestLine::End::timed_out, f.clock, t0,
                            nullptr);
                f.message = download_texts::block_timed_out();
                file.close();
                return end_transfer(false);
            }
            if (f.stop_requested || !f.downloading) {
                log_request(f.request_log, asked, RequestLine::End::stopped, f.clock, t0, nullptr);
                f.message = download_texts::stopped_by_user();
                file.close();
                return end_transfer(false);
            }
            request->waitForResponse(1000);
        }

        const int status = request->status();
        log_request(f.request_log, asked, RequestLine::End::answered, f.clock, t0, request.get());
        if (status != 206 && status != 416) {
            f.message = refusal_message(*request, status);
            break;
        }
        Text cr = request->getResponseHeader("Content-Range");
        const std::int64_t known_total = f.total_length > 0 ? f.total_length : -1;
        bool last_block = false;
        if (status == 416) {
            // Nothing past the position, says the server: believed only when nothing in this
            // transfer says otherwise.
            const BlockFault fault =
                check_unsatisfiable(cr, asked.first, f.position, known_total, wrote);
            if (fault != BlockFault::none) {
                f.message = block_fault_message(fault);
                break;
            }
            if (f.total_length == 0) {
                f.total_length = f.position;
            }
            percent = percent_of(f.position, f.total_length);
            f.message = download_texts::finished();
            complete = true;
            last_block = true;
        } else {
            const Bytes& body = request->responseBody();
            // One version only: nothing of an answer from another version is appended.
            const AnswerIdentity identity{request->getResponseHeader("ETag"),
                                          request->getResponseHeader("Last-Modified")};
            if (!matches_version(f.version, identity)) {
                f.message = download_texts::remote_file_changed();
                break;
            }
            std::size_t body_size = body.size();
            cut_unstated_total_at(f.size_bound, cr, body_size);
            const CheckedBlock block = check_block(cr, body_size, asked, known_total);
            if (block.fault == BlockFault::length_unknown) {
                // Bytes that cannot be placed in the file are not written; with no length
                // the end of the transfer cannot be known either.
                f.message = download_texts::length_unknown();
                last_block = true;
            } else {
                BlockFault fault = block.fault;
                if (fault == BlockFault::none) {
                    fault = check_resume_overlap(block, body.data(), f.position, local_tail);
                }
                if (fault != BlockFault::none) {
                    f.message = block_fault_message(fault);
                    break;
                }
                const auto known = static_cast<std::size_t>(f.position - block.range.first);
                local_tail.clear();
                if (f.total_length == 0 && block.total > 0) {
                    f.total_length = block.total;
                }
                if (f.total_length > 0 && !fit_checked) {
                    // A known size: the whole rest must fit before its first byte is written.
                    fit_checked = true;
                    const std::int64_t free_bytes = free_space_at(f.local_path);
                    const std::int64_t rest = f.total_length - f.position;
                    if (!leaves_free_space(free_bytes, rest)) {
                        f.message = disk_space_needed_message(rest, free_bytes);
                        break;
                    }
                }
                if (f.total_length == 0 &&
                    !leaves_free_space(free_space_at(f.local_path),
                                       static_cast<std::int64_t>(body_size - known))) {
                    f.message = disk_space_low_message();
                    break;
                }
                if (!file.write(body.data() + known, body_size - known)) {
                    f.message = download_texts::cannot_write_file();
                    f.write_error = file.write_error();
                    break;
                }
                if (f.append_observer && body_size > known) {
                    f.append_observer(f.position, body.data() + known, body_size - known);
                }
                wrote = wrote || body_size > known;
                f.position = block.range.last + 1;
                // A file of unstated length ends with its first short block.
                if (f.total_length == 0 && block.range.last < asked.last) {
                    f.total_length = f.position;
                }
                percent = percent_of(f.position, f.total_length);
            }
        }

        const std::int64_t elapsed =
            ticks_between(limit && last_report ? *last_report : t0, f.clock());
        const auto speed =
            elapsed == 0 ? 0 : static_cast<std::int32_t>(block_size / 1.024 / elapsed);
        if (f.progress_routine) {
            const ProgressRoutine routine = f.progress_routine;
            routine(f.local_path, f.total_length, speed, percent);
        }
        if (limit) {
            last_report = f.clock();
        }

        if (last_block) {
            break;
        }
        if (reached_end(f.position, f.total_length > 0 ? f.total_length : -1)) {
            f.message = download_texts::finished();
            complete = true;
            break;
        }
        if (f.stop_requested || !f.downloading) {
            break;
        }
        if (limit && !wait_for_turn(*limit, f.stop_requested, f.downloading)) {
            break;
        }
        asked = {f.position, f.position + block_size - 1};
    }
    file.close();
    return end_transfer(complete);
}

} // namespace quillmoor
