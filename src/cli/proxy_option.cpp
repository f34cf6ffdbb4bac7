#include "cli/proxy_option.h"

#include <CLI/CLI.hpp>

namespace quillmoor::cli {

// Adds curl-style proxy options that fill proxy. --proxy is given a scheme and checked while
// parsing, so a bad address becomes a command-line error; --noproxy sets the no_proxy list.
void add_proxy_options(CLI::App& command, ProxySetting& proxy) {
    // Set before parsing, whatever is typed, so the environment's proxy variables count unless the
    // options override them.
    proxy.from_environment = true;
    command
        .add_option("--proxy", proxy.url,
                    "Go through the proxy at SCHEME://[USER:PASSWORD@]HOST[:PORT] (http, https, "
                    "socks4, socks4a, socks5, socks5h; without a scheme http), for the resolve "
                    "and the download; default: http_proxy, https_proxy or all_proxy, as curl")
        ->type_name("URL")
        ->transform(CLI::Validator(
            [](std::string& url) {
                // As a transform, this stores the address with its scheme added; a non-empty
                // problem text from proxy_url_problem rejects the value.
                url = proxy_url_with_scheme(url);
                return proxy_url_problem(url);
            },
            "", "proxy"));
    command
        .add_option_function<std::string>(
            "--noproxy", [&proxy](const std::string& hosts) { proxy.no_proxy = hosts; },
            "Reach these hosts directly (comma-separated, '*' for all), instead of no_proxy")
        ->type_name("HOSTS");
}

} // namespace quillmoor::cli
