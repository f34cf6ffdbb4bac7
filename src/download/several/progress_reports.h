// The progress reports of one transfer: the routine is told the total, the speed over about the
// last second and the percentage written each time the write position passes a block's end, at
// least every half second, and once more when the file is whole.
#pragma once

#include "base/steady_clock.h"
#include "download/common/routines.h"
#include "download/several/speed_meter.h"
#include "text/text.h"

#include <cstdint>

namespace quillmoor {

class ProgressReports {
public:
    // routine may be empty (no reports); it and local_path are read at each report.
    ProgressReports(const ProgressRoutine& routine, const Text& local_path)
        : routine_(routine), local_path_(local_path) {}

    // Reports now; total -1: not known yet.
    void report(std::int64_t total, std::int64_t position);
    // The write position has reached at: reports when at is in another block than the last
    // report's (blocks of block_size from start) or is the file's end.
    void passed(std::int64_t at, std::int64_t start, std::int64_t block_size, std::int64_t total,
                std::int64_t position);
    // Samples the speed (received: every body byte so far); reports when the last report is
    // half a second old.
    void tick(std::int64_t received, std::int64_t total, std::int64_t position);

private:
    const ProgressRoutine& routine_;
    const Text& local_path_;
    SpeedMeter speed_;
    SteadyClock::time_point last_report_{};
    std::int64_t reported_block_ = -1;
};

} // namespace quillmoor
