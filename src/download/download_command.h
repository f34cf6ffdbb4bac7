// The download command: fetch the resolved file into the chosen folder under the chosen name,
// with progress shown as it goes and the outcome shown in a message box.
#pragma once

#include "download/download_view.h"
#include "download/one/ranged_downloader.h"
#include "download/transfer.h"
#include "text/text.h"

namespace quillmoor {

struct ShareRefresh; // refreshing_download.h

// The click handler of the download button. Creates the folder when it is missing, warns when
// there is no download address, else drives downloader through one transfer in 20 KB blocks.
// Returns start()'s result: whether the file is now complete (false after the warning).
//
// The routines handed to downloader.init() keep a reference to view, and init() succeeds only
// on the first click: every later click reuses those routines. So view must be one object that
// outlives downloader's use (the main window itself), the same on every click.
//
// When expected_md5 is 32 hexadecimal digits, the file's MD5 is computed as it grows and
// compared with it once the transfer has finished; a mismatch shows a warning box after the
// finish box. The file is kept either way.
//
// With refresh, the download came from a share link: an address that stops serving is replaced
// by a fresh one from it, and the resolver's size bounds the file (see refreshing_download.h).
DownloadResult handle_download_click(RangedDownloader& downloader, const Text& download_url,
                                     DownloadView& view, const Text& expected_md5 = {},
                                     const ShareRefresh* refresh = nullptr);
// The same steps through the one transfer interface, with request's settings (connections,
// block size, certificates, proxy, speed limit, log; a default request is the click above
// exactly): the click sets its address, local file and MD5.
DownloadResult handle_download_click(Transfer& transfer, TransferRequest request,
                                     const Text& download_url, DownloadView& view,
                                     const Text& expected_md5 = {},
                                     const ShareRefresh* refresh = nullptr);

// The routines given to the downloader: each copies its texts and shows them on view.
void download_progress_callback(DownloadView& view, const Text& path, std::int64_t total,
                                std::int32_t speed, std::int32_t percent);
void download_finished_callback(DownloadView& view, const Text& url, std::int32_t status,
                                const Text& message, std::int32_t percent);

// Sets the progress bar to percent and the status label to progress_text(...).
void show_progress(DownloadView& view, const Text& path, std::int64_t total, std::int32_t speed,
                   std::int32_t percent);
// The finish box: message, titled "信息：".
void show_finish_message(DownloadView& view, const Text& url, std::int32_t status,
                         const Text& message, std::int32_t percent);

// The status label's four lines.
Text progress_text(const Text& path, std::int64_t total, std::int32_t speed, std::int32_t percent);

} // namespace quillmoor
