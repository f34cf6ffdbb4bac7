// The pure rules behind quillmoor-cli's hints: when a list of links stops, the nearest option
// to a typo, which server-given file names are taken, and the words for a failed resolve.
#include "cli/option_hint.h"
#include "cli/resolve_words.h"
#include "cli/resolver_streak.h"
#include "cli/server_name.h"

#include <gtest/gtest.h>

namespace quillmoor::cli {
namespace {

// Each case gets a fresh ResolverStreak and feeds it its steps in order; the first step where
// record returns true is kept as a 1-based number, and 0 means it never returned true. Only a run
// of three like failures ends a list: the same cause, and for error statuses the same status as
// well. A success, a different cause, a stopped resolve or a refusal of the link itself breaks the
// run.
TEST(HintRules, AListStopsAfterThreeLikeFailuresOfTheResolver) {
    using C = ResolveCause;
    // One resolve's outcome: the cause and the HTTP status, with 0 where no status arrived.
    struct Step {
        C cause;
        int status;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int stops_after; // 1-based step that ends the list; 0: it never ends
    };
    // Example: 502, 503, 502 never ends the list, because the cause matches but the status does
    // not. "three too slow after a success" ends at step 4 because the leading success does not
    // count toward the three.
    const std::vector<Case> cases = {
        {"three unreachable", {{C::unreachable, 0}, {C::unreachable, 0}, {C::unreachable, 0}}, 3},
        {"three too slow after a success",
         {{C::none, 200}, {C::too_slow, 0}, {C::too_slow, 0}, {C::too_slow, 0}},
         4},
        {"the same error status",
         {{C::error_status, 502}, {C::error_status, 502}, {C::error_status, 502}},
         3},
        {"error statuses that differ",
         {{C::error_status, 502}, {C::error_status, 503}, {C::error_status, 502}},
         0},
        {"reasons that differ", {{C::unreachable, 0}, {C::too_slow, 0}, {C::unreachable, 0}}, 0},
        {"a success between",
         {{C::too_slow, 0}, {C::too_slow, 0}, {C::none, 200}, {C::too_slow, 0}, {C::too_slow, 0}},
         0},
        // Links the resolver refused for reasons of their own say nothing of the resolver.
        {"pass codes",
         {{C::needs_pass_code, 403},
          {C::needs_pass_code, 403},
          {C::needs_pass_code, 403},
          {C::wrong_pass_code, 403}},
         0},
        {"unknown links",
         {{C::unknown_link, 404}, {C::unknown_link, 404}, {C::unknown_link, 404}},
         0},
        {"a link's refusal breaks the streak",
         {{C::unreachable, 0}, {C::unreachable, 0}, {C::unknown_link, 404}, {C::unreachable, 0}},
         0},
        {"a stopped resolve breaks the streak",
         {{C::too_slow, 0}, {C::too_slow, 0}, {C::stopped, 0}, {C::too_slow, 0}},
         0},
    };
    // The streak is built inside the loop, so no count carries over from one case into the next.
    for (const Case& c : cases) {
        ResolverStreak streak;
        int stopped = 0;
        // The stopped == 0 condition stops feeding steps after the first true, so later steps
        // cannot change the recorded number.
        for (std::size_t i = 0; i < c.steps.size() && stopped == 0; ++i) {
            if (streak.record(c.steps[i].cause, c.steps[i].status)) {
                // The index is 0-based; adding one gives the 1-based step that stops_after names.
                stopped = static_cast<int>(i) + 1;
            }
        }
        EXPECT_EQ(stopped, c.stops_after) << c.name;
    }
}

// nearest_option returns the known option closest to what was typed, or an empty string. A text
// after "=" is ignored. An exact known option counts as no typo, and inputs too short or too far
// from every option give nothing.
TEST(HintRules, NearestOption) {
    const std::vector<std::string> known = {
        "--help",     "-h",           "--connections", "-c",           "--folder",
        "-o",         "--output",     "--md5",         "--quiet",      "-q",
        "--resolver", "--block-size", "--cacert",      "--input-file", "-i"};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--conections", "--connections"},
        {"--connection", "--connections"},
        {"--conections=4", "--connections"},
        {"--fodler", "--folder"},
        {"--md", "--md5"},
        {"--quite", "--quiet"},
        {"--blocksize", "--block-size"},
        {"--resolve", "--resolver"},
        {"--outptu", "--output"}, // two edits
        // Nothing near enough.
        {"--frob", ""},
        {"--proxy", ""},
        {"-x", ""},
        {"--", ""},
        {"-", ""},
        {"--connections", ""}, // known: no typo
        {"-" + std::string(100, 'c'), ""},
    };
    // Each typed text is looked up against the same known list, with the typed text printed if a
    // case fails.
    for (const auto& [typed, nearest] : cases) {
        EXPECT_EQ(nearest_option(typed, known), nearest) << typed;
    }
    // unknown_option_words quotes the name without its "=value". It adds the "did you mean" part
    // only when nearest_option finds something, and gives an empty string for an argument that is
    // not an option at all.
    EXPECT_EQ(unknown_option_words("--conections", known),
              "the option '--conections' is not known; did you mean '--connections'?");
    EXPECT_EQ(unknown_option_words("--frob=1", known), "the option '--frob' is not known");
    EXPECT_EQ(unknown_option_words("LINK", known), "");
}

// acceptable_server_name returns the name to save under, or nullopt when the name is refused. A
// leading dot becomes "_". A long name is cut to 255 bytes while keeping its extension: 300 a's
// plus ".bin" becomes 251 a's plus ".bin". Path parts, separators, control bytes (C0, DEL, C1) and
// invalid or truncated UTF-8 are refused.
TEST(HintRules, ServerFileNames) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"报告 v1.bin", "报告 v1.bin"},
        {"a'b (1).tar.gz", "a'b (1).tar.gz"},
        {".bashrc", "_bashrc"}, // a name, but no hidden file
        {std::string(300, 'a') + ".bin", std::string(251, 'a') + ".bin"},
        // Refused: the address's name is used instead.
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"../x", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"a\\b", std::nullopt},
        {"a\nb", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"a\x7f", std::nullopt},
        {"a\xC2\x9B[2J", std::nullopt}, // C1 CSI
        {"\xFF\xFE.bin", std::nullopt}, // no UTF-8
        {"\xE6\x8A", std::nullopt},     // a character cut short
    };
    for (const auto& [name, taken] : cases) {
        EXPECT_EQ(acceptable_server_name(name), taken) << name;
    }
}

// A localhost host gets the hint to start the local service, and any other host gets the hint to
// check the address. The deadline is printed in seconds: 60000 ms gives "60 s" and 300 ms gives
// "0.3 s". The outcomes none and stopped produce no words.
TEST(HintRules, WordsForAFailedResolve) {
    struct Case {
        ResolveFailure failure;
        std::string host;
        long deadline_ms;
        std::string words;
    };
    const std::vector<Case> cases = {
        {ResolveFailure::unreachable, "localhost:18936", 0,
         "the resolver at localhost:18936 cannot be reached. Start the local service: "
         "systemctl --user start quillmoor-share, or quillmoor-share FOLDER."},
        {ResolveFailure::unreachable, "192.0.2.7:18936", 0,
         "the resolver at 192.0.2.7:18936 cannot be reached. Check the address (--resolver, "
         "QUILLMOOR_RESOLVER)."},
        {ResolveFailure::too_slow, "h", 60000,
         "the resolver at h did not answer within 60 s, or "
         "stalled."},
        {ResolveFailure::too_slow, "h", 300,
         "the resolver at h did not answer within 0.3 s, or "
         "stalled."},
        {ResolveFailure::failed, "h", 0, "the answer of the resolver at h could not be read."},
        {ResolveFailure::none, "h", 0, ""},
        {ResolveFailure::stopped, "h", 0, ""},
    };
    for (const Case& c : cases) {
        // Only failure and deadline_ms are set; every other field of ShareFacts keeps its default.
        ShareFacts facts;
        facts.failure = c.failure;
        facts.deadline_ms = c.deadline_ms;
        EXPECT_EQ(resolve_failure_words(facts, c.host), c.words) << c.host;
    }
}

} // namespace
} // namespace quillmoor::cli
