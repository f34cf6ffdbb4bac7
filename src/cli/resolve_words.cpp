/*
 * Turns a failed resolve into one sentence. A proxy failure comes first; otherwise resolve_cause
 * picks the case. Each case names the resolver by its host, shortened for the terminal, and most
 * add what helps.
 */
#include "cli/resolve_words.h"

#include "cli/cli_support.h"
#include "download/common/block_checks.h"
#include "net/proxy_failure.h"
#include "resolve/local_resolver.h"
#include "resolve/resolve_cause.h"

#include <cstdio>

namespace quillmoor::cli {

namespace {

// 60000 as "60", 300 as "0.3".
std::string seconds(long ms) {
    char text[32];
    // %g drops trailing zeros, so 1500 ms gives "1.5".
    std::snprintf(text, sizeof text, "%g", double(ms) / 1000.0);
    return text;
}

} // namespace

std::string resolve_failure_words(const ShareFacts& facts, const Text& host) {
    const std::string where = "the resolver at " + terminal_text(host, 100);
    // A resolve that failed at the proxy says so, whatever the request's failure was.
    if (const std::string proxy = proxy_failure_text(facts.proxy_failure); !proxy.empty()) {
        return where + " could not be asked: " + proxy + ".";
    }
    switch (resolve_cause(facts)) {
    case ResolveCause::none:
    // Neither a resolve without a cause nor a stopped one gets a sentence.
    case ResolveCause::stopped:
        return {};
    case ResolveCause::unreachable:
        // A host that names this computer gets the local service's start command; any other host
        // gets a pointer to the resolver setting.
        return where + " cannot be reached. " +
               (names_this_computer(host)
                    ? "Start the local service: " + std::string(local_service_start) +
                          ", or quillmoor-share FOLDER."
                    : std::string("Check the address (--resolver, QUILLMOOR_RESOLVER)."));
    case ResolveCause::too_slow:
        return where + " did not answer within " + seconds(facts.deadline_ms) + " s, or stalled.";
    case ResolveCause::too_large:
        // Integer division gives the limit in whole MiB.
        return "the answer of " + where + " is over " +
               std::to_string(resolve_answer_limit / (1024 * 1024)) +
               " MiB: it is no resolve result.";
    case ResolveCause::unreadable:
        return "the answer of " + where + " could not be read.";
    case ResolveCause::error_status: {
        // The reason is cut to 100 characters before it is shaped for the terminal.
        const Text reason = facts.resolver_reason.substr(0, 100);
        return where + " answered with an error: " +
               terminal_text(shown_reason_phrase(facts.resolver_status, reason)) + ".";
    }
    case ResolveCause::needs_pass_code:
        return "this link needs its 提取码 (add ?pwd=CODE or paste the whole share text).";
    case ResolveCause::wrong_pass_code:
        return "the 提取码 is wrong (check it against the share text, or paste the whole share "
               "text).";
    case ResolveCause::too_many_tries:
        return "too many wrong 提取码 for this link lately: " + where + " asks to try later.";
    case ResolveCause::unknown_link:
        return where + " does not know this link (check that it is whole and still shared).";
    }
    // Reached only for a cause value outside the enumerators.
    return {};
}

} // namespace quillmoor::cli
