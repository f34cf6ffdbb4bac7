// Which reason a failed resolve is given: the failure kind, and the resolver's own reason only
// when its error answer is exactly one of the short messages the share service sends.
#include "resolve/resolve_cause.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(ResolveCause, RecognisesOnlyTheKnownShortMessages) {
    const std::vector<std::pair<std::string, ResolveCause>> cases = {
        {R"({"error": "this link needs its pass code"})", ResolveCause::needs_pass_code},
        {R"({"error": "wrong pass code"})", ResolveCause::wrong_pass_code},
        {R"({"error": "too many wrong pass codes; try again later"})",
         ResolveCause::too_many_tries},
        {R"({"error": "unknown share link"})", ResolveCause::unknown_link},
        {" {\"error\":\"wrong pass code\"}\r\n", ResolveCause::wrong_pass_code}, // blanks aside
        // Anything else is not read as a reason.
        {R"({"error": "Wrong pass code"})", ResolveCause::none},
        {R"({"error": "wrong pass code", "x": 1})", ResolveCause::none},
        {R"({"error": "wrong pass code"} trailing)", ResolveCause::none},
        {R"({"message": "wrong pass code"})", ResolveCause::none},
        {R"({"error": "wrong pass code)", ResolveCause::none},
        {R"({"error": "wrong pass code")", ResolveCause::none},
        {R"({"error": "wrong \"pass code"})", ResolveCause::none},
        {R"({"error": "wrong pass code"})" + std::string(200, ' '), ResolveCause::none},
        {"<html>wrong pass code</html>", ResolveCause::none},
        {"", ResolveCause::none},
    };
    for (const auto& [body, cause] : cases) {
        EXPECT_EQ(refusal_in_answer(body), cause) << body;
    }
}

TEST(ResolveCause, RefinesTheFailureKind) {
    struct Case {
        ResolveFailure failure;
        std::string body;
        ResolveCause cause;
    };
    const std::vector<Case> cases = {
        {ResolveFailure::none, "", ResolveCause::none},
        {ResolveFailure::stopped, "", ResolveCause::stopped},
        {ResolveFailure::unreachable, "", ResolveCause::unreachable},
        {ResolveFailure::too_slow, "", ResolveCause::too_slow},
        {ResolveFailure::too_large, "", ResolveCause::too_large},
        {ResolveFailure::failed, "", ResolveCause::unreadable},
        {ResolveFailure::no_address, R"({"name": "a", })", ResolveCause::unknown_link},
        {ResolveFailure::error, R"({"error": "wrong pass code"})", ResolveCause::wrong_pass_code},
        {ResolveFailure::error, "<h1>Forbidden</h1>", ResolveCause::error_status},
        // A 2xx answer is read for its fields, never for an error message.
        {ResolveFailure::no_address, R"({"error": "wrong pass code"})", ResolveCause::unknown_link},
    };
    for (const Case& c : cases) {
        ShareFacts facts;
        facts.failure = c.failure;
        facts.response_text = c.body;
        EXPECT_EQ(resolve_cause(facts), c.cause) << static_cast<int>(c.failure) << " " << c.body;
    }
}

} // namespace
} // namespace quillmoor
