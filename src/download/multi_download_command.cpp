/*
 * Picks the transfer for a click by connection count, handing several connections to the shared
 * click steps.
 */
#include "download/multi_download_command.h"

#include "download/download_click.h"

namespace quillmoor {

DownloadResult handle_download_click(RangedDownloader& downloader, MultiTransfer& transfer,
                                     int connections, const Text& download_url, DownloadView& view,
                                     const Text& expected_md5, std::int64_t block_size,
                                     const ShareRefresh* refresh) {
    // One connection or fewer goes to the one-connection command; transfer and block_size are then
    // unused.
    if (connections <= 1) {
        return handle_download_click(downloader, download_url, view, expected_md5, refresh);
    }
    return run_download_click(
        transfer, download_url, view, expected_md5,
        [connections, block_size](MultiTransfer& t) {
            // MultiTransfer's setters clamp these values and ignore them unless it is initialised
            // and not downloading.
            t.set_connections(connections);
            t.set_block_size(block_size);
        },
        refresh);
}

} // namespace quillmoor
