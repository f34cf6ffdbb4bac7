// What the end of a block request means for a transfer over several connections: a table.
#include "download/common/answer_verdict.h"
#include "download/common/download_texts.h"

#include <gtest/gtest.h>

namespace quillmoor::testing {
namespace {

using V = AnswerVerdict;

struct VerdictCase {
    const char* name;
    AnswerFacts facts;
    const char* reason;
    V verdict;
    Text message;
};

AnswerFacts failed(bool timed_out, bool delivered_before, bool answered_before) {
    AnswerFacts f;
    f.transport_failed = true;
    f.timed_out = timed_out;
    f.delivered_before = delivered_before;
    f.answered_before = answered_before;
    return f;
}

// A request whose answer head (a 206) came, then nothing of its body until it timed out: the
// answer brought no block, so the connection has not delivered.
AnswerFacts timed_out_after_head(bool answered_before) {
    AnswerFacts f = failed(true, false, answered_before);
    f.status = 206;
    return f;
}

AnswerFacts refused_certificate() {
    AnswerFacts f = failed(false, true, true);
    f.certificate_refused = true;
    return f;
}

AnswerFacts answered(int status, bool to_redirect_target = false) {
    AnswerFacts f;
    f.status = status;
    f.answered_before = true;
    f.asked_redirect_target = to_redirect_target;
    return f;
}

TEST(AnswerVerdict, Table) {
    const VerdictCase cases[] = {
        {"206 is used", answered(206), "Partial Content", V::use, {}},
        {"416 is used (the end of the file is checked next)", answered(416), "", V::use, {}},
        {"the first request never answered: no second wait", failed(true, false, false), "",
         V::stop, download_texts::block_timed_out()},
        {"a time-out after answers is passing", failed(true, true, true), "", V::retry,
         download_texts::block_timed_out()},
        // A time-out is judged by whether any answer came in the transfer before it, not by
        // whether this connection delivered, nor by the head of the request that timed out.
        {"a time-out on a connection without a block, after answers elsewhere, is passing",
         failed(true, false, true), "", V::retry, download_texts::block_timed_out()},
        {"a time-out after a 206 head without a byte, after other answers, is passing",
         timed_out_after_head(true), "Partial Content", V::retry,
         download_texts::block_timed_out()},
        {"a time-out after a 206 head without a byte, the transfer's first answer, stops",
         timed_out_after_head(false), "Partial Content", V::stop,
         download_texts::block_timed_out()},
        {"a reset after a good block is passing", failed(false, true, true), "", V::retry,
         download_texts::no_connection()},
        {"a reset before any block: fewer connections", failed(false, false, true), "",
         V::fewer_connections, download_texts::no_connection()},
        {"a refused certificate stops, whatever came before", refused_certificate(), "", V::stop,
         download_texts::no_connection()},
        {"503 asks for fewer connections", answered(503), "Busy", V::fewer_connections, "503 Busy"},
        {"429 asks for fewer connections", answered(429), "Slow Down", V::fewer_connections,
         "429 Slow Down"},
        {"500 is passing", answered(500), "Oops", V::retry, "500 Oops"},
        {"408 is passing", answered(408), "", V::retry, "408"},
        {"403 from a redirect's target: the first address again", answered(403, true), "Forbidden",
         V::original_address, "403 Forbidden"},
        {"410 from a redirect's target", answered(410, true), "Gone", V::original_address,
         "410 Gone"},
        {"404 from the first address stops", answered(404), "Not Found", V::stop, "404 Not Found"},
        {"a redirect not followed stops", answered(302, true), "Found", V::stop, "302 Found"},
        {"200 ignores Range", answered(200), "OK", V::stop, download_texts::no_resume_support()},
    };
    for (const VerdictCase& c : cases) {
        const AnswerJudgement j = classify_answer(c.facts, c.reason);
        EXPECT_EQ(j.verdict, c.verdict) << c.name;
        EXPECT_EQ(j.message, c.message) << c.name;
    }
}

} // namespace
} // namespace quillmoor::testing
