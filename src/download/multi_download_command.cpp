#include "download/multi_download_command.h"

#include "download/download_texts.h"
#include "download/local_file.h"

namespace quillmoor {

void handle_download_click(RangedDownloader& downloader, MultiTransfer& transfer, int connections,
                           const Text& download_url, DownloadView& view, std::int64_t block_size) {
    if (connections <= 1) {
        handle_download_click(downloader, download_url, view);
        return;
    }
    const Text folder = view.folder_text();
    if (!path_exists(folder))
        create_folder(folder); // one level; a failure shows later as the file not opening
    if (download_url.empty()) {
        view.show_message_box(download_texts::empty_address_warning(),
                              download_texts::warning_title());
        return;
    }
    transfer.init(
        [&view](const Text& path, auto total, std::int32_t speed, std::int32_t percent) {
            download_progress_callback(view, path, total, speed, percent);
        },
        [&view](const Text& url, std::int32_t status, const Text& message, std::int32_t percent) {
            download_finished_callback(view, url, status, message, percent);
        });
    transfer.set_local_file(join_texts({view.folder_text(), view.file_name_text()}));
    transfer.set_source(download_url);
    transfer.set_connections(connections);
    transfer.set_block_size(block_size);
    transfer.start();
}

} // namespace quillmoor
