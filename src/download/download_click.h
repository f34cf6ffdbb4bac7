// The steps of one click of the download button, shared by the one-connection downloader and
// the transfer over several connections (both offer init, set_local_file, set_source,
// downloading, set_append_observer and start).
#pragma once

#include "base/md5.h"
#include "download/download_command.h"
#include "download/download_texts.h"
#include "download/growing_md5.h"
#include "download/local_file.h"
#include "download/md5_check.h"
#include "download/refreshing_download.h"

namespace quillmoor {

// Creates the folder when it is missing and warns when there is no download address. Else hands
// transfer the view's routines, the local file and the source, lets configure(transfer) set the
// rest, and runs start(), with the MD5 check around it when expected_md5 is one, and with fresh
// addresses from the share link when refresh is given.
template <typename Transfer, typename Configure>
DownloadResult run_download_click(Transfer& transfer, const Text& download_url, DownloadView& view,
                                  const Text& expected_md5, Configure configure,
                                  const ShareRefresh* refresh = nullptr) {
    DownloadResult result;
    const Text folder = view.folder_text();
    if (!path_exists(folder)) {
        create_folder(folder); // one level; a failure shows later as the file not opening
    }
    if (download_url.empty()) {
        view.show_message_box(download_texts::empty_address_warning(),
                              download_texts::warning_title());
        return result;
    }
    // Refused after the first click: the routines of the first click stay in force.
    transfer.init(
        [&view](const Text& path, std::int64_t total, std::int32_t speed, std::int32_t percent) {
            download_progress_callback(view, path, total, speed, percent);
        },
        [&view](const Text& url, std::int32_t status, const Text& message, std::int32_t percent) {
            download_finished_callback(view, url, status, message, percent);
        });
    const Text path = join_texts({view.folder_text(), view.file_name_text()});
    transfer.set_local_file(path);
    transfer.set_source(download_url);
    configure(transfer);
    // A click during a running transfer only gets start()'s refusal: the running transfer
    // keeps its own hash.
    const bool check = is_md5_hex(expected_md5) && !transfer.downloading();
    GrowingMd5 hash;
    if (check) {
        hash.begin(path, [&view] { return !view.closing(); });
        if (view.closing()) {
            return result;
        }
        transfer.set_append_observer(
            [&hash](std::int64_t offset, const std::uint8_t* data, std::size_t size) {
                hash.appended(offset, data, size);
            });
    }
    result.finished = start_with_refresh(transfer, view, refresh);
    if (!check) {
        return result;
    }
    transfer.set_append_observer({});
    if (result.finished) {
        result.md5 = check_md5(expected_md5, hash);
        if (result.md5.kind == Md5Check::Kind::mismatched) {
            view.show_message_box(md5_mismatch_text(result.md5), download_texts::warning_title());
        }
    }
    return result;
}

} // namespace quillmoor
