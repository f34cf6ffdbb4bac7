// What quillmoor-cli says about a resolve that gave no download address: why, and what to do.
#pragma once

#include "resolve/resolve.h"

#include <string>

namespace quillmoor::cli {

// One sentence for the failed resolve of facts, asked of host ("HOST" or "HOST:PORT"): the
// cause, then what helps (the 提取码, the local service's start command); empty when facts
// hold a download address or the resolve was stopped.
std::string resolve_failure_words(const ShareFacts& facts, const Text& host);

} // namespace quillmoor::cli
