// What the end of one block request of a transfer over several connections means for the
// transfer: use the answer, ask again, go on with fewer connections, go back to the address the
// transfer began with, or stop with a message. Pure; beside the block checks.
#pragma once

#include "text/text.h"

#include <string_view>

namespace quillmoor {

struct AnswerFacts {
    bool transport_failed = false; // no complete answer: reset, refused, timed out
    bool timed_out = false;        // of those: no progress for the no-progress time
    // Of those: the server's certificate was refused. Any other connection would be refused
    // the same way, and asking again changes nothing.
    bool certificate_refused = false;
    // Whether this connection has brought a good answer before: a reset then is a passing
    // fault of the link, not a server that wants fewer connections.
    bool delivered_before = false;
    // Whether any answer at all has come in this transfer: a time-out before the first one
    // says the server does not answer, and waiting again would only repeat it.
    bool answered_before = false;
    bool asked_redirect_target = false; // sent to the address a redirect ended at
    int status = 0;                     // of the final answer; 0 without one
};

enum class AnswerVerdict {
    use,               // a 206 or 416: its bytes and range are checked next
    retry,             // a passing failure: asked again
    fewer_connections, // the server refuses this connection: go on with the others
    original_address,  // the redirect's target refuses: ask the first address again
    stop,              // ends the transfer with the message
};

struct AnswerJudgement {
    AnswerVerdict verdict = AnswerVerdict::stop;
    Text message; // the outcome message if the transfer ends with this answer
};

AnswerJudgement classify_answer(const AnswerFacts& facts, std::string_view reason);

} // namespace quillmoor
