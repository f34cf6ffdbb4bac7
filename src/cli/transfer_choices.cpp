/*
 * Turns the command-line choices that download and get share into the TransferRequest both start
 * from; the caller fills in the address and the file.
 */
#include "cli/transfer_choices.h"

#include "cli/digest_checks.h"
#include "cli/verbose_option.h"

namespace quillmoor::cli {

TransferRequest transfer_request(const TransferChoices& choices, ConsoleView& view) {
    TransferRequest request;
    request.connections = static_cast<int>(choices.connections);
    // -1 tells the engine that no block size was given. The KB count is widened to 64 bits before
    // the multiplication: for example, 512 KB becomes 524288 bytes.
    request.block_size =
        choices.block_size_given ? std::int64_t{choices.block_size_kb} * 1024 : std::int64_t{-1};
    request.ca_file = choices.ca_file;
    request.proxy = choices.proxy;
    request.rate_limit = choices.rate_limit;
    request.digests = given_digests(choices.md5, choices.sha256);
    // Both logs are empty unless verbose is set; they hold view by reference, so view must outlive
    // the transfer.
    request.request_log = request_log(view, choices.verbose);
    request.connection_log = connection_log(view, choices.verbose);
    return request;
}

} // namespace quillmoor::cli
