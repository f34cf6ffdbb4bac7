// One connection of a transfer over several connections: an easy handle kept from request to
// request (so that its connection stays alive), the headers of its current request and what its
// answer has said so far. The body goes to a sink the transfer sets.
#pragma once

#include "download/common/answer_identity.h"
#include "download/common/answer_verdict.h"
#include "download/common/rate_limit.h"
#include "download/common/transfer_failure.h"
#include "download/common/version_rule.h"
#include "net/easy_handle.h"
#include "net/proxy_setting.h"
#include "text/text.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillmoor {

class TransferConnection;

// Takes n body bytes of c's answer; false ends the request (curl reports a write error).
using BodySink = std::function<bool(TransferConnection& c, const char* data, std::size_t n)>;

class TransferConnection {
public:
    // A handle with the request options and limits of every block request, trusting the
    // certificates of ca_file (the system's when empty) and keeping its TLS sessions in share
    // (none when null), going through proxy (default: a direct connection). Null handle (see
    // ready()) when curl cannot make one.
    TransferConnection(int index, BodySink sink, int connect_ms, int no_progress_ms,
                       const std::string& ca_file = {}, CURLSH* share = nullptr,
                       const ProxySetting& proxy = {});
    TransferConnection(const TransferConnection&) = delete;
    TransferConnection& operator=(const TransferConnection&) = delete;

    bool ready() const { return easy_.ready() && options_set_; }
    int index() const { return index_; }
    CURL* easy() const { return easy_.get(); }

    // Under limit (none when null), shared with the other connections, each chunk of a body
    // waits for its turn: the connection is paused (held()) until resume() lets it take one
    // chunk, which the limit is told of. share, its fair share of the limit in bytes a second,
    // sets its time limits (a quarter of it is the slowest it may run) and its chunks (a quarter
    // of a second's share at most, 1 KB at least).
    bool set_rate_limit(RateLimit* limit, double share);
    bool held() const { return held_; }
    // Its answer's first chunk is there, held by the limit.
    bool first_chunk_held() const { return held_ && chunks_ == 0; }
    // Lets the connection take one chunk; curl hands a held one its waiting chunk at once.
    void resume();
    // Forgets the hold of a request taken out of the loop.
    void drop_hold() {
        held_ = false;
        granted_ = false;
    }

    // Prepares a request to url for the bytes [first, end): the one-connection transfer's
    // headers in its order, and a time limit of ten milliseconds per byte (more under a limit).
    // False when curl refuses an option or memory runs out.
    bool prepare(const std::string& url, const Text& referer, std::int64_t first, std::int64_t end);

    std::int64_t first() const { return first_; }
    std::int64_t end() const { return end_; }
    const std::string& url() const { return url_; }

    // What the answer said: the status of the final answer (0 before one), its reason phrase
    // and Content-Range. A final answer other than 206 or 416 is ended as soon as its header
    // is read, which also closes its connection: its body is of no use, and a refused
    // connection must not stay open in the pool.
    int status() const { return easy_.headers().answer().status; }
    const std::string& reason() const { return easy_.headers().answer().reason; }
    const std::string& content_range() const { return easy_.headers().answer().content_range; }
    AnswerIdentity identity() const { return identity_of(easy_.headers().answer()); }
    bool ended_after_header() const { return ended_after_header_; }

    // Set by the sink: body bytes taken so far, and a fault found in the answer.
    std::int64_t body_bytes = 0;
    bool body_checked = false;
    std::int64_t answer_last = -1; // the last byte the answer's Content-Range names
    bool refused_body = false;     // the sink ended the request (a fault or too many bytes)

    bool busy = false;
    std::int64_t sent_ms = 0; // when its current request was sent, on the transfer's clock
    // Whether its last request failed (or it has had none).
    bool last_failed = true;
    bool sent_to_redirect_target = false;
    // What the version rule made of its current answer's validators (write until told).
    VersionStep version_step = VersionStep::write;
    // Answers of other validators it has had in a row; it rests once the rule says so.
    int foreign_in_a_row = 0;
    bool resting = false;
    // What its request's end says, for the answer policy; answered_before: whether any answer
    // has come in the transfer.
    AnswerFacts facts(CURLcode result, bool answered_before) const {
        AnswerFacts out;
        out.transport_failed = result != CURLE_OK && !ended_after_header_ && !refused_body;
        out.timed_out = result == CURLE_OPERATION_TIMEDOUT;
        out.certificate_refused =
            out.transport_failed &&
            certificate_fault(result, verify_result()) != CertificateFault::none;
        out.delivered_before = !last_failed;
        out.answered_before = answered_before;
        out.asked_redirect_target = sent_to_redirect_target;
        out.status = status();
        return out;
    }
    // The X509 check's code for its last request (0 when it passed or never ran).
    long verify_result() const;
    // libcurl's own words on why its last request failed.
    const char* error_text() const { return easy_.error_text(); }
    // Why its last request, ended with result, failed (at the proxy, a refused certificate, ...).
    TransferFailure failure(CURLcode result) const;

private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    bool on_header(HeaderLine line);

    int index_;
    BodySink sink_;
    EasyHandle easy_;
    bool options_set_ = false;
    std::string url_;
    std::int64_t first_ = 0;
    std::int64_t end_ = 0;
    bool ended_after_header_ = false;
    RateLimit* limit_ = nullptr;
    std::int64_t ms_per_byte_;
    int chunks_ = 0; // body chunks of the current request
    bool held_ = false;
    bool granted_ = false; // may take one chunk
};

} // namespace quillmoor
