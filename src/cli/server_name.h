// The name `download URL` saves under without FILE: the one the server gives in its
// Content-Disposition, when it is fit for a file in this folder, else the address's own.
#pragma once

#include "net/proxy_setting.h"

#include <optional>
#include <string>

namespace quillmoor::cli {

// name (from a Content-Disposition) as a file name in the current folder: nullopt when it is
// empty, ".", "..", holds a separator or a control character, or is no UTF-8; else as
// usable_name makes it (leading dots, a name too long).
std::optional<std::string> acceptable_server_name(const std::string& name);

// The server's name for url when it gives an acceptable one (after a note when it gives one
// that is not), else name_from_url(url). ca_file and proxy as for the download.
std::string name_for_address(const std::string& url, const std::string& ca_file,
                             const ProxySetting& proxy = {});

} // namespace quillmoor::cli
