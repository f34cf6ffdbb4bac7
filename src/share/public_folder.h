// The user's public folder, as desktops name it: $XDG_PUBLICSHARE_DIR, else the
// XDG_PUBLICSHARE_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs),
// else ~/Public.
#pragma once

#include <filesystem>
#include <string_view>

namespace quillmoor::share {

// Empty when neither the variable nor HOME is known.
std::filesystem::path public_folder();

// The folder that a user-dirs.dirs text names for XDG_PUBLICSHARE_DIR ("$HOME/…" or an
// absolute path, in double quotes), with home for $HOME; empty when it names none.
std::filesystem::path public_folder_in(std::string_view user_dirs,
                                       const std::filesystem::path& home);

} // namespace quillmoor::share
