// What the fuzz targets share: a check that stops the run naming the failed condition (so that
// libFuzzer keeps the input), and the splitting of an input into the fields a target reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// Stops the run when condition does not hold: libFuzzer saves the input as a crash.
#define FUZZ_CHECK(condition)                                                                      \
    ((condition) ? void(0) : ::quillmoor::fuzz::check_failed(#condition, __FILE__, __LINE__))

namespace quillmoor::fuzz {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// input cut at its first count - 1 separators: at most count fields, the last one holding the
// rest (separators included). Fewer fields when input has fewer separators.
inline std::vector<std::string_view> fields(std::string_view input, std::size_t count,
                                            char separator = '\n') {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const std::size_t at = input.find(separator);
        if (at == std::string_view::npos) {
            break;
        }
        out.push_back(input.substr(0, at));
        input.remove_prefix(at + 1);
    }
    out.push_back(input);
    return out;
}

// Whether part lies inside whole (the same memory, as string_view results of a parser do).
inline bool lies_within(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

// Every byte as %XX: what percent-decoding must give back whole.
inline std::string percent_encoded_all(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

inline bool has_byte_of(std::string_view s, std::string_view bytes) {
    return s.find_first_of(bytes) != std::string_view::npos;
}

} // namespace quillmoor::fuzz
