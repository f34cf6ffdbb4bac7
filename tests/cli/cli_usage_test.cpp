// quillmoor-cli's command line: help, version and the errors of a command line that cannot be
// used, each with its exit status and its exact text.
#include "cli_process.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

namespace quillmoor::testing {
namespace {

// One run of quillmoor-cli as a separate process. Standard output is checked only as a prefix,
// because help text is long, and standard error must match whole. When resolver_env is set, it is
// handed to run_quillmoor_cli; the last case shows a bad value there reported under
// QUILLMOOR_RESOLVER, with no help hint.
struct UsageCase {
    std::vector<std::string> args;
    int exit_status;
    std::string out_start; // standard output begins with this
    std::string err;       // standard error, exactly
    std::optional<std::string> resolver_env = std::nullopt;
};

// The hint that ends most usage errors. An empty command gives "Run 'quillmoor-cli --help' ...",
// and "get" gives "Run 'quillmoor-cli get --help' ...". Errors about the environment or an
// unreadable list file do not append it.
std::string see_help(const std::string& command) {
    return "Run 'quillmoor-cli" + (command.empty() ? "" : " " + command) +
           " --help' for more information.\n";
}

// Each port case appends the refused text in quotes: "'65536'" for one past the range, "''" for an
// empty port after the colon.
const std::string bad_port = "the port must be a number from 1 to 65535, not ";

// Help and version exit 0 with empty standard error. A command line that cannot be used exits 2,
// prints nothing on standard output and gives one exact message.
TEST(CliUsage, HelpVersionAndErrors) {
    const std::vector<UsageCase> cases = {
        // Help on every command, to standard output.
        {{"--help"},
         0,
         "Resolves share links and downloads the shared files, without a window.\n"
         "Usage: quillmoor-cli [OPTIONS] SUBCOMMAND\n",
         ""},
        {{"-h"}, 0, "Resolves share links", ""},
        {{"resolve", "--help"}, 0, "Ask the resolver about a share link", ""},
        {{"download", "--help"}, 0, "Download URL into FILE", ""},
        {{"get", "--help"}, 0, "Resolve share links, download each file", ""},
        {{"get", "LINK", "--folder", "x", "--help"}, 0, "Resolve share links", ""},
        {{"--version"}, 0, "quillmoor-cli " QUILLMOOR_VERSION "\n", ""},
        {{"get", "--version"}, 0, "quillmoor-cli " QUILLMOOR_VERSION "\n", ""},
        // No command, an unknown one, an unknown option.
        {{}, 2, "", "quillmoor-cli: A subcommand is required\n" + see_help("")},
        {{"fetch", "x"},
         2,
         "",
         "quillmoor-cli: 'fetch' is not a command; the commands are resolve, download and get\n" +
             see_help("")},
        {{"--folder", "x"},
         2,
         "",
         "quillmoor-cli: the option '--folder' is not known before a command; the commands are "
         "resolve, download and get\n" +
             see_help("")},
        {{"get", "LINK", "--frob"},
         2,
         "",
         "quillmoor-cli: the option '--frob' is not known\n" + see_help("get")},
        {{"download", "URL", "FILE", "--resolver", "h"},
         2,
         "",
         "quillmoor-cli: the option '--resolver' is not known\n" + see_help("download")},
        // A typo gets the nearest option of its command, with or without its value attached.
        {{"get", "LINK", "--conections", "4"},
         2,
         "",
         "quillmoor-cli: the option '--conections' is not known; did you mean "
         "'--connections'?\n" +
             see_help("get")},
        {{"download", "URL", "--md=abc"},
         2,
         "",
         "quillmoor-cli: the option '--md' is not known; did you mean '--md5'?\n" +
             see_help("download")},
        {{"resolve", "LINK", "--resolvre", "h"},
         2,
         "",
         "quillmoor-cli: the option '--resolvre' is not known; did you mean '--resolver'?\n" +
             see_help("resolve")},
        {{"resolve", "a", "b"},
         2,
         "",
         "quillmoor-cli: The following argument was not expected: b\n" + see_help("resolve")},
        // Missing arguments.
        {{"resolve"}, 2, "", "quillmoor-cli: LINK is required\n" + see_help("resolve")},
        {{"get", "--folder", "x"},
         2,
         "",
         "quillmoor-cli: LINK is required (or -i FILE, one link a line)\n" + see_help("get")},
        {{"download"}, 2, "", "quillmoor-cli: URL is required\n" + see_help("download")},
        {{"get", "-i", "/nonexistent/list"},
         2,
         "",
         "quillmoor-cli: cannot read the list /nonexistent/list: No such file or directory\n"},
        {{"get", "L1", "L2", "-o", "x"},
         2,
         "",
         "quillmoor-cli: -o names one file: give one link with it\n" + see_help("get")},
        {{"get", "LINK", "--folder"},
         2,
         "",
         "quillmoor-cli: --folder: 1 required DIR missing\n" + see_help("get")},
        // Bad values.
        {{"download", "URL", "FILE", "--block-size", "256"},
         2,
         "",
         "quillmoor-cli: --block-size: Value 256 not in range 0 to 255\n" + see_help("download")},
        // --connections: a count from 1 to 64 or the word auto, and nothing else.
        {{"download", "URL", "FILE", "--connections", "0"},
         2,
         "",
         "quillmoor-cli: --connections: Value 0 not in range 1 to 64, nor the word auto\n" +
             see_help("download")},
        {{"download", "URL", "FILE", "--connections", "65"},
         2,
         "",
         "quillmoor-cli: --connections: Value 65 not in range 1 to 64, nor the word auto\n" +
             see_help("download")},
        {{"get", "LINK", "--connections", "Auto"},
         2,
         "",
         "quillmoor-cli: --connections: Value Auto not in range 1 to 64, nor the word auto\n" +
             see_help("get")},
        {{"get", "LINK", "--connections=many"},
         2,
         "",
         "quillmoor-cli: --connections: Value many not in range 1 to 64, nor the word auto\n" +
             see_help("get")},
        {{"get", "LINK", "--connections"},
         2,
         "",
         "quillmoor-cli: --connections: 1 required N|auto missing\n" + see_help("get")},
        // auto counts as several connections: one connection's block sizes are refused with it.
        {{"download", "URL", "FILE", "--connections", "auto", "--block-size", "0"},
         2,
         "",
         "quillmoor-cli: --block-size: Value 0 not in range 1 to 16384 with several "
         "connections\n" +
             see_help("download")},
        {{"download", "URL", "FILE", "--md5", "0123456789abcdef0123456789abcdeg"},
         2,
         "",
         "quillmoor-cli: --md5: '0123456789abcdef0123456789abcdeg' is not 32 hexadecimal "
         "digits\n" +
             see_help("download")},
        // -o names a file inside --folder, or an absolute path.
        {{"get", "LINK", "-o", "../up.bin"},
         2,
         "",
         "quillmoor-cli: --output: '../up.bin' is not a file name inside --folder (no '/', not "
         "'.' or '..'); an absolute path (/...) is taken as it is\n" +
             see_help("get")},
        {{"get", "LINK", "-o", ".."},
         2,
         "",
         "quillmoor-cli: --output: '..' is not a file name inside --folder (no '/', not '.' or "
         "'..'); an absolute path (/...) is taken as it is\n" +
             see_help("get")},
        {{"get", "LINK", "-o", "/tmp/"},
         2,
         "",
         "quillmoor-cli: --output: '/tmp/' names a folder, not a file\n" + see_help("get")},
        {{"get", "LINK", "--folder", ""},
         2,
         "",
         "quillmoor-cli: --folder: the folder must not be empty\n" + see_help("get")},
        {{"get", "LINK", "--resolver", "127.0.0.1:0"},
         2,
         "",
         "quillmoor-cli: --resolver: " + bad_port + "'0'\n" + see_help("get")},
        {{"resolve", "LINK", "--resolver", "127.0.0.1:65536"},
         2,
         "",
         "quillmoor-cli: --resolver: " + bad_port + "'65536'\n" + see_help("resolve")},
        {{"resolve", "LINK", "--resolver", "localhost:-80"},
         2,
         "",
         "quillmoor-cli: --resolver: " + bad_port + "'-80'\n" + see_help("resolve")},
        {{"resolve", "LINK", "--resolver", "localhost:"},
         2,
         "",
         "quillmoor-cli: --resolver: " + bad_port + "''\n" + see_help("resolve")},
        {{"resolve", "LINK", "--resolver", "[::1]:99999"},
         2,
         "",
         "quillmoor-cli: --resolver: " + bad_port + "'99999'\n" + see_help("resolve")},
        {{"resolve", "LINK", "--resolver", ":8080"},
         2,
         "",
         "quillmoor-cli: --resolver: the host name is missing in ':8080'\n" + see_help("resolve")},
        {{"resolve", "LINK", "--resolver", "evil.example/x?"},
         2,
         "",
         "quillmoor-cli: --resolver: the host name 'evil.example/x?' may hold only letters, "
         "digits, '.', '-' and '_'\n" +
             see_help("resolve")},
        {{"resolve", "LINK"},
         2,
         "",
         "quillmoor-cli: QUILLMOOR_RESOLVER: " + bad_port + "'0'\n",
         "127.0.0.1:0"},
    };
    // Each case starts a fresh process, so no case depends on another's state.
    for (const UsageCase& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) {
            // Each argument is quoted in the trace so that an empty one, as in --folder "", shows
            // up as ''.
            shown += " '" + a + "'";
        }
        SCOPED_TRACE("quillmoor-cli" + shown);
        const CliOutput run = run_quillmoor_cli(c.args, c.resolver_env);
        EXPECT_EQ(run.exit_status, c.exit_status);
        // For error cases out_start is "", which every output starts with; the check below is what
        // makes standard output empty there.
        EXPECT_TRUE(run.out.starts_with(c.out_start)) << run.out;
        if (c.exit_status != 0) {
            EXPECT_EQ(run.out, "");
        }
        // Compared whole even for help, where it must be "", so a help run that also writes a
        // warning fails.
        EXPECT_EQ(run.err, c.err);
    }
}

// Every line of every command's help fits a terminal of 80 columns, and no word of an option's
// description is lost to the wrapping.
TEST(CliUsage, HelpLinesFitEightyColumns) {
    // The empty command stands for the top-level help, run as just --help.
    for (const std::string command : {"", "resolve", "download", "get"}) {
        SCOPED_TRACE("quillmoor-cli " + command + " --help");
        std::vector<std::string> args;
        if (!command.empty()) {
            args.push_back(command);
        }
        args.push_back("--help");
        const CliOutput run = run_quillmoor_cli(args);
        EXPECT_EQ(run.exit_status, 0);
        std::size_t lines = 0;
        std::size_t from = 0;
        while (from < run.out.size()) {
            // find gives npos on a last line without '\n'; min clamps it to the size so that line
            // is measured too. from then passes the end and the loop stops.
            const std::size_t end = std::min(run.out.find('\n', from), run.out.size());
            // This counts bytes, which equal columns only while the help text is ASCII.
            EXPECT_LE(end - from, 80u) << run.out.substr(from, end - from);
            from = end + 1;
            ++lines;
        }
        // Requires more than three lines, so an empty or broken help cannot pass the width check
        // vacuously.
        EXPECT_GT(lines, 3u);
    }
    // Read again as one line, the words of a wrapped description are all there.
    const CliOutput get = run_quillmoor_cli({"get", "--help"});
    std::string joined;
    // Every run of spaces and newlines collapses into one space, and leading ones are dropped. A
    // wrapped "one a\n          line" thus reads "one a line", and a description can be searched
    // for as one string.
    for (const char c : get.out) {
        const bool space = c == ' ' || c == '\n';
        if (!space || (!joined.empty() && joined.back() != ' ')) {
            joined += space ? ' ' : c;
        }
    }
    EXPECT_NE(joined.find("Read links from FILE, one a line ('#' starts a comment; '-' is "
                          "standard input)"),
              std::string::npos)
        << get.out;
}

// Port 1 is the low edge of the range, and the unused port has nothing listening. Exit status 1
// rather than 2 shows the value passed validation and the failure came from connecting.
TEST(CliUsage, APortAtTheEdgeOfTheRangeIsTaken) {
    // Port 1 and an unused port: taken, and the resolver cannot be reached at either.
    for (const std::string& host :
         {std::string("127.0.0.1:1"), "127.0.0.1:" + std::to_string(unused_local_port())}) {
        const CliOutput run = run_quillmoor_cli({"resolve", "LINK", "--resolver", host});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "quillmoor-cli: the resolver at " + host +
                               " cannot be reached. Start the local service: systemctl --user "
                               "start quillmoor-share, or quillmoor-share FOLDER.\n");
    }
}

} // namespace
} // namespace quillmoor::testing
