// What a download needs of the window (or of another front end), and what one click came to.
#pragma once

#include "download/common/transfer_note.h"
#include "download/md5_check.h"
#include "text/text.h"

#include <cstdint>

namespace quillmoor {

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
    // The remark the transfer this click ran ended with (none when it ran none), for the front
    // to put into its words after the finish message.
    TransferNote note = TransferNote::none;
};

} // namespace quillmoor
