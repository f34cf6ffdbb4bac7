/*
 * Chooses a download's name: the server's Content-Disposition name when it is acceptable,
 * otherwise the last path segment of the address.
 */
#include "cli/server_name.h"

#include "cli/cli_support.h"
#include "cli/interrupt.h"
#include "cli/output_name.h"

#include "download/name_probe.h"
#include "net/content_disposition.h"
#include "text/shown_text.h"

namespace quillmoor::cli {

std::optional<std::string> acceptable_server_name(const std::string& name) {
    // Rejects names that would point outside the folder or carry control characters, before
    // usable_name adjusts the rest.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos || !is_printable_utf8(name)) {
        return std::nullopt;
    }
    return usable_name(name).name;
}

std::string name_for_address(const std::string& url, const std::string& ca_file,
                             const ProxySetting& proxy) {
    const std::string disposition =
        probe_content_disposition(url, ca_file, proxy, [] { return interrupted(); });
    // When the header gives no name, the address's name is used without a note; only a rejected
    // server name is reported.
    if (const std::optional<std::string> given = disposition_file_name(disposition)) {
        if (const std::optional<std::string> name = acceptable_server_name(*given)) {
            return *name;
        }
        note("the server's file name '" + shown_text(*given, 300) +
             "' is not used: it is empty, '.' or '..', or holds a separator or a control "
             "character; the address's name is used instead");
    }
    return name_from_url(url);
}

} // namespace quillmoor::cli
