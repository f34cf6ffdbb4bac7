// Asks a download server for a file's name before the download begins: the first byte is
// requested as a block would be, and only the answer's Content-Disposition is kept.
#pragma once

#include "net/proxy_setting.h"

#include <functional>
#include <string>

namespace quillmoor {

// How long the question may take in all.
inline constexpr long name_probe_ms = 15 * 1000;

// The Content-Disposition of the answer to a request for url's first byte, when the answer is
// 200 or 206; empty otherwise (no answer, another status, no such header, or headers longer than
// 64 KB). ca_file and proxy as for a transfer (empty: the system's certificates; a direct
// connection). Reads no body. stop,
// when given, is asked now and then while the request waits: true ends it (empty then).
std::string probe_content_disposition(const std::string& url, const std::string& ca_file,
                                      const ProxySetting& proxy = {},
                                      const std::function<bool()>& stop = {});

} // namespace quillmoor
