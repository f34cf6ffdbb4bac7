/*
 * Runs a share-link download, refreshing its address while it keeps failing as expired.
 * start_with_refresh installs the loop's hold as the transfer's finish hold, and the hold asks the
 * policy and records the refusing status and position. While a run's finish was held,
 * fresh_address pauses, resolves within the deadline and judges the answer. A usable address
 * restarts the transfer with the previous run's version.
 */
#include "download/refreshing_download.h"

#include "download/common/download_texts.h"
#include "net/wait_hook.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quillmoor {

// The fixed pieces are converted once; the status and the refresh number are joined in between.
Text refresh_status_text(int refresh, int status) {
    static const Text expired = cp936("下载地址已失效（");
    static const Text resolving = cp936("），正在重新解析分享链接……（第 ");
    static const Text times = cp936(" 次）");
    return join_texts({expired, number_to_text(status), resolving, number_to_text(refresh), times});
}

const Text& other_file_message() {
    static const Text text = cp936("分享链接现在指向另一个文件（大小或 MD5 不同），下载已停止。"
                                   "本地文件保留已下载的部分。");
    return text;
}

const Text& no_fresh_address_message() {
    static const Text text = cp936("下载地址已失效，重新解析分享链接也未能得到新的下载地址。");
    return text;
}

FinishHold RefreshLoop::hold() {
    // Captures this, so it is valid only while the loop object exists.
    return [this](std::int32_t status, std::int64_t position) {
        held_ = policy_.should_refresh(status, position, now_ms());
        status_ = status;
        position_ = position;
        return held_;
    };
}

std::int64_t RefreshLoop::now_ms() const {
    using namespace std::chrono;
    // Counted from the loop's construction on a steady clock, so wall-clock changes cannot move
    // the deadline.
    return duration_cast<milliseconds>(SteadyClock::now() - started_).count();
}

Text RefreshLoop::fresh_address() {
    // Cleared so that held() stays false unless the next run's hold sets it again; otherwise
    // start_with_refresh stops looping.
    held_ = false;
    for (;;) {
        if (refresh_.told) {
            refresh_.told(policy_.refreshes(), status_);
        } else {
            view_.set_status_text(refresh_status_text(policy_.refreshes(), status_));
        }
        const std::int64_t before_pause = policy_.time_left_ms(now_ms());
        pause_for_refresh(
            static_cast<int>(std::min<std::int64_t>(RefreshPolicy::pause_ms, before_pause)), view_);
        if (view_.closing()) {
            return {};
        }
        // The resolve waits only what is left of the deadline; with nothing left there is none.
        const std::int64_t left = policy_.time_left_ms(now_ms());
        const ResolvedFile fresh =
            left > 0 ? refresh_.resolve(static_cast<long>(left)) : ResolvedFile{};
        if (view_.closing()) {
            return {};
        }
        switch (judge_fresh_answer(refresh_.first, fresh)) {
        case FreshAnswer::usable:
            return fresh.download_url;
        case FreshAnswer::other_file:
            view_.show_message_box(other_file_message(), download_texts::finish_title());
            return {};
        case FreshAnswer::no_address:
            break;
        }
        // No address this time: another try counts as a refresh that brought nothing.
        if (!policy_.should_refresh(status_, position_, now_ms())) {
            view_.show_message_box(no_fresh_address_message(), download_texts::finish_title());
            return {};
        }
    }
}

void pause_for_refresh(int ms, const DownloadView& view) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + milliseconds(ms);
    while (steady_clock::now() < until && !view.closing()) {
        call_wait_hook();
        // Sleeps in steps no longer than wait_hook_interval, so the hook runs and a closing view
        // is noticed between steps.
        std::this_thread::sleep_for(
            std::min<steady_clock::duration>(wait_hook_interval, until - steady_clock::now()));
    }
}

bool start_with_refresh(Transfer& transfer, TransferRequest request, DownloadView& view,
                        const ShareRefresh* refresh) {
    // Without a refresh, or while a transfer runs, this is a plain start, with no size bound and
    // no hold.
    if (refresh == nullptr || transfer.downloading()) {
        return transfer.start(request);
    }
    RefreshLoop loop(*refresh, view);
    request.size_bound = size_from_text(refresh->first.size);
    // Without a resolver there is no hold, so held() stays false and the loop below never runs.
    request.finish_hold = refresh->resolve ? loop.hold() : FinishHold{};
    bool done = transfer.start(request);
    while (!done && loop.held()) {
        const Text url = loop.fresh_address();
        if (url.empty()) {
            break;
        }
        // The next run goes on with the same version from a fresh address.
        request.url = url;
        // The next run must match the version the previous run settled on.
        request.version = transfer.outcome().version;
        done = transfer.start(request);
    }
    return done;
}

} // namespace quillmoor
