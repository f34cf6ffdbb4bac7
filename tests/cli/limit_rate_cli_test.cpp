// quillmoor-cli --limit-rate: the built program against a range server on 127.0.0.1 that sends
// as fast as it can. The limit holds for the whole transfer, on one connection and shared by
// several; a rate that is not one is refused as an error of the command line.
#include "cli/limit_rate_option.h"
#include "cli_process.h"
#include "range_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace quillmoor::testing {
namespace {

TEST(CliLimitRate, RatesAsCurlSpellsThem) {
    struct Case {
        const char* text;
        std::int64_t bytes_per_second; // -1: refused
    };
    for (const Case& c : {Case{"1", 1},
                          Case{"500K", 500 * 1024},
                          Case{"500k", 500 * 1024},
                          Case{"2M", 2 * 1024 * 1024},
                          Case{"2m", 2 * 1024 * 1024},
                          Case{"1G", 1024 * 1024 * 1024},
                          Case{"007k", 7 * 1024},
                          Case{"1048576", 1024 * 1024},
                          Case{"0", -1},
                          Case{"0K", -1},
                          Case{"", -1},
                          Case{"K", -1},
                          Case{"1.5M", -1},
                          Case{"-1", -1},
                          Case{"+1", -1},
                          Case{" 1", -1},
                          Case{"1 ", -1},
                          Case{"1KB", -1},
                          Case{"1T", -1},
                          Case{"1x", -1},
                          Case{"1048577G", -1},
                          Case{"99999999999999999999", -1}}) {
        EXPECT_EQ(cli::rate_from_text(c.text), c.bytes_per_second) << "'" << c.text << "'";
    }
}

TEST(CliLimitRate, RefusesWhatIsNotARateWithASentence) {
    TempFolder folder;
    const std::string file = (folder.path() / "a").string();
    for (const char* bad : {"0", "1.5M", "2X", ""}) {
        for (const auto& args :
             {std::vector<std::string>{"download", "http://127.0.0.1:9/a", file, "--limit-rate",
                                       bad},
              std::vector<std::string>{"get", "https://pan.baidu.com/s/1x", "--limit-rate", bad}}) {
            SCOPED_TRACE(args[0] + " " + bad);
            const CliOutput run = run_quillmoor_cli(args);
            EXPECT_EQ(run.exit_status, 2);
            EXPECT_NE(run.err.find("--limit-rate: '" + std::string(bad) + "' is not a rate"),
                      std::string::npos)
                << run.err;
            EXPECT_TRUE(run.out.empty()) << run.out;
        }
    }
}

// 8 MiB at 1 MiB/s from a server that would send it in a moment: never sooner than the limit
// allows (7.2 s, a tenth off for the burst and the clock), on one connection and on eight, and
// the file byte for byte.
TEST(CliLimitRate, EightMiBAtOneMiBTakeAtLeastTheLimitsTime) {
    const std::string content = pattern_bytes(8 * 1024 * 1024);
    for (const char* connections : {"1", "8"}) {
        SCOPED_TRACE(connections);
        RangeServer server(content);
        TempFolder folder;
        const std::string file = (folder.path() / "limited.bin").string();
        const auto t0 = std::chrono::steady_clock::now();
        const CliOutput run = run_quillmoor_cli({"download", server.url(), file, "--connections",
                                                 connections, "--limit-rate", "1M", "-q"});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_GE(took.count(), 7.2);
        EXPECT_TRUE(read_file(file) == content);
        std::cout << connections << " connection(s): " << took.count() << " s, "
                  << server.connections() << " connections accepted\n";
    }
}

} // namespace
} // namespace quillmoor::testing
