// Which folder --public-folder shares: the XDG_PUBLICSHARE_DIR line of user-dirs.dirs.
#include "share/public_folder.h"

#include <gtest/gtest.h>

using quillmoor::share::public_folder_in;

// $HOME is replaced only when "/" or the closing quote follows it, so $HOMEX/p names nothing. An
// absolute path is kept as written, and leading blanks are allowed. A relative path, a missing
// closing quote or a commented-out line names no folder.
TEST(PublicFolder, TheUserDirsLineNamesIt) {
    const struct {
        const char* text;
        const char* folder; // empty: none named
    } cases[] = {
        {"XDG_PUBLICSHARE_DIR=\"$HOME/Public\"\n", "/home/u/Public"},
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_PUBLICSHARE_DIR=\"$HOME/公共\"\n",
         "/home/u/公共"},
        {"  XDG_PUBLICSHARE_DIR=\"/srv/share\"", "/srv/share"},
        {"XDG_PUBLICSHARE_DIR=\"$HOME/\"", "/home/u/"},
        {"XDG_PUBLICSHARE_DIR=\"$HOME\"", "/home/u"},
        {"XDG_PUBLICSHARE_DIR=\"$HOMEX/p\"", ""},
        {"XDG_PUBLICSHARE_DIR=\"relative\"", ""},
        {"XDG_PUBLICSHARE_DIR=\"$HOME/unclosed", ""},
        {"#XDG_PUBLICSHARE_DIR=\"$HOME/Public\"", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The home folder is passed in, so the result does not depend on the environment the test
        // runs in.
        EXPECT_EQ(public_folder_in(c.text, "/home/u").string(), c.folder) << c.text;
    }
}
