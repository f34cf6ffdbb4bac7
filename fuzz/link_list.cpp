// quillmoor-cli's list file (-i FILE): the links it holds, one a line.
#include "cli/link_list.h"
#include "fuzz_check.h"

#include <string>

using namespace quillmoor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::bytes_of(data, size));
    const std::vector<std::string> links = cli::links_in(text);
    std::string written;
    for (const std::string& link : links) {
        // A link is one line's text without the blanks around it, never a comment.
        FUZZ_CHECK(!link.empty() && link.find('\n') == std::string::npos && link.front() != '#');
        FUZZ_CHECK(link.front() != ' ' && link.front() != '\t' && link.front() != '\r');
        FUZZ_CHECK(link.back() != ' ' && link.back() != '\t' && link.back() != '\r');
        FUZZ_CHECK(text.find(link) != std::string::npos);
        written += link + "\r\n";
    }
    // Written out one a line, the links read the same.
    FUZZ_CHECK(cli::links_in(written) == links);
    return 0;
}
