// What a transfer tells its caller as it goes, the same for both engines: the progress and
// finish routines, the observer of appended bytes and the hold of the finish report; and the
// limits every block request starts with.
#pragma once

#include "text/text.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quillmoor {

// progress(local_path, total_length, speed_kb_per_s, percent); the length is 64-bit, so that
// files of any size are shown whole.
using ProgressRoutine = std::function<void(const Text&, std::int64_t, std::int32_t, std::int32_t)>;
// finish(url, http_status, message, percent)
using FinishRoutine = std::function<void(const Text&, std::int32_t, const Text&, std::int32_t)>;
// Told of every block right after it has been appended to the local file: the offset of its
// first byte in the file, the bytes and their count.
using AppendObserver = std::function<void(std::int64_t, const std::uint8_t*, std::size_t)>;
// Asked with the last answer's status and the local file's length before the finish routine:
// true holds the finish report back, because the caller goes on with the same download.
using FinishHold = std::function<bool(std::int32_t, std::int64_t)>;

// How long making a connection may take, and how long a request may go without receiving a
// byte, unless the caller sets otherwise.
inline constexpr int default_connect_limit_ms = 60000;
inline constexpr int default_no_progress_limit_ms = 60000;

} // namespace quillmoor
