// The download command with a choice of transfer: one connection (the download button as it
// always was) or several connections at once.
#pragma once

#include "download/download_command.h"
#include "download/multi_transfer.h"

namespace quillmoor {

// connections 1 (or less): handle_download_click(downloader, ...) exactly. More: the same
// steps driving transfer with that many connections and block_size bytes per block (0 = the
// transfer's own choice), with the same routines, messages, local file and MD5 check.
//
// As with the one-connection command, the routines handed to transfer.init() keep a reference
// to view, and only the first click initialises transfer.
DownloadResult handle_download_click(RangedDownloader& downloader, MultiTransfer& transfer,
                                     int connections, const Text& download_url, DownloadView& view,
                                     const Text& expected_md5 = {}, std::int64_t block_size = 0,
                                     const ShareRefresh* refresh = nullptr);

} // namespace quillmoor
