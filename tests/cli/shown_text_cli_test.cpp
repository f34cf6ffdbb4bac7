// Outside text through the real quillmoor-cli reaches the terminal only by the rule for showing
// it (text/shown_text.h): links of a list in their echo and in the summary, the names a server
// gives, and the names saved under. Servers of the test's own on 127.0.0.1.
#include "cli_process.h"
#include "ranged_answer.h"
#include "raw_http_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace quillmoor::testing {
namespace {

// Whether text holds a byte a terminal obeys (C0 but the line end, DEL), a C1 control or a
// bidirectional control in UTF-8.
bool holds_raw_controls(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b < 0x20 && b != '\n') || b == 0x7f) {
            return true;
        }
    }
    for (const char* control : {"\xc2\x9b", "\xc2\x85", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
        if (text.find(control) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class CliShownText : public ::testing::Test {
protected:
    std::string content = pattern_bytes(20000);
    std::string disposition; // the files server's Content-Disposition; empty: none
    RawHttpServer files{[this](const RawRequest& r) {
        RawAnswer answer = ranged_answer(r, content);
        if (!disposition.empty()) {
            answer.headers.emplace_back("Content-Disposition", disposition);
        }
        return answer;
    }};
    // Names each link's file after the link, as it came in the request.
    RawHttpServer resolver{[this](const RawRequest& r) {
        const std::string link = r.target.substr(r.target.find("url=") + 4);
        return RawAnswer{200,
                         "OK",
                         {},
                         "{\"name\": \"" + link + ".bin\", \"size\": \"20000\", \"download\": \"" +
                             files.url("/f") + "\", \"md5\": \"\", }",
                         0};
    }};
    std::string host = "127.0.0.1:" + std::to_string(resolver.port());
    TempFolder folder;
};

TEST_F(CliShownText, ListEchoAndSummaryShowLinksEscaped) {
    struct Link {
        std::string given;
        std::string shown;
    };
    const std::vector<Link> links = {
        {"plain", "plain"},
        {"t\x1b]0;owned\x07\x1b[2J", "t\\x1b]0;owned\\x07\\x1b[2J"}, // sets the title, clears
        {"c1\xc2\x9b"
         "31m",
         "c1\\u009b31m"},
        {"rlo\xe2\x80\xaetxt.exe", "rlo\\u202etxt.exe"},
        {"bad\xff", "bad\\xff"},
    };
    std::string list;
    for (const Link& link : links) {
        list += link.given + "\n";
    }
    const std::filesystem::path list_file = folder.path() / "links.txt";
    write_file(list_file, list);
    const CliOutput run = run_quillmoor_cli(
        {"get", "-i", list_file.string(), "--folder", folder.path().string(), "--resolver", host});
    EXPECT_FALSE(holds_raw_controls(run.out + run.err)) << run.err;
    const std::string total = std::to_string(links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        SCOPED_TRACE(links[i].shown);
        const std::string echo =
            "quillmoor-cli: [" + std::to_string(i + 1) + "/" + total + "] " + links[i].shown + "\n";
        EXPECT_NE(run.err.find(echo), std::string::npos) << run.err;
        const std::string summary = "\n  " + links[i].shown + ": ";
        EXPECT_NE(run.err.find(summary, run.err.find("links saved:")), std::string::npos)
            << run.err;
    }
    EXPECT_TRUE(read_file(folder.path() / "plain.bin") == content);
}

// download URL without FILE: the server's name is made a file's name (a bidirectional control
// replaced, never dropped) and printed as saved; a name refused for its control character is
// quoted escaped, in UTF-8 as the server sent it.
TEST_F(CliShownText, DownloadWithoutFileShowsTheServersNameSafely) {
    struct Case {
        const char* label;
        std::string disposition;
        std::string saved;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"right-to-left override", "attachment; filename*=UTF-8''invoice%E2%80%AEfdp.exe",
         "invoice_fdp.exe", "saved to invoice_fdp.exe"},
        {"isolates", "attachment; filename=\"\xe2\x81\xa6x\xe2\x81\xa9.pdf\"", "_x_.pdf",
         "saved to _x_.pdf"},
        {"control", "attachment; filename*=UTF-8''%E6%96%B0%1B%5B2J.bin", "f.bin",
         "the server's file name '新\\x1b[2J.bin' is not used"},
    };
    const auto before = std::filesystem::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder here;
        disposition = c.disposition;
        std::filesystem::current_path(here.path());
        const CliOutput run = run_quillmoor_cli({"download", files.url("/f.bin")});
        std::filesystem::current_path(before);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_FALSE(holds_raw_controls(run.out + run.err)) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(here.path())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{c.saved});
    }
}

} // namespace
} // namespace quillmoor::testing
