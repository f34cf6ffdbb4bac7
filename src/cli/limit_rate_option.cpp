/*
 * Parses curl-style rates and adds --limit-rate to a command. The option's CLI11 transform checks
 * the text and rewrites it as plain bytes a second before CLI11 stores it.
 */
#include "cli/limit_rate_option.h"

#include <CLI/CLI.hpp>

#include <limits>
#include <string>

namespace quillmoor::cli {

std::int64_t rate_from_text(std::string_view text) {
    // A bound far above any line, and far from overflow in the transfer's arithmetic.
    constexpr std::int64_t most = std::int64_t{1} << 50;
    std::int64_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checking after each digit keeps value at most 10·2^50+9, well within int64.
        if (value > most) {
            return -1;
        }
    }
    if (i == 0) {
        return -1;
    }
    std::int64_t unit = 1;
    // A suffix must be the last character, so "2MB" and "2 M" are refused.
    if (i + 1 == text.size()) {
        switch (text[i]) {
        case 'k':
        case 'K':
            unit = std::int64_t{1} << 10;
            break;
        case 'm':
        case 'M':
            unit = std::int64_t{1} << 20;
            break;
        case 'g':
        case 'G':
            unit = std::int64_t{1} << 30;
            break;
        default:
            return -1;
        }
    } else if (i != text.size()) {
        return -1;
    }
    // Comparing with most/unit rejects a product over 2^50 without computing it. For G, most/unit
    // is 1048576, so 1048577G fails, while 500K gives 512000.
    if (value == 0 || value > most / unit) {
        return -1;
    }
    return value * unit;
}

void add_limit_rate_option(CLI::App& command, std::int64_t& bytes_per_second) {
    command
        .add_option("--limit-rate", bytes_per_second,
                    "Receive at most RATE bytes a second over all connections together: a whole "
                    "number, with K, M or G for KiB, MiB or GiB (500K, 2M)")
        ->type_name("RATE")
        ->transform(CLI::Validator(
            [](std::string& text) {
                const std::int64_t rate = rate_from_text(text);
                if (rate < 0) {
                    return "'" + text +
                           "' is not a rate: a whole number above 0 of bytes a second, with K, M "
                           "or G for KiB, MiB or GiB (500K, 2M)";
                }
                // The text becomes the plain number, which CLI11 then converts into
                // bytes_per_second.
                text = std::to_string(rate);
                return std::string();
            },
            "", "limit-rate"));
}

} // namespace quillmoor::cli
