// The download's progress as one terminal line, and the line that ends a download: pure
// formatting, apart from the terminal and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace quillmoor::cli {

// 512 B, 1.50 KiB, 12.3 MiB, 300 MiB, 1.20 GiB ... (binary units).
std::string human_bytes(std::int64_t bytes);
// 7s, 4m12s, 2h05m, 3d04h.
std::string human_duration(double seconds);

struct ProgressFacts {
    std::string name;       // UTF-8; shortened, or left out, when the line is narrow
    std::int64_t done = 0;  // bytes the file holds
    std::int64_t total = 0; // the remote file's length; 0 while unknown
    double speed = -1;      // bytes a second over the last seconds; below 0 while unknown
};

// The line, at most columns - 1 columns wide (the last column is left free so that no terminal
// wraps it); what does not fit is left out: first the name, then the time left, the speed and
// the percentage. Below about 12 columns the line is cut.
std::string progress_line(const ProgressFacts& facts, std::size_t columns);

// The line after a finished download: name, size, the time this run took, the mean speed of
// the bytes it received and, when connections is above 0, the connections the transfer settled
// on; the name is shortened so that the line takes less than columns.
std::string summary_line(const std::string& name, std::int64_t size, std::int64_t received,
                         double seconds, std::size_t columns, int connections = 0);

// The speed over the last few seconds, from readings of (seconds since start, bytes so far).
class SpeedMeter {
public:
    explicit SpeedMeter(double window_seconds = 5.0) : window_(window_seconds) {}
    void add(double seconds, std::int64_t bytes);
    // Bytes a second over the readings of the window; -1 before readings half a second apart.
    double bytes_per_second() const;

private:
    double window_;
    std::deque<std::pair<double, std::int64_t>> readings_;
};

// When standard error is no terminal: whether percent has reached the next tenth after the
// last one printed (last_printed -1 before any).
bool next_tenth_reached(int last_printed, int percent);

} // namespace quillmoor::cli
