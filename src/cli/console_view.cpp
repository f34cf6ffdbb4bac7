/*
 * Shows a download's progress on standard error in the mode progress_mode picks: nothing when
 * quiet, a new line at each tenth when standard error is no terminal, or one line redrawn in place
 * on a terminal. Progress is the file's size on disk, not a reported count; status updates only
 * mark a change and trigger a draw at most every 100 ms. end_line and interrupt_line close an open
 * terminal line, and show_message_box and show_summary call end_line first so their text starts on
 * a fresh line.
 */
#include "cli/console_view.h"

#include "cli/cli_support.h"
#include "cli/display_width.h"

#include "text/shown_text.h"

#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::cli {

namespace {

// Lines written when standard error is no terminal are bounded by this width.
constexpr std::size_t log_columns = 100;

std::int64_t file_length(const std::string& path) {
    struct stat st {};
    // An empty path, a failed stat or anything but a regular file counts as 0 bytes.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<std::int64_t>(st.st_size);
}

} // namespace

ProgressMode progress_mode(bool quiet) {
    if (quiet) {
        return ProgressMode::quiet;
    }
    return ::isatty(STDERR_FILENO) ? ProgressMode::terminal : ProgressMode::lines;
}

std::size_t terminal_columns(int fd) {
    struct winsize size {};
    // The window size wins; COLUMNS is used only when ioctl fails or reports 0 columns, and values
    // outside 1 to 9999 fall back to 80.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    if (const char* columns = std::getenv("COLUMNS")) {
        const long value = std::strtol(columns, nullptr, 10);
        if (value > 0 && value < 10000) {
            return static_cast<std::size_t>(value);
        }
    }
    return 80;
}

ConsoleView::ConsoleView(Text folder, Text name, std::string path, std::string shown_name,
                         ProgressMode mode, bool boxes_to_stderr)
    : folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)),
      shown_name_(shown_text(shown_name)), mode_(mode), boxes_to_stderr_(boxes_to_stderr),
      start_bytes_(file_length(path_)) {
    // The meter's first sample is the bytes already on disk at time 0.
    meter_.add(0, start_bytes_);
}

std::int64_t ConsoleView::bytes_now() const {
    return file_length(path_);
}

// The text itself is ignored: the call marks a change and draws only if 100 ms have passed,
// leaving a later undrawn change to end_line.
void ConsoleView::set_status_text(const Text&) {
    if (on_update_) {
        on_update_();
    }
    updated_ = true;
    if (std::chrono::steady_clock::now() - drawn_at_ >= std::chrono::milliseconds(100)) {
        draw(false);
    }
}

void ConsoleView::draw(bool last) {
    const auto now = std::chrono::steady_clock::now();
    drawn_at_ = now;
    updated_ = false;
    const std::int64_t done = bytes_now();
    // Seconds since started_ are paired with the size on disk for the meter's speed.
    meter_.add(std::chrono::duration<double>(now - started_).count(), done);
    ProgressFacts facts{shown_name_, done, total_, meter_.bytes_per_second()};
    switch (mode_) {
    case ProgressMode::quiet:
        return;
    case ProgressMode::lines: {
        // done is capped at total_, so a file grown past the expected length shows 100; 250 of
        // 1000 bytes gives 25.
        const int percent =
            total_ > 0 ? static_cast<int>(static_cast<double>(done < total_ ? done : total_) *
                                          100.0 / static_cast<double>(total_))
                       : 0;
        // Without a known length there are no tenths: a line every half minute instead.
        const bool due = total_ == 0 && now - printed_at_ >= std::chrono::seconds(30);
        // A line is printed on reaching a new tenth, every 30 s without a known length, or on the
        // last draw when the percentage has moved since the last line.
        if (!next_tenth_reached(printed_percent_, percent) && !due &&
            !(last && percent != printed_percent_)) {
            return;
        }
        printed_percent_ = percent;
        printed_at_ = now;
        std::fprintf(stderr, "%s\n", progress_line(facts, log_columns).c_str());
        std::fflush(stderr);
        return;
    }
    case ProgressMode::terminal: {
        const std::string line = progress_line(facts, terminal_columns(STDERR_FILENO));
        const std::size_t width = display_width(line);
        // Spaces cover what is left of a longer line drawn before.
        const std::string cover(drawn_width_ > width ? drawn_width_ - width : 0, ' ');
        std::fprintf(stderr, "\r%s%s", line.c_str(), cover.c_str());
        if (!cover.empty()) {
            // Writing the line again after the spaces leaves the cursor just after the text rather
            // than after the covering spaces.
            std::fprintf(stderr, "\r%s", line.c_str());
        }
        std::fflush(stderr);
        drawn_width_ = width;
        line_open_ = true;
        return;
    }
    }
}

void ConsoleView::end_line() {
    // A final draw is needed when a change went undrawn, and in lines mode once a line has been
    // printed, so the last percentage shows (100 after a line at 90).
    if (updated_ || (mode_ == ProgressMode::lines && printed_percent_ >= 0)) {
        draw(true);
    }
    if (line_open_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        line_open_ = false;
        drawn_width_ = 0;
    }
}

// Unlike end_line this draws nothing; it only ends the open line so other output starts on a line
// of its own.
void ConsoleView::interrupt_line() {
    if (line_open_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        line_open_ = false;
        drawn_width_ = 0;
    }
}

void ConsoleView::show_message_box(const Text& text, const Text&) {
    if (on_update_) {
        on_update_();
    }
    end_line();
    FILE* out = boxes_to_stderr_ ? stderr : stdout;
    std::size_t from = 0;
    for (;;) {
        // The text is split at CRLF and each piece is shown through terminal_text; "a\r\nb" prints
        // "a" and "b", and a text ending in CRLF ends with an empty line.
        const std::size_t end = text.find("\r\n", from);
        std::fprintf(out, "%s\n", terminal_text(text.substr(from, end - from)).c_str());
        if (end == Text::npos) {
            break;
        }
        from = end + 2;
    }
    std::fflush(out);
}

void ConsoleView::show_summary(int connections) {
    end_line();
    if (mode_ == ProgressMode::quiet) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const std::int64_t size = bytes_now();
    const std::size_t columns =
        mode_ == ProgressMode::terminal ? terminal_columns(STDERR_FILENO) : log_columns;
    // size - start_bytes_ is what this run added, while size is the whole file.
    std::fprintf(stderr, "%s\n",
                 summary_line(shown_name_, size, size - start_bytes_, seconds, columns, connections)
                     .c_str());
    std::fflush(stderr);
}

} // namespace quillmoor::cli
