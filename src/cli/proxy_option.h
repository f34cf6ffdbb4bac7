// --proxy URL and --noproxy HOSTS for every command, curl's names, and curl's proxy variables
// (http_proxy, https_proxy, all_proxy, no_proxy), which libcurl reads itself when no --proxy
// is given.
#pragma once

#include "net/proxy_setting.h"

namespace CLI {
class App;
} // namespace CLI

namespace quillmoor::cli {

// Adds --proxy URL and --noproxy HOSTS to command; both land in proxy, which lets the
// environment's variables count. A --proxy that is no proxy address is an error of the
// command line.
void add_proxy_options(CLI::App& command, ProxySetting& proxy);

} // namespace quillmoor::cli
