#include "download_reports.h"

#include "text/codepage.h"

namespace quillmoor::testing {

ProgressRoutine Reports::progress_routine() {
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
    return finish.empty() ? "(no finish report)" : cp936_to_utf8(finish.back().message);
}

} // namespace quillmoor::testing
