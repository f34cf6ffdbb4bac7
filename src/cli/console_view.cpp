#include "cli/console_view.h"

#include "cli/cli_support.h"

#include "text/codepage.h"

#include <cstdio>
#include <cstdlib>

namespace quillmoor::cli {

void ConsoleView::set_status_text(const Text& text) {
    if (block_size_ == 0) {
        // Several connections: the transfer measures its speed itself (the bytes received in
        // about the last second) and the status text's last line says it.
        static const Text label = utf8_to_cp936("下载速度：");
        const std::size_t at = text.rfind(label);
        if (at != Text::npos) {
            measured_speed_ = std::atoll(text.c_str() + at + label.size());
        }
    }
    ++blocks_;
    if (std::chrono::steady_clock::now() - drawn_at_ >= std::chrono::milliseconds(100)) {
        draw_status();
    }
}

void ConsoleView::show_message_box(const Text& text, const Text&) {
    if (blocks_ > 0) {
        draw_status();
    }
    if (line_open_) {
        std::fputc('\n', stderr);
        line_open_ = false;
    }
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", from);
        std::printf("%s\n", terminal_text(text.substr(from, end - from)).c_str());
        if (end == Text::npos) {
            break;
        }
        from = end + 2;
    }
    std::fflush(stdout);
}

void ConsoleView::draw_status() {
    const auto now = std::chrono::steady_clock::now();
    if (!line_open_) {
        drawn_at_ = started_;
    }
    const double seconds = std::chrono::duration<double>(now - drawn_at_).count();
    const auto speed = block_size_ == 0
                           ? measured_speed_
                           : static_cast<long long>(seconds > 0 ? static_cast<double>(blocks_) *
                                                                      block_size_ / 1024.0 / seconds
                                                                : 0.0);
    std::fprintf(stderr, "\r文件尺寸：%lldBit  下载进度：%3d%%  下载速度：%lld KB/S   ",
                 static_cast<long long>(total_), percent_, speed);
    std::fflush(stderr);
    drawn_at_ = now;
    blocks_ = 0;
    line_open_ = true;
}

} // namespace quillmoor::cli
