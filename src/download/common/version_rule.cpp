#include "download/common/version_rule.h"

namespace quillmoor {

VersionStep judge_version(const VersionFacts& facts) {
    if (facts.same_version) {
        return VersionStep::write;
    }
    // The first answer after a new address is the resume check: another version there means
    // the file itself has changed, whatever a digest could prove later.
    if (facts.first_answer && facts.version_kept) {
        return VersionStep::changed;
    }
    if (facts.digest_known && !facts.strict) {
        return VersionStep::write_unproven;
    }
    // While other connections serve the version, one that reached another node rests: each
    // answer set aside costs what the server sent before the request ended. The last one tries
    // again over a new connection, which may reach a node of the version.
    if (facts.others_serving > 0) {
        return VersionStep::rest;
    }
    return facts.foreign_in_a_row < foreign_tries ? VersionStep::set_aside : VersionStep::changed;
}

} // namespace quillmoor
