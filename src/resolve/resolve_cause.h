// Why a resolve gave no download address, in the detail both programs explain: the failure's
// kind together with the resolver's own reason, when it gave one this program knows.
#pragma once

#include "resolve/resolve.h"

#include <string_view>

namespace quillmoor {

enum class ResolveCause {
    none,    // the answer holds a download address
    stopped, // the resolve was stopped
    // The resolver itself failed: the same happens to every link asked of it.
    unreachable,  // no connection to it
    too_slow,     // its answer did not come whole within the deadline
    too_large,    // its answer was longer than resolve_answer_limit
    unreadable,   // a broken answer, or a resolver address that cannot be used
    error_status, // an error status without a reason this program knows: shown as status words
    // The resolver refused this link, and said why.
    needs_pass_code, // the link came without its 提取码
    wrong_pass_code, // the 提取码 given is not the link's
    too_many_tries,  // too many wrong 提取码 lately: later
    unknown_link,    // the resolver does not know the link
};

// The reason in an error answer's body, when the body is a short {"error": "MESSAGE"} with one
// of the messages the share service sends; none for any other body. The body comes from outside:
// only its first bytes are looked at, and nothing but an exact known message is taken.
ResolveCause refusal_in_answer(std::string_view body);

// The cause of facts' outcome: its failure kind, refined by the resolver's recognised reason.
ResolveCause resolve_cause(const ShareFacts& facts);

// Whether cause lies with the resolver rather than with the link, so that the next link would
// most likely fail the same way.
bool is_resolver_fault(ResolveCause cause);

} // namespace quillmoor
