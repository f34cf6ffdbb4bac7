// quillmoor-cli download URL FILE [--connections N] [--block-size KB] and quillmoor-cli get LINK
// [--folder DIR] [--resolver HOST[:PORT]] [--connections N] [--block-size KB]: the download
// without a window. Progress goes to standard error on
// one line rewritten in place; the outcome message is the last line on standard output.
#include "cli/commands.h"
#include "cli/transfer_options.h"

#include "download/download_command.h"
#include "download/download_texts.h"
#include "download/multi_download_command.h"
#include "resolve/resolve.h"
#include "text/codepage.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace quillmoor::cli {
namespace {

// The window's part played on a terminal.
class ConsoleView final : public DownloadView {
public:
    ConsoleView(Text folder, Text name, std::int32_t block_size)
        : folder_(std::move(folder)), name_(std::move(name)), block_size_(block_size) {}

    Text folder_text() override { return folder_; }
    Text file_name_text() override { return name_; }
    void set_progress(int percent) override { percent_ = percent; }
    // With several connections the transfer measures its speed itself (the bytes received in
    // about the last second); the line then shows that.
    void set_measured_speed(std::int32_t kb_per_s) { measured_speed_ = kb_per_s; }

    // One call per block. The terminal's line shows the percentage and the mean speed since it
    // was last drawn (a block's own speed reads 0 below a millisecond); it is redrawn at most
    // ten times a second, and its last state before the outcome.
    void set_status_text(const Text& text) override {
        if (block_size_ == 0) {
            // Several connections: the label's own speed line is the measured one.
            static const Text label = cp936("下载速度：");
            const std::size_t at = text.rfind(label);
            if (at != Text::npos)
                measured_speed_ = std::atoi(text.c_str() + at + label.size());
        }
        ++blocks_;
        if (std::chrono::steady_clock::now() - drawn_at_ >= std::chrono::milliseconds(100))
            draw_status();
    }

    void show_message_box(const Text& text, const Text& title) override {
        if (blocks_ > 0)
            draw_status();
        if (line_open_) {
            std::fputc('\n', stderr);
            line_open_ = false;
        }
        std::printf("%s\n", cp936_to_utf8(text).c_str());
        std::fflush(stdout);
        finished_ = title == download_texts::finish_title() && text == download_texts::finished();
    }

    // Whether the last box was the finish box saying "下载完毕".
    bool finished() const { return finished_; }

private:
    void draw_status() {
        const auto now = std::chrono::steady_clock::now();
        if (!line_open_)
            drawn_at_ = started_;
        const double seconds = std::chrono::duration<double>(now - drawn_at_).count();
        auto speed = static_cast<long long>(
            seconds > 0 ? static_cast<double>(blocks_) * block_size_ / 1024.0 / seconds : 0.0);
        if (measured_speed_ >= 0)
            speed = measured_speed_;
        std::fprintf(stderr, "\r下载进度：%3d%%  下载速度：%lld KB/S   ", percent_, speed);
        std::fflush(stderr);
        drawn_at_ = now;
        blocks_ = 0;
        line_open_ = true;
    }

    Text folder_;
    Text name_;
    std::int32_t block_size_;
    int percent_ = 0;
    std::int32_t measured_speed_ = -1;
    long long blocks_ = 0; // received since the line was last drawn
    bool line_open_ = false;
    bool finished_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn_at_ = started_;
};

} // namespace

int download_command(const Args& args) {
    std::vector<std::string> positional;
    TransferOptions options;
    bool usage = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (take_transfer_option(args, i, options))
            continue;
        if (args[i].rfind("--", 0) == 0)
            usage = true; // an unknown option
        else
            positional.push_back(args[i]);
    }
    if (usage || positional.size() != 2 || !options.valid()) {
        std::fprintf(stderr, "usage: quillmoor-cli download URL FILE %s\n%s", transfer_usage,
                     transfer_usage_note);
        return 2;
    }
    const Text path = utf8_to_cp936(positional[1]);
    const Text url = utf8_to_cp936(positional[0]);
    if (options.connections > 1) {
        ConsoleView view({}, {}, 0);
        MultiTransfer transfer;
        transfer.init(
            [&view](const Text& path, auto total, std::int32_t speed, std::int32_t percent) {
                view.set_measured_speed(speed);
                download_progress_callback(view, path, total, speed, percent);
            },
            [&view](const Text& url, std::int32_t status, const Text& message,
                    std::int32_t percent) {
                download_finished_callback(view, url, status, message, percent);
            });
        transfer.set_local_file(path);
        transfer.set_source(url);
        transfer.set_connections(options.connections);
        transfer.set_block_size(options.block_bytes());
        return transfer.start() ? 0 : 1;
    }
    const std::uint8_t kb = options.single_block_kb();
    ConsoleView view({}, {}, (kb == 0 ? 4 : kb) * 1024);
    RangedDownloader downloader;
    downloader.init(
        [&view](const Text& path, std::int32_t total, std::int32_t speed, std::int32_t percent) {
            download_progress_callback(view, path, total, speed, percent);
        },
        [&view](const Text& url, std::int32_t status, const Text& message, std::int32_t percent) {
            download_finished_callback(view, url, status, message, percent);
        });
    downloader.set_local_file(path);
    downloader.set_source(url);
    downloader.set_block_size(kb);
    return downloader.start() ? 0 : 1;
}

int get_command(const Args& args) {
    std::string link;
    std::string folder = ".";
    std::string resolver;
    TransferOptions options;
    bool usage = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (take_transfer_option(args, i, options))
            continue;
        if (args[i] == "--folder" && i + 1 < args.size())
            folder = args[++i];
        else if (args[i] == "--resolver" && i + 1 < args.size())
            resolver = args[++i];
        else if (link.empty() && args[i].rfind("--", 0) != 0)
            link = args[i];
        else
            usage = true;
    }
    // get has no --block-size on one connection: the window's 20 KB blocks.
    if (usage || link.empty() || folder.empty() || !options.valid() ||
        (options.connections == 1 && options.block_kb >= 0)) {
        std::fprintf(stderr,
                     "usage: quillmoor-cli get LINK [--folder DIR] [--resolver HOST[:PORT]]"
                     " [--connections N] [--block-size KB]\n%s",
                     transfer_usage_note);
        return 2;
    }
    if (folder.back() != '/')
        folder += '/'; // the folder box's text ends with its separator
    const Text host = resolver.empty() ? resolver_host_from_environment() : Text(resolver);
    const ShareFacts facts = resolve_share(host, utf8_to_cp936(link));
    ConsoleView view(utf8_to_cp936(folder), safe_file_name(facts.file_name),
                     options.connections > 1 ? 0 : 20 * 1024);
    // One view and one transfer for the one click this command makes.
    RangedDownloader downloader;
    MultiTransfer transfer;
    handle_download_click(downloader, transfer, options.connections, facts.download_url, view,
                          options.block_bytes());
    return view.finished() ? 0 : 1;
}

} // namespace quillmoor::cli
