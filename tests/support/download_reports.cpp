/*
 * Records every progress and finish report as one value each, through routines that capture the
 * Reports object. run_multi_transfer hands those routines to a MultiTransfer, starts it once and
 * returns the start's result together with the collected reports.
 */
#include "download_reports.h"

#include "download/several/multi_transfer.h"

#include "text/codepage.h"

namespace quillmoor::testing {

ProgressRoutine Reports::progress_routine() {
    // The routine holds this, so the Reports must stay where it is for as long as the downloader
    // can call the routine.
    return [this](const Text& path, std::int64_t total, std::int32_t speed, std::int32_t percent) {
        progress.push_back({path, total, speed, percent});
    };
}

FinishRoutine Reports::finish_routine() {
    return [this](const Text& url, std::int32_t status, const Text& message, std::int32_t percent) {
        finish.push_back({url, status, message, percent});
    };
}

std::string Reports::last_message() const {
    // Finish messages arrive in code page 936 and are converted only here.
    return finish.empty() ? "(no finish report)" : cp936_to_utf8(finish.back().message);
}

MultiOutcome run_multi_transfer(const std::string& url, const Text& path, int connections,
                                std::int64_t block_size, int no_progress_ms) {
    MultiOutcome out;
    MultiTransfer transfer;
    // If init fails, the outcome keeps ok false and has no reports.
    if (!transfer.init(out.reports.progress_routine(), out.reports.finish_routine())) {
        return out;
    }
    out.ok = transfer.start({.url = url,
                             .path = path,
                             .connections = connections,
                             .block_size = block_size,
                             .no_progress_limit_ms = no_progress_ms});
    return out;
}

} // namespace quillmoor::testing
