/*
 * Derives a file name from an address: the query and fragment are cut, the scheme and host are
 * skipped, and the last path segment is percent-decoded.
 */
#include "cli/output_name.h"

#include "text/percent.h"

#include <cstddef>

namespace quillmoor::cli {

std::string name_from_url(const std::string& url) {
    std::string rest = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        const std::size_t path = rest.find('/', scheme + 3);
        rest = path == std::string::npos ? std::string() : rest.substr(path);
    }
    const std::size_t slash = rest.rfind('/');
    const std::string segment = slash == std::string::npos ? rest : rest.substr(slash + 1);
    return percent_decoded(segment);
}

} // namespace quillmoor::cli
