/*
 * Turns a resolve's outcome into a detailed cause. resolve_cause maps each ResolveFailure
 * directly, and only for an error status does it look into the answer body. refusal_in_answer
 * accepts only a body of at most 200 bytes shaped as {"error": "MESSAGE"}, with blanks allowed
 * between tokens and one of four known messages. is_resolver_fault then sorts causes into those of
 * the resolver and the rest.
 */
#include "resolve/resolve_cause.h"

#include <array>
#include <utility>

namespace quillmoor {

namespace {

// The share service's error answers are a few dozen bytes; anything longer is not one of them.
constexpr std::size_t longest_refusal = 200;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void skip_blanks(std::string_view& s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
}

// Takes word (after blanks) off the front of s; false when s does not begin with it.
bool take(std::string_view& s, std::string_view word) {
    skip_blanks(s);
    if (!s.starts_with(word)) {
        return false;
    }
    s.remove_prefix(word.size());
    return true;
}

} // namespace

ResolveCause refusal_in_answer(std::string_view body) {
    // The length check comes first, so a long body is never scanned.
    if (body.size() > longest_refusal) {
        return ResolveCause::none;
    }
    // Blanks may precede each token, but not sit inside the quoted key. The message ends at its
    // first '"', so a message holding an escaped quote leaves text before the '}' and the body is
    // rejected.
    if (!take(body, "{") || !take(body, "\"error\"") || !take(body, ":") || !take(body, "\"")) {
        return ResolveCause::none;
    }
    const std::size_t end = body.find('"');
    if (end == std::string_view::npos) {
        return ResolveCause::none;
    }
    const std::string_view message = body.substr(0, end);
    body.remove_prefix(end + 1);
    if (!take(body, "}")) {
        return ResolveCause::none;
    }
    skip_blanks(body);
    // Anything but blanks after the closing brace rejects the body.
    if (!body.empty()) {
        return ResolveCause::none;
    }
    static constexpr std::array<std::pair<std::string_view, ResolveCause>, 4> known = {{
        {"this link needs its pass code", ResolveCause::needs_pass_code},
        {"wrong pass code", ResolveCause::wrong_pass_code},
        {"too many wrong pass codes; try again later", ResolveCause::too_many_tries},
        {"unknown share link", ResolveCause::unknown_link},
    }};
    for (const auto& [text, cause] : known) {
        // The comparison is exact and case-sensitive.
        if (message == text) {
            return cause;
        }
    }
    return ResolveCause::none;
}

ResolveCause resolve_cause(const ShareFacts& facts) {
    switch (facts.failure) {
    case ResolveFailure::none:
        return ResolveCause::none;
    case ResolveFailure::stopped:
        return ResolveCause::stopped;
    case ResolveFailure::unreachable:
        return ResolveCause::unreachable;
    case ResolveFailure::too_slow:
        return ResolveCause::too_slow;
    case ResolveFailure::too_large:
        return ResolveCause::too_large;
    case ResolveFailure::failed:
        return ResolveCause::unreadable;
    case ResolveFailure::no_address:
        // A 2xx answer without a download address gives the same cause as the resolver's own
        // "unknown share link".
        return ResolveCause::unknown_link;
    case ResolveFailure::error:
        break;
    }
    // An error status whose body names no known message is reported by its status.
    const ResolveCause refusal = refusal_in_answer(facts.response_text);
    return refusal == ResolveCause::none ? ResolveCause::error_status : refusal;
}

bool is_resolver_fault(ResolveCause cause) {
    // The pass-code causes and unknown_link lie with the link, and stopped and none with neither,
    // so all of them give false.
    switch (cause) {
    case ResolveCause::unreachable:
    case ResolveCause::too_slow:
    case ResolveCause::too_large:
    case ResolveCause::unreadable:
    case ResolveCause::error_status:
        return true;
    default:
        return false;
    }
}

} // namespace quillmoor
