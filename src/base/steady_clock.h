// The one clock for durations and time limits: monotonic, never set back.
#pragma once

#include <chrono>

namespace quillmoor {

using SteadyClock = std::chrono::steady_clock;

} // namespace quillmoor
