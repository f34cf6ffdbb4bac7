// The window's part in the download command, played on a terminal: progress on standard error
// (one line redrawn in place on a terminal, a line every tenth otherwise, nothing when quiet),
// every message box as lines on standard output (standard error while the file itself goes to
// standard output).
#pragma once

#include "cli/progress_line.h"
#include "download/download_command.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace quillmoor::cli {

enum class ProgressMode {
    terminal, // one line redrawn in place, as wide as the terminal
    lines,    // a line at every tenth of the file, for a log
    quiet,    // none, and no summary
};

// The mode for standard error: quiet when asked, else terminal when it is one.
ProgressMode progress_mode(bool quiet);

// The terminal's width on fd: TIOCGWINSZ, else COLUMNS, else 80.
std::size_t terminal_columns(int fd);

class ConsoleView final : public DownloadView {
public:
    // folder and name: the two boxes' texts; path: the local file the progress is read from
    // (its length is the bytes so far); shown_name: how the progress line names it.
    ConsoleView(Text folder, Text name, std::string path, std::string shown_name, ProgressMode mode,
                bool boxes_to_stderr = false);

    Text folder_text() override { return folder_; }
    Text file_name_text() override { return name_; }
    void set_progress(int percent) override { (void)percent; }
    void set_total_length(std::int64_t total) override { total_ = total; }
    // One call per block; the line is drawn at most ten times a second.
    void set_status_text(const Text&) override;
    // Ends the progress line, then the text, one output line per line of the box, with other
    // control bytes shown as "?".
    void show_message_box(const Text& text, const Text& title) override;

    // Called after every block and before every box (the copy of the file to standard output).
    void on_update(std::function<void()> routine) { on_update_ = std::move(routine); }
    // Ends an open progress line, so that a note can stand on a line of its own.
    void interrupt_line();
    // After a complete transfer: the summary line (not when quiet), with the connections the
    // transfer settled on when connections is above 0.
    void show_summary(int connections = 0);
    // The bytes the file held when the view was made, and holds now.
    std::int64_t bytes_at_start() const { return start_bytes_; }
    std::int64_t bytes_now() const;

private:
    void draw(bool last);
    void end_line();

    Text folder_;
    Text name_;
    std::string path_;
    std::string shown_name_;
    ProgressMode mode_;
    bool boxes_to_stderr_;
    std::int64_t total_ = 0;
    std::int64_t start_bytes_ = 0;
    std::size_t drawn_width_ = 0;
    bool line_open_ = false;
    bool updated_ = false; // a block arrived since the line was drawn
    int printed_percent_ = -1;
    SpeedMeter meter_;
    std::function<void()> on_update_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_at_{};
    std::chrono::steady_clock::time_point printed_at_{};
};

} // namespace quillmoor::cli
