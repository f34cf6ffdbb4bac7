/*
 * Finds the user's public-share folder. It uses the environment variable when that holds an
 * absolute path, then the line in user-dirs.dirs under the configuration folder, then home/Public.
 * public_folder_in works on text alone, so the parsing does not depend on the environment or the
 * files.
 */
#include "share/public_folder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quillmoor::share {

std::filesystem::path public_folder_in(std::string_view user_dirs,
                                       const std::filesystem::path& home) {
    std::istringstream lines{std::string(user_dirs)};
    std::string line;
    // Only the double-quoted form is read; an unquoted value is skipped.
    constexpr std::string_view key = "XDG_PUBLICSHARE_DIR=\"";
    std::filesystem::path found;
    // Each valid line overwrites found, so the last one in the text wins.
    while (std::getline(lines, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        // Leading blanks are allowed; a line commented out with '#' does not match, so it is
        // skipped.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) {
            continue;
        }
        const std::string rest = line.substr(start + key.size());
        const std::size_t end = rest.find('"');
        if (end == std::string::npos) {
            continue;
        }
        const std::string value = rest.substr(0, end);
        // "$HOME" alone gives home, and "$HOME/Pub" gives home/Pub. "$HOMEx" gives nothing, and a
        // relative value is ignored. With home empty, a "$HOME…" value reaches the else branch and
        // fails its '/' test.
        if (value.rfind("$HOME", 0) == 0 && !home.empty()) {
            const std::string tail = value.substr(5);
            if (tail.empty()) {
                found = home;
            } else if (tail.front() == '/') {
                found = home / tail.substr(1);
            }
        } else if (!value.empty() && value.front() == '/') {
            found = value;
        }
    }
    return found;
}

std::filesystem::path public_folder() {
    const char* named = std::getenv("XDG_PUBLICSHARE_DIR");
    // A relative or empty value is ignored.
    if (named != nullptr && *named == '/') {
        return named;
    }
    const char* home_text = std::getenv("HOME");
    const std::filesystem::path home = home_text != nullptr && *home_text == '/'
                                           ? std::filesystem::path(home_text)
                                           : std::filesystem::path();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path config_folder = config != nullptr && *config == '/'
                                                    ? std::filesystem::path(config)
                                                : home.empty() ? std::filesystem::path()
                                                               : home / ".config";
    if (!config_folder.empty()) {
        // A missing or unreadable file leaves text empty, so nothing is found and the fallback
        // follows.
        std::ifstream in(config_folder / "user-dirs.dirs");
        std::stringstream text;
        text << in.rdbuf();
        const std::filesystem::path found = public_folder_in(text.str(), home);
        if (!found.empty()) {
            return found;
        }
    }
    // Without a home, the result is the empty path.
    return home.empty() ? home : home / "Public";
}

} // namespace quillmoor::share
