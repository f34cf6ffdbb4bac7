// What keeps a download from writing without end: the file's size as the resolver gave it, and,
// when no size is known at all, the free space of the disk the local file is on.
#pragma once

#include "text/text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmoor {

// The resolver's size text read as a byte count: decimal digits only (blanks around them
// allowed), at most 18 of them, above 0. -1 for anything else: no bound.
std::int64_t size_from_text(std::string_view size);

// An answer stating no total ("bytes FIRST-LAST/*") that runs past a file of bound bytes is cut
// at the bound: content_range becomes "bytes FIRST-(bound-1)/*" and body_size the bytes up to
// the bound, so that nothing past the file's end is written. Returns whether it was cut; any
// other answer (a stated total, a range within the bound, an unreadable value) stays as it is.
bool cut_unstated_total_at(std::int64_t bound, std::string& content_range, std::size_t& body_size);

// Bytes that must stay free on the local file's disk after the rest of a file of known length
// (checked before its first byte is written), and after each append to a file of unknown length.
// The free space measured is what an unprivileged writer may still use (f_bavail): the file
// system's reserve for root lies beyond it and stays untouched, so the system keeps its own room
// whatever this margin is. The margin covers only what the file costs the file system besides its
// bytes (its block maps: about 0.1 % of a file on the oldest ext2/ext3 layouts, far less with
// extents, so within 4 MiB up to a file of about 4 GiB there) and small writes of other programs
// meanwhile. A file whose block maps outgrow it fails at a write near its end with the system's
// reason, leaving an exact prefix to resume from, as cp would; a file that fits as cp would copy
// it (3 MB onto a file system with 97 MB free) is never refused.
inline constexpr std::int64_t free_space_margin = 4LL * 1024 * 1024;

// Whether writing bytes more leaves at least free_space_margin of free_bytes; true when the free
// space is unknown (free_bytes below 0).
bool leaves_free_space(std::int64_t free_bytes, std::int64_t bytes);

// The bytes free for an unprivileged writer on the file system holding path; -1 when unknown.
std::int64_t free_space_at(const Text& path);

// "磁盘剩余空间不足，已停止下载！": the transfer of a file of unknown length stopped before the
// disk would fill.
const Text& disk_space_low_message();
// "磁盘剩余空间不足，已停止下载！还需要 N，另需留出 4.00 MB，可用 M。": a file of known length
// whose rest does not fit, said before any byte of it is written.
Text disk_space_needed_message(std::int64_t needed, std::int64_t free_bytes);
// bytes for a person: "1536 字节", "1.5 KB", "20.0 MB", "3.25 GB".
std::string size_for_people(std::int64_t bytes);

} // namespace quillmoor
