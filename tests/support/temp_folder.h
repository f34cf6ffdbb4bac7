// A folder of its own under the system's temporary folder for each test, removed with the
// object, and whole-file helpers for what tests put there.
#pragma once

#include "text/text.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillmoor::testing {

class TempFolder {
public:
    // A new empty folder named prefix followed by "-" and six random characters.
    explicit TempFolder(std::string_view prefix = "quillmoor-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // The path of name inside the folder, as a code page 936 text.
    Text file(std::string_view name) const;

private:
    std::filesystem::path path_;
};

// n bytes that differ from block to block and never repeat at a 1 KB period.
std::string pattern_bytes(std::size_t n);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace quillmoor::testing
