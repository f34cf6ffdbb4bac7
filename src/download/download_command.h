// The download command: fetch the resolved file into the chosen folder under the chosen name,
// with progress shown as it goes and the outcome shown in a message box.
#pragma once

#include "download/md5_check.h"
#include "download/ranged_downloader.h"
#include "text/text.h"

namespace quillmoor {

struct ShareRefresh; // refreshing_download.h

// What the command needs of the window (or of another front end).
class DownloadView {
public:
    virtual ~DownloadView() = default;
    virtual Text folder_text() = 0;                     // 编辑框_路径
    virtual Text file_name_text() = 0;                  // 编辑框_名称
    virtual void set_progress(int percent) = 0;         // 进度条1
    virtual void set_status_text(const Text& text) = 0; // 透明标签1
    // The remote file's whole length as the last block reported it (0 while unknown), for a
    // front end that shows it apart from the status text.
    virtual void set_total_length(std::int64_t total) { (void)total; }
    // A modal box with an OK button; returns when the user has closed it.
    virtual void show_message_box(const Text& text, const Text& title) = 0;
    // Whether the view is going away; a long wait before the transfer then ends early.
    virtual bool closing() const { return false; }
};

// What one click came to.
struct DownloadResult {
    bool finished = false; // start() reported the file complete
    Md5Check md5;          // checked only when finished
};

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
