/*
 * Reduces an answer head to its two validators and checks each later answer of a transfer against
 * the first one's.
 */
#include "download/common/answer_identity.h"

namespace quillmoor {

AnswerIdentity identity_of(const AnswerHead& answer) {
    return {answer.etag, answer.last_modified};
}

bool same_version(const AnswerIdentity& first, const AnswerIdentity& later) {
    return first.etag == later.etag && first.last_modified == later.last_modified;
}

// The empty optional is filled here, so the first answer seen becomes the version that later ones
// must match.
bool matches_version(std::optional<AnswerIdentity>& version, const AnswerIdentity& answer) {
    if (!version) {
        version = answer;
        return true;
    }
    return same_version(*version, answer);
}

} // namespace quillmoor
