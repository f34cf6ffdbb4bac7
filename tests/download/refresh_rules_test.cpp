// The pure rules of a download that outlives its address: when to refresh, whether a new
// resolve describes the same file, whether two answers come from one version, and the bounds
// that keep a file of unknown length from growing without end.
#include "download/common/answer_identity.h"
#include "download/common/download_bounds.h"
#include "download/refresh_policy.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmoor {
namespace {

TEST(RefreshPolicy, RefreshesAnExpiredAddressOfADownloadThatHasBegun) {
    struct Case {
        int status;
        std::int64_t position;
        bool refresh;
    };
    for (const Case& c : {Case{403, 1, true}, Case{404, 20480, true}, Case{410, 5, true},
                          Case{403, 0, false}, Case{401, 100, false}, Case{500, 100, false},
                          Case{416, 100, false}, Case{206, 100, false}, Case{0, 100, false}}) {
        RefreshPolicy policy;
        EXPECT_EQ(policy.should_refresh(c.status, c.position, 0), c.refresh)
            << c.status << " at " << c.position;
        EXPECT_EQ(policy.refreshes(), c.refresh ? 1 : 0);
    }
}

TEST(RefreshPolicy, AtMostFiveInARowWithoutNewBytesWhileAMovingDownloadGoesOn) {
    // Each row: the position at which the address is refused, and whether it is refreshed.
    const std::vector<std::pair<std::int64_t, bool>> steps = {
        {100, true},  {100, true},  {100, true}, {100, true},  {100, true},
        {100, false}, {100, false}, {200, true}, {200, true},  {300, true},
        {400, true},  {500, true},  {600, true}, {700, true},  {700, true},
        {700, true},  {700, true},  {700, true}, {700, false}, {701, true},
    };
    RefreshPolicy policy;
    int yes = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool refreshed = policy.should_refresh(403, steps[i].first, 0);
        EXPECT_EQ(refreshed, steps[i].second) << "step " << i;
        yes += refreshed ? 1 : 0;
    }
    EXPECT_EQ(policy.refreshes(), yes);
}

// The refreshes after the file last grew share one deadline, counted from the first of them:
// a later one is taken while its pause and the shortest resolve wait are left (1.5 s), not once
// less is; what is left bounds the next resolve's wait; a refresh that brings bytes starts a new
// deadline.
TEST(RefreshPolicy, OneDeadlineForTheRefreshesAfterTheFileLastGrew) {
    const std::int64_t deadline = RefreshPolicy::default_deadline_ms;
    const std::int64_t last = RefreshPolicy::pause_ms + RefreshPolicy::min_resolve_wait_ms;
    EXPECT_EQ(deadline, 60000);
    EXPECT_EQ(last, 1500);
    struct Step {
        std::int64_t position;
        std::int64_t now;
        bool refresh;
        std::int64_t left; // time_left_ms(now) afterwards
    };
    const Step steps[] = {
        {100, 1000, true, deadline},    // the first refresh starts the deadline
        {100, 31000, true, 30000},      //
        {100, 59500, true, last},       // exactly the pause and the shortest wait left
        {100, 59501, false, last - 1},  // a millisecond less
        {100, 61000, false, 0},         // at the deadline
        {100, 61001, false, 0},         // after it
        {200, 90000, true, deadline},   // new bytes: a new streak, a new deadline
        {200, 148499, true, last + 1},  //
        {200, 148501, false, last - 1}, //
        {300, 150000, true, deadline},  // the first of a streak, whatever the time
        {300, 150001, true, deadline - 1},
    };
    RefreshPolicy policy;
    EXPECT_EQ(policy.time_left_ms(0), 0); // before any refresh
    for (const Step& s : steps) {
        EXPECT_EQ(policy.should_refresh(403, s.position, s.now), s.refresh)
            << s.position << " at " << s.now;
        EXPECT_EQ(policy.time_left_ms(s.now), s.left) << s.position << " at " << s.now;
    }
    // Five in a row end a streak before its deadline.
    RefreshPolicy counted;
    for (int i = 0; i < RefreshPolicy::max_fruitless; ++i) {
        EXPECT_TRUE(counted.should_refresh(403, 100, i));
    }
    EXPECT_FALSE(counted.should_refresh(403, 100, 10));
    // A shortened deadline (as a test sets it) at its edge.
    RefreshPolicy short_one(3000);
    EXPECT_TRUE(short_one.should_refresh(410, 5, 0));
    EXPECT_TRUE(short_one.should_refresh(410, 5, 1500));
    EXPECT_FALSE(short_one.should_refresh(410, 5, 1501));
}

// A resolver that never answers, on the simulated clock as the refresh loop meets it: a pause,
// then a resolve that waits what is left of the deadline (at most a stall's 30 s), then the
// policy. Before, each of five refreshes waited its 30 s (152.5 s in all); now they end at the
// deadline.
TEST(RefreshPolicy, AResolverThatNeverAnswersCostsOneDeadline) {
    for (const std::int64_t deadline : {std::int64_t{60000}, std::int64_t{3000}}) {
        RefreshPolicy policy(deadline);
        std::int64_t now = 5000; // when the address is refused
        ASSERT_TRUE(policy.should_refresh(403, 20480, now));
        int resolves = 0;
        do {
            now += std::min<std::int64_t>(RefreshPolicy::pause_ms, policy.time_left_ms(now));
            const std::int64_t wait = std::min<std::int64_t>(30000, policy.time_left_ms(now));
            if (wait > 0) {
                ++resolves;
                now += wait; // the resolve times out
            }
        } while (policy.should_refresh(403, 20480, now));
        EXPECT_EQ(now, 5000 + deadline) << deadline;
        EXPECT_EQ(resolves, deadline > 30500 ? 2 : 1) << deadline;
        // A resolve that times out a millisecond early leads to no refresh of a millisecond.
        RefreshPolicy early(deadline);
        ASSERT_TRUE(early.should_refresh(403, 20480, 0));
        EXPECT_FALSE(early.should_refresh(403, 20480, deadline - 1)) << deadline;
    }
}

TEST(FreshAnswer, AcceptsOnlyTheSameFile) {
    const Text md5 = "0123456789abcdef0123456789abcdef";
    const ResolvedFile first{"http://a/1", "1000", md5};
    struct Case {
        const char* name;
        ResolvedFile fresh;
        FreshAnswer expected;
    };
    const Case cases[] = {
        {"same", {"http://a/2", "1000", md5}, FreshAnswer::usable},
        {"MD5 in capitals",
         {"http://a/2", "1000", "0123456789ABCDEF0123456789ABCDEF"},
         FreshAnswer::usable},
        {"no MD5 now", {"http://a/2", "1000", ""}, FreshAnswer::usable},
        {"no address", {"", "1000", md5}, FreshAnswer::no_address},
        {"another size", {"http://a/2", "1001", md5}, FreshAnswer::other_file},
        {"no size now", {"http://a/2", "", md5}, FreshAnswer::other_file},
        {"another MD5",
         {"http://a/2", "1000", "f123456789abcdef0123456789abcdef"},
         FreshAnswer::other_file},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(judge_fresh_answer(first, c.fresh), c.expected) << c.name;
    }
    // A first resolve without size or MD5 has nothing to compare: any address goes.
    EXPECT_EQ(judge_fresh_answer({"http://a/1", "", ""}, {"http://a/2", "7", md5}),
              FreshAnswer::usable);
}

TEST(AnswerIdentity, OneVersionByItsValidators) {
    const AnswerIdentity both{"\"v1\"", "Sat, 12 Dec 2026 05:00:00 GMT"};
    struct Case {
        const char* name;
        AnswerIdentity first;
        AnswerIdentity later;
        bool same;
    };
    const Case cases[] = {
        {"equal", both, both, true},
        {"none sent", {}, {}, true},
        {"another ETag", both, {"\"v2\"", both.last_modified}, false},
        {"another date", both, {both.etag, "Sun, 13 Dec 2026 05:00:00 GMT"}, false},
        {"ETag dropped", both, {"", both.last_modified}, false},
        {"ETag appears", {"", both.last_modified}, both, false},
        {"weak and strong differ", {"W/\"v1\"", ""}, {"\"v1\"", ""}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_version(c.first, c.later), c.same) << c.name;
    }
}

TEST(AnswerIdentity, TheFirstAnswerSetsTheVersion) {
    std::optional<AnswerIdentity> version;
    EXPECT_TRUE(matches_version(version, {"\"a\"", ""}));
    EXPECT_TRUE(matches_version(version, {"\"a\"", ""}));
    EXPECT_FALSE(matches_version(version, {"\"b\"", ""}));
    EXPECT_EQ(version->etag, "\"a\"");
}

TEST(AnswerIdentity, ReadsHeaderLines) {
    HeaderReader reader;
    for (const char* line : {"HTTP/1.1 206 Partial Content\r\n", "etag:   \"x y\" \r\n",
                             "Last-Modified: Sat, 12 Dec 2026 05:00:00 GMT\r\n",
                             "Content-Range: bytes 0-1/2\r\n", "ETagged: no\r\n"}) {
        reader.take(line);
    }
    AnswerIdentity identity = identity_of(reader.answer());
    EXPECT_EQ(identity.etag, "\"x y\"");
    EXPECT_EQ(identity.last_modified, "Sat, 12 Dec 2026 05:00:00 GMT");
    reader.take("ETag: " + std::string(5000, 'e') + "\r\n");
    identity = identity_of(reader.answer());
    EXPECT_EQ(identity.etag.size(), 1024u);
}

TEST(DownloadBounds, SizeText) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"1234", 1234},
        {" 77 ", 77},
        {"0", -1},
        {"", -1},
        {"12a", -1},
        {"-5", -1},
        {"1.5", -1},
        {"999999999999999999", 999999999999999999},
        {"1000000000000000000", -1},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(size_from_text(text), value) << text;
    }
}

TEST(DownloadBounds, AnUnstatedTotalIsCutAtTheBound) {
    struct Case {
        std::int64_t bound;
        std::string range;
        std::size_t body;
        bool cut;
        std::string range_after;
        std::size_t body_after;
    };
    const Case cases[] = {
        {1000, "bytes 980-1099/*", 120, true, "bytes 980-999/*", 20},
        {1000, "bytes 0-1999/*", 2000, true, "bytes 0-999/*", 1000},
        {1000, "bytes 900-999/*", 100, false, "bytes 900-999/*", 100},         // within the bound
        {1000, "bytes 980-999/*", 20, false, "bytes 980-999/*", 20},           // ends at it
        {1000, "bytes 980-1000/*", 21, true, "bytes 980-999/*", 20},           // one byte past it
        {1000, "bytes 999-1000/*", 2, true, "bytes 999-999/*", 1},             // from the last byte
        {1000, "bytes 980-1099/5000", 120, false, "bytes 980-1099/5000", 120}, // stated
        {1000, "bytes 1000-1099/*", 100, false, "bytes 1000-1099/*", 100},     // wholly past it
        {1000, "bytes 980-1099/*", 119, false, "bytes 980-1099/*", 119},       // body disagrees
        {-1, "bytes 980-1099/*", 120, false, "bytes 980-1099/*", 120},         // no bound
        {1000, "nonsense", 10, false, "nonsense", 10},
    };
    for (const Case& c : cases) {
        std::string range = c.range;
        std::size_t body = c.body;
        EXPECT_EQ(cut_unstated_total_at(c.bound, range, body), c.cut) << c.range;
        EXPECT_EQ(range, c.range_after);
        EXPECT_EQ(body, c.body_after);
    }
}

TEST(DownloadBounds, FreeSpaceMargin) {
    EXPECT_TRUE(leaves_free_space(-1, 1 << 20));
    EXPECT_TRUE(leaves_free_space(free_space_margin + 100, 100));
    EXPECT_FALSE(leaves_free_space(free_space_margin + 100, 101));
    EXPECT_FALSE(leaves_free_space(0, 0));
    EXPECT_GT(free_space_at("/tmp"), 0);
    EXPECT_EQ(free_space_at("/no/such/folder/at/all"), -1);
}

} // namespace
} // namespace quillmoor
