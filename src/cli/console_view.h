// The window's part in the download command, played on a terminal: progress on one line of
// standard error rewritten in place, every message box as lines on standard output.
#pragma once

#include "download/download_command.h"

#include <chrono>
#include <cstdint>

namespace quillmoor::cli {

// block_size 0: the transfer runs over several connections and its status text's speed is
// shown as it is.
class ConsoleView final : public DownloadView {
public:
    ConsoleView(Text folder, Text name, std::int32_t block_size)
        : folder_(std::move(folder)), name_(std::move(name)), block_size_(block_size) {}

    Text folder_text() override { return folder_; }
    Text file_name_text() override { return name_; }
    void set_progress(int percent) override { percent_ = percent; }
    void set_total_length(std::int64_t total) override { total_ = total; }
    // One call per block. The terminal's line shows the percentage and the mean speed since it
    // was last drawn (a block's own speed reads 0 below a millisecond); it is redrawn at most
    // ten times a second, and its last state before a message.
    void set_status_text(const Text&) override;
    // The text, one output line per line of the box, with other control bytes shown as "?".
    void show_message_box(const Text& text, const Text& title) override;

private:
    void draw_status();

    Text folder_;
    Text name_;
    std::int32_t block_size_;
    int percent_ = 0;
    std::int64_t total_ = 0;
    long long blocks_ = 0; // received since the line was last drawn
    long long measured_speed_ = 0;
    bool line_open_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_at_ = started_;
};

} // namespace quillmoor::cli
