/*
 * Turns a name from outside into one usable file name by walking it unit by unit with
 * utf8_unit_at. Leading dots, separators and whatever unsafe_to_show flags each become "_". An
 * empty result then falls back to default_file_name, and an overlong one is cut between whole
 * characters with its extension kept. The change text tells the user what happened.
 * is_printable_utf8 makes the same walk to test a text without changing it.
 */
#include "text/file_name.h"

#include "text/shown_text.h"

namespace quillmoor {

namespace {

// The longest start of s (whole characters) of at most bytes bytes.
std::string cut_whole(const std::string& s, std::size_t bytes) {
    std::size_t end = 0;
    while (end < s.size()) {
        const Utf8Unit unit = utf8_unit_at(s, end);
        // An invalid unit also stops the cut, so no partial character is kept. For example, with a
        // limit of 254 and a two-byte character at byte 253, end stays 253.
        if (!unit.valid || end + unit.length > bytes) {
            break;
        }
        end += unit.length;
    }
    return s.substr(0, end);
}

bool is_c0_c1_or_del(const Utf8Unit& unit) {
    return unit.code < 0x20 || (unit.code >= 0x7F && unit.code <= 0x9F);
}

} // namespace

UsableName usable_name(const std::string& name) {
    UsableName result;
    std::string& safe = result.name;
    bool replaced = false;
    std::size_t i = 0;
    // Only the run of dots at the very start is replaced, so "..x" becomes "__x" while "a.b" keeps
    // its dot.
    for (; i < name.size() && name[i] == '.'; ++i) {
        safe += '_';
        replaced = true;
    }
    while (i < name.size()) {
        const Utf8Unit unit = utf8_unit_at(name, i);
        // A whole unsafe unit becomes one "_", so U+202E, three bytes long, leaves a single byte
        // and the name can grow shorter.
        if (unsafe_to_show(unit) || name[i] == '/' || name[i] == '\\') {
            safe += '_';
            replaced = true;
        } else {
            safe.append(name, i, unit.length);
        }
        i += unit.length;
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
        // safe is over 255 bytes and the extension at most 32, so max_name_bytes minus its size
        // stays at least 223. For example, a 300-byte name ending ".txt" keeps ".txt" and cuts the
        // rest to 251 bytes.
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
        const Utf8Unit unit = utf8_unit_at(text, i);
        if (!unit.valid || is_c0_c1_or_del(unit)) {
            return false;
        }
        i += unit.length;
    }
    return true;
}

} // namespace quillmoor
