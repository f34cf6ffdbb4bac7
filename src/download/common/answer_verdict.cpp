/*
 * Turns the facts of one finished block request into a verdict and the message shown if the
 * transfer ends there. Transport failures are sorted first, by refused certificate, time-out and
 * earlier delivery; then status codes, with 206 and 416 passed on to the range checks.
 */
#include "download/common/answer_verdict.h"

#include "download/common/block_checks.h"
#include "download/common/download_texts.h"

namespace quillmoor {

AnswerJudgement classify_answer(const AnswerFacts& facts, std::string_view reason) {
    if (facts.transport_failed) {
        if (facts.certificate_refused) {
            return {AnswerVerdict::stop, download_texts::no_connection()};
        }
        if (facts.timed_out) {
            // A time-out before any answer of the transfer stops it; after one, the block is asked
            // again.
            return {facts.answered_before ? AnswerVerdict::retry : AnswerVerdict::stop,
                    download_texts::block_timed_out()};
        }
        return {facts.delivered_before ? AnswerVerdict::retry : AnswerVerdict::fewer_connections,
                download_texts::no_connection()};
    }
    const int status = facts.status;
    Text shown = shown_reason_phrase(status, reason);
    if (status == 206 || status == 416) {
        return {AnswerVerdict::use, {}};
    }
    if (status == 503 || status == 429) {
        return {AnswerVerdict::fewer_connections, std::move(shown)};
    }
    // Reached only after 503 is taken above, so 500 or 502 retry, as does 408.
    if (status >= 500 || status == 408) {
        return {AnswerVerdict::retry, std::move(shown)};
    }
    // A signed address that has expired or was withdrawn: the first address redirects anew.
    if (facts.asked_redirect_target && (status == 403 || status == 404 || status == 410)) {
        return {AnswerVerdict::original_address, std::move(shown)};
    }
    if (status >= 300) {
        return {AnswerVerdict::stop, std::move(shown)};
    }
    // Any status below 300 other than 206, such as 200 for the whole file, means the Range header
    // was not honoured.
    return {AnswerVerdict::stop, download_texts::no_resume_support()};
}

} // namespace quillmoor
