/*
 * Turns transfer outcomes and connection steps into the English the CLI prints.
 * transfer_failure_words picks words by the failure's kind (certificate fault, libcurl code, proxy
 * or write error) and appends libcurl's detail; failure_words adds the local path to a write
 * failure. connection_step_words builds each line from a step and the step before it. The
 * connection log in verbose_option keeps that earlier step between calls.
 */
#include "cli/transfer_words.h"

#include "cli/cli_support.h"
#include "cli/progress_line.h"

#include <cstring>
#include <string_view>

namespace quillmoor::cli {

namespace {

// Gives the words for a refused certificate's fault. other and none fall through to a generic
// phrase, and for other the caller appends the check's own text.
std::string_view fault_words(CertificateFault fault) {
    switch (fault) {
    case CertificateFault::unknown_issuer:
        return "unknown issuer (not signed by a trusted certificate authority; a private CA must "
               "be named)";
    case CertificateFault::name_mismatch:
        return "name mismatch (not made out to this host name)";
    case CertificateFault::expired:
        return "expired";
    case CertificateFault::not_yet_valid:
        return "not yet valid";
    case CertificateFault::unreadable_ca:
        return "the CA file cannot be read as PEM certificates";
    case CertificateFault::other:
    case CertificateFault::none:
        break;
    }
    return "refused by the TLS check";
}

// libcurl's code in a few words.
std::string result_words(CURLcode result, const std::string& detail) {
    // CURLE_OK gives no words; any code not named here falls back to libcurl's own description of
    // it.
    switch (result) {
    case CURLE_OK:
        return {};
    case CURLE_COULDNT_CONNECT:
        return "connection refused or unreachable";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "host name not found";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return "connection reset or broken";
    case CURLE_GOT_NOTHING:
        return "the server closed the connection without an answer";
    case CURLE_PARTIAL_FILE:
        return "the body was shorter than announced";
    case CURLE_TOO_MANY_REDIRECTS:
        return "too many redirects (a redirect loop)";
    case CURLE_UNSUPPORTED_PROTOCOL:
        // libcurl reports an answer without an HTTP status line under this code too.
        return detail.find("HTTP/0.9") != std::string::npos
                   ? "malformed answer (no HTTP status line)"
                   : "unsupported address or redirect target (only http and https are followed)";
    case CURLE_URL_MALFORMAT:
        return "malformed address";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return "malformed answer";
    case CURLE_OPERATION_TIMEDOUT:
        return "timed out";
    case CURLE_SSL_CONNECT_ERROR:
        return "TLS handshake failed";
    default:
        return curl_easy_strerror(result);
    }
}

std::string rate_words(double bytes_per_second) {
    // The rate is truncated to whole bytes before it is formatted.
    return human_bytes(static_cast<std::int64_t>(bytes_per_second)) + "/s";
}

// What the connections the previous step added brought by step, as "the last 4 added brought
// 3.90 MiB/s more"; empty when the previous step added none or no rate is known.
std::string gain_words(const ConnectionStep& step, const ConnectionStep* previous) {
    // A gain is measured only when the previous step raised the count and ended where this step
    // starts. For example, with a previous step of 4 -> 8 and this step from 8, added is 4 and the
    // gain is this step's rate minus the previous one's.
    if (previous == nullptr || previous->to <= previous->from || previous->to != step.from ||
        step.bytes_per_second <= 0) {
        return {};
    }
    const int added = previous->to - previous->from;
    const double gain = step.bytes_per_second - previous->bytes_per_second;
    // A rate that fell or held still reads as "nothing more" rather than as a negative figure.
    return "the last " + std::to_string(added) + " added brought " +
           (gain > 0 ? rate_words(gain) + " more" : std::string("nothing more"));
}

} // namespace

std::string connection_step_words(const ConnectionStep& step, const ConnectionStep* previous) {
    using Why = ConnectionStep::Why;
    // A step that keeps the number (little gain, the most reached) names it once.
    const std::string change =
        "connections: " + std::to_string(step.from) +
        (step.to == step.from ? std::string() : " -> " + std::to_string(step.to));
    // dropped counts the connections given up, and is used for held and refused. For example, 8 ->
    // 6 gives 2, which reads as "the server refused 2".
    const int dropped = step.from - step.to;
    const std::string gain = gain_words(step, previous);
    switch (step.why) {
    // The start names only the count it begins with, not a change.
    case Why::start:
        return "connections: " + std::to_string(step.to) + " to start with";
    case Why::grew:
        if (!gain.empty()) {
            return change + " (" + gain + ")";
        }
        // When no gain can be measured, the current rate is shown instead, if it is known.
        return step.bytes_per_second > 0
                   ? change + " (at " + rate_words(step.bytes_per_second) + ")"
                   : change;
    case Why::no_gain:
        // When no gain can be measured, a fixed phrase stands in for it.
        return change + " (" + (gain.empty() ? "the last added brought next to nothing" : gain) +
               ": given back)";
    case Why::little_gain:
        return change + " (" + (gain.empty() ? "the last added brought little" : gain) +
               ": they stay, no more are added)";
    case Why::most:
        return change + " (" + (gain.empty() ? std::string() : gain + "; ") + "the most allowed)";
    case Why::held:
        return change + " (" +
               (dropped > 1 ? std::to_string(dropped) + " got" : std::string("one got")) +
               " no first byte while others were served: given up)";
    case Why::refused:
        return change + " (the server refused " +
               (dropped > 1 ? std::to_string(dropped) : std::string("one")) + ": given up)";
    }
    // Reached only for a why value outside the named cases.
    return change;
}

std::string transfer_failure_words(const TransferFailure& failure) {
    using Kind = TransferFailure::Kind;
    std::string what;
    switch (failure.kind) {
    case Kind::none:
        return {};
    case Kind::proxy:
        return proxy_failure_text(failure.proxy);
    case Kind::write:
        // A write failure is the system's text for its errno; it returns before any detail is
        // appended.
        return std::strerror(failure.error_number);
    case Kind::certificate:
        what = "the server's certificate was refused: " + std::string(fault_words(failure.fault));
        // Only an unclassified fault adds the text of the check that refused it.
        if (failure.fault == CertificateFault::other) {
            what += ": " + failure.check;
        }
        break;
    case Kind::timed_out:
    case Kind::transport:
        // A time-out and any other transport failure are both described from the libcurl code.
        what = result_words(failure.result, failure.detail);
        break;
    }
    // libcurl's detail follows in parentheses, for certificate and libcurl failures only, since
    // proxy and write failures have already returned.
    if (!failure.detail.empty()) {
        what += " (" + failure.detail + ")";
    }
    return what;
}

std::string failure_words(const TransferOutcome& outcome, const std::string& path) {
    // Only a write failure needs the path, because the system's error text does not say which file
    // failed.
    if (outcome.failure.kind == TransferFailure::Kind::write) {
        return "cannot write to " + path + ": " + transfer_failure_words(outcome.failure);
    }
    return transfer_failure_words(outcome.failure);
}

std::string note_words(TransferNote note) {
    switch (note) {
    case TransferNote::none:
        break;
    case TransferNote::validators_proven:
        return "the servers stamp different ETag or Last-Modified values on the same bytes; the "
               "file's digest proved them";
    case TransferNote::validators_set_aside:
        return "the servers stamp different ETag or Last-Modified values; answers of the others "
               "were not used, as nothing proves their bytes the same (the file's MD5 or "
               "SHA-256, given, would)";
    }
    return {};
}

void tell_remarks(const TransferOutcome& outcome) {
    // The note is printed as a note, while the hint about a digest is said.
    if (outcome.note != TransferNote::none) {
        note(note_words(outcome.note));
    }
    if (outcome.needs_digest) {
        say("give the file's MD5 (--md5 HEX) or SHA-256 (--sha256 HEX) and the download can use "
            "every server's answers, proven by it; the same command resumes");
    }
}

} // namespace quillmoor::cli
