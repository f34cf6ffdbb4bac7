/*
 * Runs one click of the download button through a Transfer: the folder is made, the view's
 * routines, path, address and any MD5 go into the request, and the transfer runs with refreshed
 * addresses when asked. A finished file is then checked against the MD5. The downloader overload
 * takes the same path with a default request. The routines feed show_progress and
 * show_finish_message, and progress_text builds the status label.
 */
#include "download/download_command.h"

#include "base/md5.h"
#include "download/common/download_texts.h"
#include "download/common/local_file.h"
#include "download/growing_md5.h"
#include "download/md5_check.h"
#include "download/refreshing_download.h"

namespace quillmoor {

DownloadResult handle_download_click(RangedDownloader& downloader, const Text& download_url,
                                     DownloadView& view, const Text& expected_md5,
                                     const ShareRefresh* refresh) {
    Transfer transfer(downloader);
    return handle_download_click(transfer, TransferRequest{}, download_url, view, expected_md5,
                                 refresh);
}

DownloadResult handle_download_click(Transfer& transfer, TransferRequest request,
                                     const Text& download_url, DownloadView& view,
                                     const Text& expected_md5, const ShareRefresh* refresh) {
    // Every early return hands back this default: not finished, MD5 not_checked, no note.
    DownloadResult result;
    const Text folder = view.folder_text();
    if (!path_exists(folder)) {
        create_folder(folder); // one level; a failure shows later as the file not opening
    }
    // An empty address stops before init, so this click neither initialises nor starts the
    // transfer.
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
    request.path = path;
    request.url = download_url;
    // A click during a running transfer only gets start()'s refusal: the running transfer
    // keeps its own hash.
    const bool check = is_md5_hex(expected_md5) && !transfer.downloading();
    // The expected MD5 also goes into the request's digests, so the transfer itself knows a digest
    // of the whole file.
    if (check) {
        request.digests = with_resolver_md5(std::move(request.digests), expected_md5);
    }
    GrowingMd5 hash;
    if (check) {
        // begin() reads what the file already holds. Closing the view cuts that read short, and
        // the click then ends without starting the transfer.
        hash.begin(path, [&view] { return !view.closing(); });
        if (view.closing()) {
            return result;
        }
        // The observer holds a reference to the local hash, so it is valid only while this call
        // runs.
        request.append_observer = [&hash](std::int64_t offset, const std::uint8_t* data,
                                          std::size_t size) {
            hash.appended(offset, data, size);
        };
    }
    result.finished = start_with_refresh(transfer, std::move(request), view, refresh);
    if (!transfer.downloading()) { // not a click refused during a running transfer
        result.note = transfer.outcome().note;
    }
    if (!check) {
        return result;
    }
    // An unfinished transfer leaves md5 as not_checked. check_md5 reads from the file whatever the
    // appends did not bring.
    if (result.finished) {
        result.md5 = check_md5(expected_md5, hash);
        if (result.md5.kind == Md5Check::Kind::mismatched) {
            view.show_message_box(md5_mismatch_text(result.md5), download_texts::warning_title());
        }
    }
    return result;
}

void download_progress_callback(DownloadView& view, const Text& path, std::int64_t total,
                                std::int32_t speed, std::int32_t percent) {
    const Text own_path = path;
    show_progress(view, own_path, total, speed, percent);
}

void download_finished_callback(DownloadView& view, const Text& url, std::int32_t status,
                                const Text& message, std::int32_t percent) {
    const Text own_url = url;
    const Text own_message = message;
    show_finish_message(view, own_url, status, own_message, percent);
}

void show_progress(DownloadView& view, const Text& path, std::int64_t total, std::int32_t speed,
                   std::int32_t percent) {
    view.set_progress(percent);
    view.set_total_length(total);
    view.set_status_text(progress_text(path, total, speed, percent));
}

// Only message is shown; the address, status and percent are not used.
void show_finish_message(DownloadView& view, const Text&, std::int32_t, const Text& message,
                         std::int32_t) {
    view.show_message_box(message, download_texts::finish_title());
}

// Example: path a.zip, total 2048, percent 50 and speed 120 give four lines split by CR LF: a.zip,
// the size label with 2048Bit, the progress label with 50%, and the speed label with 120 KB/S.
Text progress_text(const Text& path, std::int64_t total, std::int32_t speed, std::int32_t percent) {
    static const Text size_label = cp936("\r\n文件尺寸：");
    static const Text progress_label = cp936("Bit\r\n下载进度：");
    static const Text speed_label = cp936("%\r\n下载速度：");
    return join_texts({path, size_label, number_to_text(total), progress_label,
                       number_to_text(percent), speed_label, number_to_text(speed), " KB/S"});
}

} // namespace quillmoor
