// The reports of a download as its routines saw them, one record per call.
#pragma once

#include "download/one/ranged_downloader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillmoor::testing {

struct ProgressCall {
    Text path;
    std::int64_t total = 0;
    std::int32_t speed = 0;
    std::int32_t percent = 0;
};
struct FinishCall {
    Text url;
    std::int32_t status = 0;
    Text message;
    std::int32_t percent = 0;
};

// Records every report; inits a downloader with routines that feed it.
struct Reports {
    std::vector<ProgressCall> progress;
    std::vector<FinishCall> finish;
    ProgressRoutine progress_routine();
    FinishRoutine finish_routine();
    // The last finish message in UTF-8, for readable failures.
    std::string last_message() const;
};

// What one start of a transfer over several connections gave, with its reports.
struct MultiOutcome {
    bool ok = false;
    Reports reports;
};

// One start of a MultiTransfer from url into path.
MultiOutcome run_multi_transfer(const std::string& url, const Text& path, int connections,
                                std::int64_t block_size, int no_progress_ms = 60000);

} // namespace quillmoor::testing
