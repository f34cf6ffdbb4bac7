// Which version of a remote file an answer carries, by the validators a server sends with it
// (ETag and Last-Modified). A transfer takes every block from one version: each answer's
// validators must equal those of the transfer's first answer.
#pragma once

#include "net/header_reader.h"

#include <optional>
#include <string>

namespace quillmoor {

struct AnswerIdentity {
    std::string etag;          // empty: not sent
    std::string last_modified; // empty: not sent
};

// The validators an answer's header gave (the header reader keeps them trimmed and bounded: a
// longer one is kept cut, which still compares).
AnswerIdentity identity_of(const AnswerHead& answer);

// Whether later describes the same version as first: each validator is equal in both, or sent
// in neither. A validator that one answer sends and the other does not counts as a difference:
// without it the two versions cannot be told apart.
bool same_version(const AnswerIdentity& first, const AnswerIdentity& later);

// The check as a transfer makes it: the first answer of the transfer (version empty) sets the
// version and passes; every later one must be the same version.
bool matches_version(std::optional<AnswerIdentity>& version, const AnswerIdentity& answer);

} // namespace quillmoor
