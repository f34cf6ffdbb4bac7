#include "cli/output_name.h"

#include "text/percent.h"

#include <cstddef>

namespace quillmoor::cli {

namespace {

// The byte count of the UTF-8 character at s[i]; 0 when the bytes there are not one.
std::size_t utf8_length_at(const std::string& s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    if (b < 0x80) {
        return 1;
    }
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
    } else {
        return 0;
    }
    if (i + length > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    const auto second = static_cast<unsigned char>(s[i + 1]);
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) ||
        (b == 0xF0 && second < 0x90) || (b == 0xF4 && second > 0x8F)) {
        return 0; // overlong forms and surrogates
    }
    return length;
}

// The longest start of s (whole characters) of at most bytes bytes.
std::string cut_whole(const std::string& s, std::size_t bytes) {
    std::size_t end = 0;
    while (end < s.size()) {
        const std::size_t length = utf8_length_at(s, end);
        if (length == 0 || end + length > bytes) {
            break;
        }
        end += length;
    }
    return s.substr(0, end);
}

} // namespace

UsableName usable_name(const std::string& name) {
    UsableName result;
    std::string& safe = result.name;
    bool replaced = false;
    std::size_t i = 0;
    for (; i < name.size() && name[i] == '.'; ++i) {
        safe += '_';
        replaced = true;
    }
    while (i < name.size()) {
        const auto b = static_cast<unsigned char>(name[i]);
        const std::size_t length = utf8_length_at(name, i);
        const bool c1 = length == 2 && b == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0;
        if (length == 0 || b < 0x20 || b == 0x7F || b == '/' || b == '\\' || c1) {
            safe += '_';
            replaced = true;
            i += length == 0 ? 1 : length;
            continue;
        }
        safe.append(name, i, length);
        i += length;
    }
    if (safe.empty()) {
        result.name = default_file_name;
        result.change = "no name was given; saved as " + result.name;
        return result;
    }
    if (safe.size() > max_name_bytes) {
        // Keep an extension of reasonable length: ".tar.gz" style names keep their last part.
        std::string extension;
        const std::size_t dot = safe.rfind('.');
        if (dot != std::string::npos && dot > 0 && safe.size() - dot <= 32) {
            extension = safe.substr(dot);
        }
        safe = cut_whole(safe.substr(0, safe.size() - extension.size()),
                         max_name_bytes - extension.size()) +
               extension;
        result.change = "the name was longer than " + std::to_string(max_name_bytes) +
                        " bytes; shortened to " + safe;
        if (replaced) {
            result.change =
                "control characters, separators or leading dots became \"_\" and " + result.change;
        }
        return result;
    }
    if (replaced) {
        result.change =
            "control characters, separators or leading dots became \"_\": saved as " + safe;
    }
    return result;
}

bool is_printable_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8_length_at(text, i);
        const bool c1 = length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length == 0 || b < 0x20 || b == 0x7F || c1) {
            return false;
        }
        i += length;
    }
    return true;
}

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
