// How much memory the test process holds.
#pragma once

namespace quillmoor::testing {

// The process's resident memory in KB, from /proc/self/status; -1 when it cannot be read.
long resident_kb();

} // namespace quillmoor::testing
