// The pure rules behind quillmoor-cli's output: the progress line and its units, the summary,
// the speed over the last seconds, terminal columns, file names, link lists and what
// --connections takes.
#include "cli/connections_option.h"
#include "cli/display_width.h"
#include "cli/help_format.h"
#include "cli/link_list.h"
#include "cli/output_name.h"
#include "cli/progress_line.h"

#include <gtest/gtest.h>

namespace quillmoor::cli {
namespace {

TEST(CliRules, HumanUnits) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {1048575, "1023 KiB"}, // truncated, never shown as the next unit's 1024
        {70000, "68.3 KiB"},
        {314572800, "300 MiB"},
        {1288490188, "1.19 GiB"},
        {5LL << 40, "5.00 TiB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(human_bytes(bytes), text) << bytes;
    }
    EXPECT_EQ(human_duration(0.2), "1s");
    EXPECT_EQ(human_duration(59), "59s");
    EXPECT_EQ(human_duration(252), "4m12s");
    EXPECT_EQ(human_duration(7500), "2h05m");
    EXPECT_EQ(human_duration(273600), "3d04h");
    EXPECT_EQ(human_duration(-1), "--");
}

TEST(CliRules, DisplayWidth) {
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("下载完毕"), 8u);
    EXPECT_EQ(display_width("ａ"), 2u);        // full-width Latin
    EXPECT_EQ(display_width("e\xCC\x81"), 1u); // a combining accent takes no column
    EXPECT_EQ(display_width("\xE4\xB8"), 2u);  // a cut sequence: one mark per byte
    EXPECT_EQ(fit_columns("下载完毕", 5), "下载");
    EXPECT_EQ(fit_columns("ab下载", 3), "ab");
}

// Every line fits: never wider than columns - 1, however narrow.
TEST(CliRules, ProgressLineFitsItsWidth) {
    struct Case {
        ProgressFacts facts;
        std::size_t columns;
        std::string line;
    };
    const std::string name = "下载的文件名很长很长.bin";
    const std::vector<Case> cases = {
        {{name, 1048576, 314572800, 2 * 1048576.0},
         120,
         name + "  1.00 MiB / 300 MiB  0%  2.00 MiB/s  2m30s left"},
        {{"a.bin", 157286400, 314572800, 1048576.0},
         80,
         "a.bin  150 MiB / 300 MiB  50%  1.00 MiB/s  2m30s left"},
        // Narrower: the name is shortened, then left out, then the time left, the speed and
        // the percentage.
        {{name, 157286400, 314572800, 1048576.0},
         60,
         "下载的文...  150 MiB / 300 MiB  50%  1.00 MiB/s  2m30s left"},
        {{name, 157286400, 314572800, 1048576.0}, 40, "150 MiB / 300 MiB  50%  1.00 MiB/s"},
        {{name, 157286400, 314572800, 1048576.0}, 30, "150 MiB / 300 MiB  50%"},
        {{name, 157286400, 314572800, 1048576.0}, 20, "150 MiB / 300 MiB"},
        {{name, 157286400, 314572800, 1048576.0}, 10, "150 MiB /"},
        // Unknown total and speed.
        {{"", 5000, 0, -1}, 80, "4.88 KiB"},
        // More held than the total says: the percentage stops at 100.
        {{"", 2000, 1000, 0}, 80, "1.95 KiB / 1000 B  100%  0 B/s"},
    };
    for (const Case& c : cases) {
        const std::string line = progress_line(c.facts, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LT(display_width(line), c.columns) << line;
    }
}

TEST(CliRules, SummaryLine) {
    EXPECT_EQ(summary_line("a.bin", 3000000, 3000000, 6.5, 120),
              "a.bin: 2.86 MiB (3000000 bytes) in 6.5s, 450 KiB/s");
    EXPECT_EQ(summary_line("a.bin", 3000000, 1000000, 2, 120),
              "a.bin: 2.86 MiB (3000000 bytes), 976 KiB of it new in 2.0s, 488 KiB/s");
    EXPECT_EQ(summary_line("a.bin", 70000, 0, 0.1, 120),
              "a.bin: 68.3 KiB (70000 bytes), already complete");
    EXPECT_EQ(summary_line("下载的文件名很长很长.bin", 3000000, 3000000, 6.5, 40),
              "下载的...: 2.86 MiB in 6.5s, 450 KiB/s");
    EXPECT_LT(display_width(summary_line("x", 3000000, 3000000, 6.5, 20)), 20u);
    // The connections a transfer settled on, when it could use several; none said when nothing
    // was fetched.
    EXPECT_EQ(summary_line("a.bin", 3000000, 3000000, 6.5, 120, 8),
              "a.bin: 2.86 MiB (3000000 bytes) in 6.5s, 450 KiB/s, 8 connections");
    EXPECT_EQ(summary_line("a.bin", 3000000, 3000000, 6.5, 120, 1),
              "a.bin: 2.86 MiB (3000000 bytes) in 6.5s, 450 KiB/s, 1 connection");
    EXPECT_EQ(summary_line("a.bin", 70000, 0, 0.1, 120, 8),
              "a.bin: 68.3 KiB (70000 bytes), already complete");
    EXPECT_EQ(summary_line("下载的文件名很长很长.bin", 3000000, 3000000, 6.5, 56, 64),
              "下载的...: 2.86 MiB in 6.5s, 450 KiB/s, 64 connections");
}

// --connections takes a count from 1 to 64 or the word auto (as the request's auto_connections),
// and nothing else; auto counts as several connections for --block-size.
TEST(CliRules, ConnectionsValues) {
    const struct {
        std::string given;
        std::string taken; // what the option converts; "" when refused
    } cases[] = {
        {"auto", std::to_string(auto_connections)},
        {"1", "1"},
        {"64", "64"},
        {"2", "2"},
        {"007", "7"},
        {" 4 ", "4"}, // blanks around a count were always let pass
        {"0", ""},
        {"65", ""},
        {"Auto", ""},
        {"AUTO", ""},
        {"automatic", ""},
        {"", ""},
        {"-1", ""},
        {"+4", ""},
        {"4.0", ""},
        {"4x", ""},
        {"4294967297", ""}, // 1 past unsigned's range
        {"99999999999999999999", ""},
    };
    for (const auto& c : cases) {
        std::string value = c.given;
        const std::string problem = connections_value_problem(value);
        if (c.taken.empty()) {
            EXPECT_EQ(problem, "Value " + c.given + " not in range 1 to 64, nor the word auto")
                << "'" << c.given << "'";
        } else {
            EXPECT_EQ(problem, "") << "'" << c.given << "'";
            EXPECT_EQ(value, c.taken) << "'" << c.given << "'";
        }
    }
    EXPECT_EQ(auto_connections, 0u);
    const struct {
        unsigned connections;
        unsigned block_kb;
        unsigned single_limit_kb; // 255: download; 0: get
        std::string problem;
    } blocks[] = {
        {auto_connections, 1, 0, ""},
        {auto_connections, 16384, 255, ""},
        {auto_connections, 0, 255,
         "--block-size: Value 0 not in range 1 to 16384 with several connections"},
        {auto_connections, 16385, 0,
         "--block-size: Value 16385 not in range 1 to 16384 with several connections"},
        {2, 16384, 0, ""},
        {1, 64, 0, "--block-size: needs --connections 2 or more"},
        {1, 255, 255, ""},
        {1, 256, 255, "--block-size: Value 256 not in range 0 to 255"},
    };
    for (const auto& b : blocks) {
        EXPECT_EQ(block_size_problem(b.connections, true, b.block_kb, b.single_limit_kb), b.problem)
            << b.connections << " " << b.block_kb;
        EXPECT_EQ(block_size_problem(b.connections, false, b.block_kb, b.single_limit_kb), "");
    }
}

TEST(CliRules, SpeedOverTheLastSeconds) {
    SpeedMeter meter(5.0);
    meter.add(0, 0);
    EXPECT_EQ(meter.bytes_per_second(), -1); // one reading tells nothing
    meter.add(0.2, 1000);
    EXPECT_EQ(meter.bytes_per_second(), -1); // too short a span
    meter.add(1, 10000);
    EXPECT_DOUBLE_EQ(meter.bytes_per_second(), 10000);
    // A fast start drops out of the window: only the last five seconds count.
    for (int s = 2; s <= 20; ++s) {
        meter.add(s, 10000 + (s - 1) * 100);
    }
    EXPECT_DOUBLE_EQ(meter.bytes_per_second(), 100);
    // A stall reads as 0.
    meter.add(26, 10000 + 19 * 100);
    EXPECT_DOUBLE_EQ(meter.bytes_per_second(), 0);
}

TEST(CliRules, ALineEveryTenth) {
    EXPECT_TRUE(next_tenth_reached(-1, 0));
    EXPECT_FALSE(next_tenth_reached(0, 9));
    EXPECT_TRUE(next_tenth_reached(0, 10));
    EXPECT_TRUE(next_tenth_reached(12, 35));
    EXPECT_FALSE(next_tenth_reached(35, 39));
}

TEST(CliRules, UsableNames) {
    const std::string long_stem(300, 'x');
    const std::string cjk_stem = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) {
            s += "文"; // 3 bytes each
        }
        return s;
    }();
    struct Case {
        std::string given;
        std::string name;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"file.bin", "file.bin", false},
        {"下载.bin", "下载.bin", false},
        {"", "download.bin", true},
        {"a\x01"
         "b\x7f"
         "c.bin",
         "a_b_c.bin", true},
        {"a/b\\c", "a_b_c", true},
        {"..", "__", true},
        {".hidden", "_hidden", true},
        {"bad\xff"
         "byte",
         "bad_byte", true},
        {"c1\xC2\x9B"
         "x",
         "c1_x", true},
        // A bidirectional control is replaced, not dropped: the extension stays the real one.
        {"invoice\xE2\x80\xAE"
         "fdp.exe",
         "invoice_fdp.exe", true},
        {"\xE2\x81\xA6x\xE2\x80\x8F.bin", "_x_.bin", true},
        {long_stem + ".tar.gz", std::string(252, 'x') + ".gz", true},
        // Cut between whole characters: 84 of them (252 bytes) fit beside ".bin".
        {cjk_stem + ".bin", cjk_stem.substr(0, 250 - 250 % 3) + ".bin", true},
        {long_stem, std::string(255, 'x'), true},
    };
    for (const Case& c : cases) {
        const UsableName usable = usable_name(c.given);
        EXPECT_EQ(usable.name, c.name) << c.given;
        EXPECT_EQ(!usable.change.empty(), c.changed) << c.given;
        EXPECT_LE(usable.name.size(), max_name_bytes);
    }
}

TEST(CliRules, NameFromTheAddress) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://h/dir/file.bin", "file.bin"},
        {"http://h/dir/my%20file.bin?x=1#y", "my file.bin"},
        {"http://h/%E4%B8%8B%E8%BD%BD.bin", "下载.bin"},
        {"http://h/dir/", ""},
        {"http://h", ""},
        {"http://h/a%2Fb", "a/b"}, // decoded; usable_name then makes it safe
        {"http://h/100%", "100%"},
        {"http://h/a%00b.bin", std::string("a\0b.bin", 7)},
    };
    for (const auto& [url, name] : cases) {
        EXPECT_EQ(name_from_url(url), name) << url;
    }
    EXPECT_EQ(usable_name(name_from_url("http://h/a%00b.bin")).name, "a_b.bin");
}

TEST(CliRules, LinkLists) {
    EXPECT_EQ(links_in("one\n\n  # a comment\n\ttwo  \r\nthree"),
              (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(links_in("").empty());
    EXPECT_TRUE(links_in("# only\n   \n").empty());
}

// Help lines wrap at spaces within the width: an entry's further lines under its description,
// another line's under its own indent; short lines and long words stay as they are.
TEST(CliRules, HelpWrapsAtTheWidth) {
    const struct {
        std::string text;
        std::string wrapped; // at 20 columns, descriptions from column 10
    } cases[] = {
        {"short line", "short line"},
        {"", ""},
        {"one two three four five six", "one two three four\nfive six"},
        {"  --a     alpha beta gamma", "  --a     alpha beta\n          gamma"},
        {"    indented words that go on", "    indented words\n    that go on"},
        {"averyveryverylongwordindeed x", "averyveryverylongwordindeed\nx"},
        {"a\n\none two three four five six", "a\n\none two three four\nfive six"},
        {"中文中文中文中文 中文", "中文中文中文中文\n中文"}, // two columns a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrap_help(c.text, 20, 10), c.wrapped) << c.text;
    }
}

} // namespace
} // namespace quillmoor::cli
