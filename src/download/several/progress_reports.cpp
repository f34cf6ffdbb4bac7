/*
 * Turns write-position and speed updates into calls to the progress routine. passed reports on
 * block changes or at the file's end, tick samples the speed and reports when the last report is
 * old enough, and both report through report.
 */
#include "download/several/progress_reports.h"

#include "download/common/block_checks.h"

#include <algorithm>
#include <chrono>

namespace quillmoor {

namespace {

constexpr auto report_interval = std::chrono::milliseconds(500);

} // namespace

void ProgressReports::report(std::int64_t total, std::int64_t position) {
    last_report_ = SteadyClock::now();
    if (!routine_) {
        return;
    }
    const ProgressRoutine routine = routine_; // the routine may replace itself
    // An unknown total (-1) is passed to the routine as 0.
    const std::int64_t known = total < 0 ? 0 : total;
    routine(local_path_, known, speed_.kb_per_second(), percent_of(position, known));
}

void ProgressReports::passed(std::int64_t at, std::int64_t start, std::int64_t block_size,
                             std::int64_t total, std::int64_t position) {
    // With block_size 1 MB and start 0, at 2.5 MB falls in block 2; the max keeps a zero block
    // size from dividing by zero.
    const std::int64_t block_index = (at - start) / std::max<std::int64_t>(block_size, 1);
    if (block_index != reported_block_ || (total >= 0 && at == total)) {
        reported_block_ = block_index;
        report(total, position);
    }
}

void ProgressReports::tick(std::int64_t received, std::int64_t total, std::int64_t position) {
    speed_.sample(received);
    // last_report_ starts at the clock's zero, so the first tick reports.
    if (SteadyClock::now() - last_report_ >= report_interval) {
        report(total, position);
    }
}

} // namespace quillmoor
