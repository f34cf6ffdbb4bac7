// The version rule: which answers may bring bytes into the file, by their validators, with and
// without a digest of the whole file; each threshold at both sides.
#include "download/common/version_rule.h"

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

// Each row is judged on its own, and the row's name is printed with any failure.
TEST(VersionRule, WhichAnswersMayBringBytes) {
    struct Row {
        const char* name;
        VersionFacts facts;
        VersionStep step;
    };
    // Builds the facts of an answer whose validators differ from the version's, with the given run
    // of such answers and count of other serving connections; every other field keeps its default.
    auto foreign = [](int in_a_row, int others) {
        VersionFacts f;
        f.same_version = false;
        f.foreign_in_a_row = in_a_row;
        f.others_serving = others;
        return f;
    };
    // Applies the change to a copy of f and returns it, so each row starts from its own value.
    auto with = [](VersionFacts f, auto change) {
        change(f);
        return f;
    };
    // The foreign_tries threshold is checked at one below, equal and one above: below it the last
    // connection sets aside, at and past it the version has changed, unless a known digest lets
    // the bytes be written pending it.
    const Row rows[] = {
        {"the version's answer", VersionFacts{}, VersionStep::write},
        {"the version's answer, strict", with(VersionFacts{}, [](auto& f) { f.strict = true; }),
         VersionStep::write},
        {"other validators while others serve: it rests", foreign(1, 1), VersionStep::rest},
        {"other validators on the last connection, first try", foreign(1, 0),
         VersionStep::set_aside},
        {"the last connection one try below the limit", foreign(foreign_tries - 1, 0),
         VersionStep::set_aside},
        {"the last connection at the limit", foreign(foreign_tries, 0), VersionStep::changed},
        {"the last connection past the limit", foreign(foreign_tries + 1, 0), VersionStep::changed},
        {"with a digest: written pending it",
         with(foreign(foreign_tries + 1, 0), [](auto& f) { f.digest_known = true; }),
         VersionStep::write_unproven},
        {"with a digest that failed once: strict",
         with(foreign(1, 0),
              [](auto& f) {
                  f.digest_known = true;
                  f.strict = true;
              }),
         VersionStep::set_aside},
        {"a new address's first answer of another version",
         with(foreign(1, 5),
              [](auto& f) {
                  // A first answer with a version kept counts as changed even with five others
                  // serving; without version_kept the same answer rests.
                  f.first_answer = true;
                  f.version_kept = true;
                  f.digest_known = true;
              }),
         VersionStep::changed},
        {"a first answer that sets the version is not judged as kept",
         with(foreign(1, 5), [](auto& f) { f.first_answer = true; }), VersionStep::rest},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(judge_version(row.facts), row.step) << row.name;
    }
}

} // namespace
} // namespace quillmoor
