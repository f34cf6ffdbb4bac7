// A download from a share link that outlives its address: when the address stops serving
// (403, 404, 410) once the download has begun, the share link is resolved again and the transfer
// goes on from the local file's length with the new address, the resume check and the version
// check applying as to any resumed transfer. The resolver's size bounds every run.
#pragma once

#include "base/steady_clock.h"
#include "download/common/download_bounds.h"
#include "download/download_view.h"
#include "download/refresh_policy.h"
#include "download/transfer.h"

#include <cstdint>
#include <functional>

namespace quillmoor {

struct ShareRefresh {
    ResolvedFile first; // the resolve that gave the download address
    // Resolves the share link again, waiting at most wait_ms (at least 1) for the answer: what is
    // left of the refreshes' deadline.
    std::function<ResolvedFile(long wait_ms)> resolve;
    // Told before each new resolve, with its number and the status that refused the address.
    // Empty: the view's status label says it (refresh_status_text).
    std::function<void(int refresh, int status)> told;
    // The time the refreshes after the file last grew may take together (see RefreshPolicy);
    // a test shortens it.
    std::int64_t deadline_ms = RefreshPolicy::default_deadline_ms;
};

// "下载地址已失效（403），正在重新解析分享链接……（第 N 次）"
Text refresh_status_text(int refresh, int status);
// "分享链接现在指向另一个文件（大小或 MD5 不同），下载已停止。本地文件保留已下载的部分。"
const Text& other_file_message();
// "下载地址已失效，重新解析分享链接也未能得到新的下载地址。"
const Text& no_fresh_address_message();

// The state of one download's refreshes, apart from the transfer type that runs it.
class RefreshLoop {
public:
    RefreshLoop(const ShareRefresh& refresh, DownloadView& view)
        : refresh_(refresh), view_(view), policy_(refresh.deadline_ms) {}

    // The transfer's finish hold: holds back the finish report of a run that a fresh address
    // will continue.
    FinishHold hold();
    // Whether the last run's finish was held back.
    bool held() const { return held_; }
    // After a held run: pauses, resolves again until a usable answer or the policy gives up
    // (five resolves without an address, or the refreshes' deadline passed: each resolve waits
    // only what is left of it), and returns the new address. Empty when the download ends here;
    // the view has then been told why in a message box (or is closing).
    Text fresh_address();
    int refreshes() const { return policy_.refreshes(); }

private:
    std::int64_t now_ms() const; // on the loop's own clock

    const ShareRefresh& refresh_;
    DownloadView& view_;
    RefreshPolicy policy_;
    const SteadyClock::time_point started_ = SteadyClock::now();
    bool held_ = false;
    int status_ = 0;
    std::int64_t position_ = 0;
};

// Waits about ms milliseconds in short steps, letting the wait hook run; ends early when the
// view is closing.
void pause_for_refresh(int ms, const DownloadView& view);

// Runs transfer as request asks to its end, refreshing its address through refresh when one is
// given (the resolver's size then bounds every run). A running transfer (a click during a
// transfer) only gets start()'s refusal.
bool start_with_refresh(Transfer& transfer, TransferRequest request, DownloadView& view,
                        const ShareRefresh* refresh);

} // namespace quillmoor
