/*
 * Gives each test a private folder made by mkdtemp and removed, contents and all, by the
 * destructor. It also holds whole-file read and write helpers and a fixed pseudo-random byte
 * pattern. When mkdtemp fails, path_ stays empty and the destructor removes nothing.
 */
#include "temp_folder.h"

#include "text/codepage.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quillmoor::testing {

TempFolder::TempFolder(std::string_view prefix) {
    std::string name =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp writes the six random characters over "XXXXXX" in name's own buffer.
    if (::mkdtemp(name.data()) != nullptr) {
        path_ = name;
    }
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) {
        std::filesystem::remove_all(path_, ignored);
    }
}

Text TempFolder::file(std::string_view name) const {
    return utf8_to_cp936((path_ / name).string());
}

std::string pattern_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    // A xorshift generator with a fixed seed, so every call with the same n gives the same bytes.
    // Each byte is the low eight bits of the next state.
    std::uint32_t x = 2463534242u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x & 0xff);
    }
    return bytes;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace quillmoor::testing
