/*
 * Finds the file name in a Content-Disposition header value. parameters_of splits the value into
 * lower-cased names and unquoted values. extended_value decodes a filename* value into UTF-8.
 * disposition_file_name takes the first filename* that decodes, else the first plain filename. A
 * value over the length bound is refused before any parsing, and the name is not checked as a file
 * name.
 */
#include "net/content_disposition.h"

#include "text/ascii.h"
#include "text/percent.h"

#include <vector>

namespace quillmoor {

namespace {

// The name is lower-cased so "FILENAME" and "filename" match alike.
struct Parameter {
    std::string name; // lower case
    std::string value;
};

bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The parameters after the disposition type, split at ";" outside quoted strings; a quoted
// value loses its quotes and backslash escapes.
std::vector<Parameter> parameters_of(std::string_view value) {
    std::vector<Parameter> out;
    // Parsing starts at the first ';', so the disposition type (such as attachment) is never taken
    // as a parameter.
    std::size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i; // past ';'
        const std::size_t equals = value.find_first_of("=;", i);
        // A segment without '=' before the next ';' is skipped: i moves to that ';' and the loop
        // steps past it. When no '=' remains, npos ends the loop.
        if (equals == std::string_view::npos || value[equals] == ';') {
            i = equals;
            continue;
        }
        Parameter p{ascii_lowered(trimmed(value.substr(i, equals - i))), {}};
        std::size_t j = equals + 1;
        while (j < value.size() && blank(value[j])) {
            ++j;
        }
        // Quoted: a backslash takes the next byte as it stands, and a missing closing quote takes
        // the rest. Anything between the quote and the next ';' is dropped. Example:
        // filename="a\"b" gives a"b.
        if (j < value.size() && value[j] == '"') {
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                if (value[j] == '\\' && j + 1 < value.size()) {
                    ++j;
                }
                p.value += value[j];
            }
            i = value.find(';', j);
        } else {
            const std::size_t end = value.find(';', j);
            p.value = trimmed(value.substr(j, end == std::string_view::npos ? end : end - j));
            i = end;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// charset'language'pct-encoded, in UTF-8; nullopt for a charset other than UTF-8 and
// ISO-8859-1, or a value without both quotes.
std::optional<std::string> extended_value(std::string_view v) {
    // Example: "UTF-8'en'na%C3%AFve" has charset "utf-8" and decodes to naïve; the language part
    // is ignored.
    const std::size_t first = v.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : v.find('\'', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string charset = ascii_lowered(v.substr(0, first));
    const std::string bytes = percent_decoded(v.substr(second + 1));
    if (charset == "utf-8") {
        return bytes;
    }
    if (charset != "iso-8859-1") {
        return std::nullopt;
    }
    std::string utf8;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Each ISO-8859-1 byte is its own code point, so 0x80–0xFF become two UTF-8 bytes: 0xE9
        // gives 0xC3 0xA9.
        if (b < 0x80) {
            utf8 += c;
        } else {
            utf8 += static_cast<char>(0xC0 | (b >> 6));
            utf8 += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return utf8;
}

} // namespace

std::optional<std::string> disposition_file_name(std::string_view value) {
    if (value.size() > longest_disposition) {
        return std::nullopt;
    }
    std::optional<std::string> plain;
    for (const Parameter& p : parameters_of(value)) {
        // A filename* in an unknown charset does not stop the search: a later filename* or the
        // plain name may still serve.
        if (p.name == "filename*") {
            if (auto name = extended_value(p.value)) {
                return name;
            }
        } else if (p.name == "filename" && !plain) {
            plain = p.value;
        }
    }
    return plain;
}

} // namespace quillmoor
