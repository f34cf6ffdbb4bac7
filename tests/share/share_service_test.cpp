// quillmoor-share's service, run in-process on an ephemeral loopback port and spoken to through
// plain sockets.
#include "base/md5.h"
#include "raw_http_client.h"
#include "resolve/unescape.h"
#include "share/link_book.h"
#include "share/share_answer.h"
#include "share/share_catalog.h"
#include "share/share_link.h"
#include "share/share_server.h"
#include "share/signed_address.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace quillmoor::share;
using namespace quillmoor::testing;

namespace {

// Fixture for the server tests. SetUp builds a folder holding a UTF-8-named text file, an empty
// file, a large file, a subfolder, a dot file and three symbolic links, two of which point out of
// the folder. It then opens a catalog over that folder and starts a server on it. The helpers read
// links, codes, pass codes and download paths back from the catalog and the server, so the tests
// never need to know the random codes in advance.
class ShareServiceTest : public ::testing::Test {
protected:
    // Every file and link is made before ShareCatalog::open, so the catalog's first listing
    // already holds them. The later tests that change the folder do so only after start.
    void SetUp() override {
        fs::create_directories(folder_.path() / "inner");
        write_file(folder_.path() / "快速入门.txt", "hello world");
        write_file(folder_.path() / "empty.bin", "");
        // The pattern cycles through 'a' to 'w' (i % 23 runs from 0 to 22), so a body taken from a
        // wrong offset fails the byte-for-byte comparison with big_.
        for (int i = 0; i < 300000; ++i) {
            big_ += char('a' + i % 23);
        }
        write_file(folder_.path() / "big.bin", big_);
        write_file(folder_.path() / "inner" / "hidden.txt", "not shared");
        // secret.txt sits in a second temporary folder. The escaping links and traversal targets
        // lead to it, and no test may ever see the word "secret" in a reply body.
        write_file(outside_.path() / "secret.txt", "secret");
        // A dot file: NothingOutsideTheFolderIsListedOrServed expects it to be absent from the
        // listing and to have no download address.
        write_file(folder_.path() / ".netrc", "machine example.com password secret");
        // Links that lead out of the folder, by absolute and by relative path, and one that
        // stays inside it.
        fs::create_symlink(outside_.path() / "secret.txt", folder_.path() / "escape.txt");
        // A relative target is resolved against the link's own folder, so this one climbs one
        // level and descends into a folder named like outside_, not into folder_ itself.
        fs::create_symlink(fs::path("..") / outside_.path().filename() / "secret.txt",
                           folder_.path() / "up.txt");
        // This link stays inside the folder. It is expected to be listed and served even though
        // inner/hidden.txt, its target, is not listed under its own name.
        fs::create_symlink(fs::path("inner") / "hidden.txt", folder_.path() / "inner-link.txt");
        CatalogOptions options;
        // A zero rescan interval. The tests that add or change files after start expect the
        // catalog to reflect the change by the next resolve or within their polling loops.
        options.rescan_interval = std::chrono::milliseconds(0);
        server_ = std::make_unique<ShareServer>(ShareCatalog::open(folder_.path(), options));
        // Port 0 lets the system pick a free port, and start returns the one bound. ASSERT_GT
        // stops the test here when start reports a non-positive port.
        port_ = server_->start("127.0.0.1", 0);
        ASSERT_GT(port_, 0);
    }
    // server_ is stopped before the members are destroyed. Members are destroyed in reverse
    // declaration order, so both temporary folders outlive the server.
    void TearDown() override { server_->stop(); }

    // This is the address a reply's download URL falls back to when the request's Host header is
    // not usable (see DownloadAddressFollowsAPlainHostHeader).
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Each call opens a new connection through fetch. An empty optional means no reply could be
    // read.
    std::optional<Reply> get(const std::string& target,
                             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return fetch(port_, target, headers);
    }
    // The link printed for the file called name, "…/s/CODE?pwd=PASS".
    std::string link(const std::string& name) const {
        // A file without a link still yields a well-formed link, one whose code matches no catalog
        // entry. That lets tests on unlisted files such as .netrc send a normal resolve request
        // and check for a refusal.
        return server_->catalog().link_of(name).value_or("http://pan.baidu.com/s/none");
    }
    // The code is the text between share_link_prefix and the first '?'. For prefix + "Ab12...(16
    // chars)?pwd=wxyz" that is the 16 characters. For the fallback link, which has no '?', find
    // returns npos and substr takes everything after the prefix.
    std::string code(const std::string& name) const {
        const std::string l = link(name);
        const std::size_t start = share_link_prefix.size();
        return l.substr(start, l.find('?') - start);
    }
    // Everything after "?pwd=" (5 characters) is taken, so for a link ending in "?pwd=wxyz" this
    // gives "wxyz".
    std::string pass(const std::string& name) const {
        const std::string l = link(name);
        return l.substr(l.find("?pwd=") + 5);
    }
    // The path and query of the download address a resolve hands out.
    std::string address(const std::string& name) const {
        // address_of returns a full URL that includes the server's host. Cutting from "/d/" keeps
        // only the path and query, which get can send to any connection. An empty address stays
        // empty, which lets a test check that a file has none.
        const std::string whole = server_->address_of(name);
        return whole.empty() ? whole : whole.substr(whole.find("/d/"));
    }
    // The link is sent unencoded after "url=". This works because link_of_target takes the whole
    // rest of the target, so the link's own "?pwd=" stays part of it.
    std::optional<Reply> resolve(const std::string& name) {
        return get("/baidu/?url=" + link(name));
    }

    // Both folders are declared before server_, so they are destroyed after it. The server
    // therefore never outlives the files it serves.
    TempFolder folder_{"quillmoor-share-test"};
    TempFolder outside_{"quillmoor-share-outside"};
    std::string big_;
    std::unique_ptr<ShareServer> server_;
    int port_ = 0;
};

} // namespace

// Checks the LinkBook: new records get a random 16-character code and a 4-character pass, records
// are reused by name, and they survive a save and reload in a file that only the owner can read
// and write.
TEST(LinkBook, CodesAreRandomAndKeptAcrossLoads) {
    TempFolder state("quillmoor-share-links");
    const fs::path file = state.path() / "sub" / "links";
    LinkRecord first;
    {
        // The parent folder "sub" does not exist yet, so the ASSERT_TRUE on save shows that save
        // creates the missing folders.
        LinkBook book(file);
        book.load();
        // The name holds a space, a newline and an escape byte. The reload below only finds it
        // again if the file format keeps such names whole.
        first = book.record_for("a b\n\x1b.txt");
        const LinkRecord other = book.record_for("other.txt");
        EXPECT_EQ(first.code.size(), 16u);
        EXPECT_EQ(first.pass.size(), 4u);
        EXPECT_NE(first.code, other.code);
        // Asking again for the same name returns the stored record, not a new draw.
        EXPECT_EQ(book.record_for("a b\n\x1b.txt").code, first.code);
        ASSERT_TRUE(book.save());
    }
    // Masking with perms::all drops the file-type bits. The remaining mode must be exactly owner
    // read plus owner write, with nothing for group or others.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    LinkBook again(file);
    again.load();
    const auto kept = again.find("a b\n\x1b.txt");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->code, first.code);
    EXPECT_EQ(kept->pass, first.pass);
    // keep_only drops every record whose name is not in the list, here leaving only other.txt.
    again.keep_only({"other.txt"});
    EXPECT_FALSE(again.find("a b\n\x1b.txt"));
    // Codes use the whole alphabet: 2000 draws of 16 characters see every one of the 62.
    std::set<char> seen;
    for (int i = 0; i < 2000; ++i) {
        for (const char c : random_code(16)) {
            seen.insert(c);
        }
    }
    EXPECT_EQ(seen.size(), 62u);
    // Longer pass codes on request, within 4 to 16; a kept one stays as it was.
    EXPECT_EQ(LinkBook({}, 9).record_for("x").pass.size(), 9u);
    EXPECT_EQ(LinkBook({}, 99).record_for("x").pass.size(), 16u);
    LinkBook longer(file, 12);
    longer.load();
    // other.txt was saved with a 4-character pass. A book that now makes 12-character passes keeps
    // it, and only the new name gets a 12-character pass.
    EXPECT_EQ(longer.record_for("other.txt").pass.size(), 4u);
    EXPECT_EQ(longer.record_for("new.txt").pass.size(), 12u);
}

// Table of inputs to request_of_link: bare links, links with their own query or fragment,
// whitespace around them, and share texts with a pass-code label before or after the link. The
// last group is malformed input that must give an empty code.
TEST(ShareLink, RequestOfLinkOrPastedShareText) {
    const struct {
        const char* text;
        const char* code;
        const char* pass;
    } cases[] = {
        {"http://pan.baidu.com/s/K0XWRBMe", "K0XWRBMe", ""},
        {"https://pan.baidu.com/s/1aB-c_D2e3F4g5H6", "1aB-c_D2e3F4g5H6", ""},
        {"HTTP://Pan.Baidu.com/s/K0XWRBMe", "K0XWRBMe", ""},
        {"http://pan.baidu.com/s/K0XWRBMe/", "K0XWRBMe", ""},
        {"http://pan.baidu.com/s/K0XWRBMe?pwd=1234", "K0XWRBMe", "1234"},
        {"https://pan.baidu.com/s/K0XWRBMe?pwd=ab12#list/path=%2F", "K0XWRBMe", "ab12"},
        {"http://pan.baidu.com/s/K0XWRBMe#top", "K0XWRBMe", ""},
        {"http://pan.baidu.com/s/K0XWRBMe&from=share&pwd=ab12", "K0XWRBMe", "ab12"},
        {"pan.baidu.com/s/K0XWRBMe?pwd=ab12", "K0XWRBMe", "ab12"},
        {" https://pan.baidu.com/s/K0XWRBMe?pwd=ab12\r\n", "K0XWRBMe", "ab12"},
        {"\thttp://pan.baidu.com/s/K0XWRBMe ", "K0XWRBMe", ""},
        // Share texts as cloud disks hand them out, in UTF-8 and in GBK.
        {"链接: http://pan.baidu.com/s/K0XWRBMe 提取码: ab12", "K0XWRBMe", "ab12"},
        {"链接：https://pan.baidu.com/s/K0XWRBMe 提取码：ab12 复制这段内容后打开", "K0XWRBMe",
         "ab12"},
        {"链接:https://pan.baidu.com/s/K0XWRBMe\n密码:Ab12", "K0XWRBMe", "Ab12"},
        {"链接: https://pan.baidu.com/s/K0XWRBMe?pwd=zz99 提取码: zz99 --来自百度网盘的分享",
         "K0XWRBMe", "zz99"},
        {"提取码：ab12 链接：http://pan.baidu.com/s/K0XWRBMe", "K0XWRBMe", "ab12"},
        // Two pass codes: the one after the link, and of those the first.
        {"提取码: aaaa 链接: http://pan.baidu.com/s/K0XWRBMe 提取码: bbbb", "K0XWRBMe", "bbbb"},
        {"http://pan.baidu.com/s/K0XWRBMe 密码: cccc 提取码: dddd", "K0XWRBMe", "cccc"},
        {"http://pan.baidu.com/s/K0XWRBMe pwd=eeee 提取码: ffff", "K0XWRBMe", "eeee"},
        {"\xC1\xB4\xBD\xD3\xA3\xBA http://pan.baidu.com/s/K0XWRBMe \xCC\xE1\xC8\xA1\xC2\xEB\xA3\xBA"
         "ab12",
         "K0XWRBMe", "ab12"},
        {"http://pan.baidu.com/s/K0XWRBMe 访问码 = ab12", "K0XWRBMe", "ab12"},
        {"http://pan.baidu.com/s/K0XWRBMe 提取码 ab12", "K0XWRBMe", "ab12"},
        {"http://pan.baidu.com/s/K0XWRBMe 提取码", "K0XWRBMe", ""},
        // Not a link.
        {"https://pan.baidu.com/s/K0XWRBMe.x", "", ""},
        {"//pan.baidu.com/s/K0XWRBMe", "", ""},
        {"http://pan.baidu.com/s/", "", ""},
        {"http://pan.baidu.com/s/K0XWRBMe/more", "", ""},
        {"http://pan.baidu.com/s/K0XW.BMe", "", ""},
        {"http://example.com/s/K0XWRBMe", "", ""},
        {"http://x.pan.baidu.com/s/K0XWRBMe", "", ""},
        {"", "", ""},
    };
    // Each case prints its own input text on failure, so a failing row can be told apart from the
    // others.
    for (const auto& c : cases) {
        const LinkRequest request = request_of_link(c.text);
        EXPECT_EQ(request.code, c.code) << c.text;
        // The pass is only checked when a code is expected. For input that is not a link, only the
        // empty code matters.
        if (*c.code) {
            EXPECT_EQ(request.pass, c.pass) << c.text;
        }
    }
    // The code-length limit: 64 characters are accepted and 65 are refused outright rather than
    // cut down.
    EXPECT_EQ(request_of_link("http://pan.baidu.com/s/" + std::string(64, 'a')).code,
              std::string(64, 'a'));
    EXPECT_EQ(request_of_link("http://pan.baidu.com/s/" + std::string(65, 'a')).code, "");
}

// AddressSigner binds a code and an expiry to a key. Only the same key accepts its addresses, and
// a time at or past the expiry makes a genuine address expired. The "now" values passed to check
// are bare numbers here, not clock readings.
TEST(SignedAddress, OnlyTheKeyMakesThemAndTheyExpire) {
    const AddressSigner signer(std::string(64, '7'));
    const AddressSigner other(std::string(64, '8'));
    // An expiry of 0 means no expiry, so the check at time 5000 below still passes.
    const std::string never = signer.path_for("K0XWRBMe", 0);
    const std::string until = signer.path_for("K0XWRBMe", 1000);
    std::string code;
    EXPECT_EQ(signer.check(never, 5000, code), AddressSigner::Check::valid);
    EXPECT_EQ(code, "K0XWRBMe");
    // The expiry is exclusive: time 999 is before 1000 and valid, while 1000 itself already counts
    // as expired.
    EXPECT_EQ(signer.check(until, 999, code), AddressSigner::Check::valid);
    EXPECT_EQ(signer.check(until, 1000, code), AddressSigner::Check::expired);
    // The key differs in every character, so the signature does not match and the address is
    // forged even at time 0.
    EXPECT_EQ(other.check(never, 0, code), AddressSigner::Check::forged);
    // This keeps the "&sig=..." tail of a genuine address, to be glued onto altered paths and
    // expiries below.
    const std::string sig = until.substr(until.find("&sig="));
    // The forgeries are: no query at all; another code with a genuine query; a changed expiry; the
    // same expiry with a leading zero; an empty signature; an extra digit; a dropped last
    // character; a negative expiry; and a prefix other than "/d/". Each must fail its signature
    // check.
    for (const std::string& forged :
         {std::string("/d/K0XWRBMe"), "/d/K0XWRBMf" + until.substr(until.find('?')),
          "/d/K0XWRBMe?expires=2000" + sig, "/d/K0XWRBMe?expires=01000" + sig,
          std::string("/d/K0XWRBMe?expires=1000&sig="), until + "0",
          until.substr(0, until.size() - 1), "/d/K0XWRBMe?expires=-1" + sig,
          "/x/K0XWRBMe" + until.substr(until.find('?'))}) {
        EXPECT_EQ(signer.check(forged, 0, code), AddressSigner::Check::forged) << forged;
        // Past the expiry it names, a forgery is still a forgery, not an expired address.
        EXPECT_EQ(signer.check(forged, 5000, code), AddressSigner::Check::forged) << forged;
    }
    // Once addresses have a lifetime, one made without an expiry is expired; others as before.
    const AddressSigner lifetime(std::string(64, '7'), true);
    EXPECT_EQ(lifetime.check(never, 5000, code), AddressSigner::Check::expired);
    EXPECT_EQ(lifetime.check(until, 999, code), AddressSigner::Check::valid);
    // The signature is judged first: an expiry of 0 with a bad signature is reported as forged,
    // not as expired.
    EXPECT_EQ(lifetime.check("/d/K0XWRBMe?expires=0&sig=00", 5000, code),
              AddressSigner::Check::forged);
}

// Checks printable_name. Control bytes, the backslash, C1 controls, bidirectional marks and
// isolates, the line separator and every byte of invalid UTF-8 become lowercase \xNN escapes.
// Valid printable UTF-8 passes unchanged, including a four-byte sequence.
TEST(ShareAnswer, PrintableNamesNeitherSteerNorHideTheTerminal) {
    const struct {
        const char* name;
        const char* printed;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"快速入门.txt", "快速入门.txt"},
        {"e\x1b[31m\nx", "e\\x1b[31m\\x0ax"},
        {"a\\b\x7f", "a\\x5cb\\x7f"},
        {"c1\xC2\x9B"
         "2J",
         "c1\\xc2\\x9b2J"},                                               // CSI
        {"evil\xE2\x80\xAEtxt.exe", "evil\\xe2\\x80\\xaetxt.exe"},        // U+202E
        {"\xE2\x81\xA6x\xE2\x81\xA9", "\\xe2\\x81\\xa6x\\xe2\\x81\\xa9"}, // isolates
        {"m\xE2\x80\x8F", "m\\xe2\\x80\\x8f"},                            // RLM
        {"line\xE2\x80\xA8two", "line\\xe2\\x80\\xa8two"},                // U+2028
        {"bad\xFF\xFEname", "bad\\xff\\xfename"},
        {"cut\xE5\xBF", "cut\\xe5\\xbf"},
        {"over\xC0\xAFlong", "over\\xc0\\xaflong"},
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"}, // an encoded surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        // The raw name is streamed on failure, which is why the test name's point matters: the
        // expectation is on the escaped form, not on what the terminal shows.
        EXPECT_EQ(printable_name(c.name), c.printed) << c.name;
    }
}

// link_of_target reads everything after "url=" as the link and percent-decodes it exactly once.
TEST(ShareLink, LinkOfTargetTakesTheWholeRestOnce) {
    EXPECT_EQ(link_of_target("/baidu/?url=http://pan.baidu.com/s/K0XWRBMe?pwd=ab12"),
              "http://pan.baidu.com/s/K0XWRBMe?pwd=ab12");
    EXPECT_EQ(link_of_target("/baidu/?url=http%3A%2F%2Fpan.baidu.com%2Fs%2FK0XWRBMe%3Fpwd%3Dab12"),
              "http://pan.baidu.com/s/K0XWRBMe?pwd=ab12");
    // "%25" decodes to "%" and is not decoded again, so the text keeps "%41". The "+" is kept as
    // it is, not turned into a space.
    EXPECT_EQ(link_of_target("/baidu/?url=a%2541+b"), "a%41+b"); // decoded once, "+" kept
    // An empty url, another parameter name, or no query at all each gives an empty link.
    EXPECT_EQ(link_of_target("/baidu/?url="), "");
    EXPECT_EQ(link_of_target("/baidu/?link=x"), "");
    EXPECT_EQ(link_of_target("/baidu/"), "");
}

TEST(ShareAnswer, NameEscapesSurviveTheClient) {
    const struct {
        const char* name;
        const char* json;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"it's.txt", "it's.txt"},
        {"say \"hi\".txt", "say \\u0022hi\\u0022.txt"},
        {"a\\b", "a\\u005cb"},
        {"100%25.txt", "100\\u002525.txt"},
        {"tab\there", "tab\\u0009here"},
        {"快速", "\\u5feb\\u901f"},
        {"\xF0\x9F\x98\x80", "\\ud83d\\ude00"},
        {"bad\xFFutf8", "bad\\ufffdutf8"},
        {"cut\xE5\xBF", "cut\\ufffd\\ufffd"},
        {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"}, // an encoded surrogate is no character
    };
    // Every case is compared as exact text, so a change of hex case or of the escaped set fails
    // here.
    for (const auto& c : cases) {
        EXPECT_EQ(json_name(c.name), c.json) << c.name;
    }
}

TEST(ShareAnswer, NamesComeBackWholeThroughTheClientDecoder) {
    for (const std::string name : {"it's.txt", "say \"hi\", then go.txt", "a\\b\\u0041\\.txt",
                                   "100%25 %u6587%.txt", "快速入门.txt", "tab\there", "x\r\ny"}) {
        const std::string json = json_name(name);
        // The client takes a quote followed by ", " as the end of a field value. The escaped name
        // must therefore never hold that sequence, even when the name itself contains a quote
        // followed by a comma.
        EXPECT_EQ(json.find("\", "), std::string::npos) << name; // the end marker
        EXPECT_EQ(quillmoor::unescape_text(json), quillmoor::utf8_to_cp936(name)) << name;
    }
}

// A resolve of a known link gives status 200 and an exact body. The body holds name, size,
// download, md5 and share, in that order, every value a quoted string: the size is "11", not a
// JSON number, and the share link carries no pass.
TEST_F(ShareServiceTest, KnownLinkAnswersTheFourFieldsInMarkerForm) {
    const auto res = get("/baidu/?url=" + link("快速入门.txt"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string hello = code("快速入门.txt");
    EXPECT_EQ(res->body, "{\"name\": \"\\u5feb\\u901f\\u5165\\u95e8.txt\", \"size\": \"11\", "
                         "\"download\": \"" +
                             server_->address_of("快速入门.txt") +
                             "\", \"md5\": \"5eb63bbbe01eeed093cb22bb8f5acdc3\", "
                             "\"share\": \"http://pan.baidu.com/s/" +
                             hello + "\"}");
    EXPECT_EQ(
        server_->address_of("快速入门.txt").rfind("http://" + host() + "/d/" + hello + "?", 0), 0u);
}

// Every listed file gets a 16-character code and a 4-character pass. Putting the codes in a set
// and comparing the sizes shows that no two files share a code.
TEST_F(ShareServiceTest, CodesAreRandomAndUnrelatedToNames) {
    std::set<std::string> codes;
    for (const auto& [c, entry] : server_->catalog().entries()) {
        EXPECT_EQ(c.size(), 16u);
        EXPECT_EQ(entry.pass.size(), 4u);
        codes.insert(c);
    }
    EXPECT_EQ(codes.size(), server_->catalog().entries().size());
    EXPECT_EQ(codes.count("K0XWRBMe"), 0u); // the old name-derived code of 快速入门.txt
}

TEST_F(ShareServiceTest, AResolveWithoutTheRightPassCodeGetsNoFile) {
    const std::string c = code("快速入门.txt");
    const std::string p = pass("快速入门.txt");
    std::string wrong = p;
    // The first character is switched between 'a' and 'b', so the wrong pass always differs from
    // the right one, whatever it starts with.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    // The targets are: no pass; a wrong pass; the right pass with an extra character; and a share
    // text with a wrong pass-code label. Each must be refused with 403 and must reveal neither the
    // download address nor the md5.
    for (const std::string& target :
         {"/baidu/?url=http://pan.baidu.com/s/" + c,
          "/baidu/?url=http://pan.baidu.com/s/" + c + "?pwd=" + wrong,
          "/baidu/?url=http://pan.baidu.com/s/" + c + "?pwd=" + p + "x",
          "/baidu/?url=http://pan.baidu.com/s/" + c + "%20%E6%8F%90%E5%8F%96%E7%A0%81:" + wrong}) {
        const auto res = get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 403) << target;
        EXPECT_EQ(res->body.find("\"download\""), std::string::npos) << target;
        EXPECT_EQ(res->body.find("\"md5\""), std::string::npos) << target;
    }
    // The file's bytes need the address a resolve hands out.
    for (const std::string& target :
         {"/d/" + c, "/d/" + c + "?expires=0&sig=" + std::string(64, '0')}) {
        const auto res = get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 403) << target;
        EXPECT_EQ(res->body.find("hello"), std::string::npos) << target;
    }
}

// Every spelling of the link must resolve to the same file: a trailing slash, https, a fragment,
// full percent-encoding, "&pwd=", and share texts in UTF-8 and in GBK. The md5 check is what
// identifies the file.
TEST_F(ShareServiceTest, LinksWithTheirOwnQueryOrEscapesResolveToTheSameFile) {
    const std::string c = code("快速入门.txt");
    const std::string p = pass("快速入门.txt");
    for (const std::string& target :
         {"/baidu/?url=https://pan.baidu.com/s/" + c + "/?pwd=" + p,
          "/baidu/?url=http://pan.baidu.com/s/" + c + "?pwd=" + p,
          "/baidu/?url=https://pan.baidu.com/s/" + c + "?pwd=" + p + "#list/path=%2F",
          "/baidu/?url=http%3A%2F%2Fpan.baidu.com%2Fs%2F" + c + "%3Fpwd%3D" + p,
          "/baidu/?url=http://pan.baidu.com/s/" + c + "&pwd=" + p,
          // "链接: LINK 提取码: PASS" and "链接：LINK 密码：PASS", percent-encoded as clients send
          // them
          "/baidu/?url=%E9%93%BE%E6%8E%A5:%20http://pan.baidu.com/s/" + c +
              "%20%E6%8F%90%E5%8F%96%E7%A0%81:%20" + p,
          "/baidu/?url=%E9%93%BE%E6%8E%A5%EF%BC%9Ahttps://pan.baidu.com/s/" + c +
              "%0A%E5%AF%86%E7%A0%81%EF%BC%9A" + p,
          // the same in GBK, as the window sends it
          "/baidu/?url=%C1%B4%BD%D3%A3%BA%20http://pan.baidu.com/s/" + c +
              "%20%CC%E1%C8%A1%C2%EB%A3%BA%20" + p}) {
        const auto res = get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 200) << target;
        EXPECT_NE(res->body.find("\"md5\": \"5eb63bbbe01eeed093cb22bb8f5acdc3\", "),
                  std::string::npos)
            << target;
    }
}

// The targets are: a well-formed code with no entry, an empty url, no url, and a code-like text
// containing a dot. All must give 404 without the name or download fields.
TEST_F(ShareServiceTest, UnknownLinkGivesAnErrorWithoutFields) {
    for (const char* target :
         {"/baidu/?url=http://pan.baidu.com/s/zzzzzzzzzzzzzzzz?pwd=abcd", "/baidu/?url=", "/baidu/",
          "/baidu/?url=http://pan.baidu.com/s/hidden.t"}) {
        const auto res = get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 404) << target;
        EXPECT_EQ(res->body.find("\"name\""), std::string::npos) << target;
        EXPECT_EQ(res->body.find("\"download\""), std::string::npos) << target;
    }
}

// Two requests are pipelined in one send. The first has a plain Host, which the download address
// must repeat. The second's Host holds a quote and a comma, and the reply must fall back to the
// server's own address instead of copying that text into the JSON.
TEST_F(ShareServiceTest, DownloadAddressFollowsAPlainHostHeader) {
    RawClient client(port_);
    const std::string target = "/baidu/?url=" + link("快速入门.txt");
    ASSERT_TRUE(client.send("GET " + target + " HTTP/1.1\r\nHost: localhost:4321\r\n\r\nGET " +
                            target + " HTTP/1.1\r\nHost: evil\",\"x\r\n\r\n"));
    const auto named = client.read_reply();
    const auto odd = client.read_reply();
    ASSERT_TRUE(named && odd);
    const std::string path = address("快速入门.txt");
    EXPECT_NE(named->body.find("\"download\": \"http://localhost:4321" + path + "\", "),
              std::string::npos);
    EXPECT_NE(odd->body.find("\"download\": \"http://" + host() + path + "\", "),
              std::string::npos);
}

TEST_F(ShareServiceTest, RangesFollowRfc9110) {
    const struct {
        const char* range; // empty: no Range header
        int status;
        const char* content_range;
        const char* body;
    } cases[] = {
        {"", 200, "", "hello world"},
        {"bytes=0-4", 206, "bytes 0-4/11", "hello"},
        {"Bytes=0-4", 206, "bytes 0-4/11", "hello"},
        {"bytes=6-", 206, "bytes 6-10/11", "world"},
        {"bytes=10-10", 206, "bytes 10-10/11", "d"},
        {"bytes=-5", 206, "bytes 6-10/11", "world"},
        {"bytes=-50", 206, "bytes 0-10/11", "hello world"},
        // An end past the file is clipped to it, however many digits it has.
        {"bytes=10-99", 206, "bytes 10-10/11", "d"},
        {"bytes=0-1000", 206, "bytes 0-10/11", "hello world"},
        {"bytes=6-99999999999999999999", 206, "bytes 6-10/11", "world"},
        // A start past the end cannot be satisfied.
        {"bytes=11-", 416, "bytes */11", ""},
        {"bytes=11-20", 416, "bytes */11", ""},
        {"bytes=99999999999999999999-", 416, "bytes */11", ""},
        {"bytes=-0", 416, "bytes */11", ""},
        // Not a valid byte range set, or another unit: ignored, the whole file.
        {"bytes=5-1", 200, "", "hello world"},
        {"bytes=abc", 200, "", "hello world"},
        {"bytes=", 200, "", "hello world"},
        {"bytes=1-2-3", 200, "", "hello world"},
        {"bytes=+1-2", 200, "", "hello world"},
        {"items=0-4", 200, "", "hello world"},
        // Several ranges: the whole file.
        {"bytes=0-1,3-4", 200, "", "hello world"},
    };
    // Sharing one connection also checks that a 416 or an ignored range leaves it open: the
    // connection header of every reply must not be "close".
    RawClient client(port_); // one connection carries every request
    for (const auto& t : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (*t.range) {
            headers.emplace_back("Range", t.range);
        }
        ASSERT_TRUE(client.send(get_request(address("快速入门.txt"), headers))) << t.range;
        const auto res = client.read_reply();
        ASSERT_TRUE(res) << t.range;
        EXPECT_EQ(res->status, t.status) << t.range;
        EXPECT_EQ(res->header("content-range"), t.content_range) << t.range;
        EXPECT_EQ(res->body, t.body) << t.range;
        EXPECT_EQ(res->header("accept-ranges"), "bytes") << t.range;
        EXPECT_NE(res->header("connection"), "close") << t.range;
    }
}

// The range is honoured only when If-Range matches the current validator: the strong ETag as sent,
// or the exact Last-Modified date. Another tag, the weak form of the same tag, or another date
// gives the whole file with 200. The ETag header itself is the same in every reply.
TEST_F(ShareServiceTest, IfRangeWithAnotherValidatorGivesTheWholeFile) {
    const auto plain = get(address("快速入门.txt"));
    ASSERT_TRUE(plain);
    const std::string etag = plain->header("etag");
    const std::string date = plain->header("last-modified");
    ASSERT_EQ(etag.front(), '"'); // a strong tag
    ASSERT_FALSE(date.empty());
    const struct {
        std::string if_range;
        int status;
    } cases[] = {
        {etag, 206},
        {date, 206},
        {"\"other\"", 200},
        {"W/" + etag, 200},
        {"Mon, 01 Jan 2001 00:00:00 GMT", 200},
    };
    for (const auto& c : cases) {
        const auto res =
            get(address("快速入门.txt"), {{"Range", "bytes=0-4"}, {"If-Range", c.if_range}});
        ASSERT_TRUE(res) << c.if_range;
        EXPECT_EQ(res->status, c.status) << c.if_range;
        EXPECT_EQ(res->body, c.status == 206 ? "hello" : "hello world") << c.if_range;
        EXPECT_EQ(res->header("etag"), etag);
    }
}

// HEAD reports the same Content-Length a GET would send, 11 here. The DELETE on the same
// connection then gives 405 with the allowed methods, and the server closes the connection after
// it.
TEST_F(ShareServiceTest, HeadAndOtherMethods) {
    RawClient client(port_);
    ASSERT_TRUE(client.send(get_request(address("快速入门.txt"), {}, "HEAD")));
    const auto head = client.read_reply(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-length"), "11");
    ASSERT_TRUE(client.send(get_request(address("快速入门.txt"), {}, "DELETE")));
    const auto refused = client.read_reply();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 405);
    EXPECT_EQ(refused->header("allow"), "GET, HEAD");
    EXPECT_TRUE(client.closed_by_peer());
    // A GET that announces a body is refused without reading it.
    RawClient with_body(port_);
    ASSERT_TRUE(
        with_body.send(get_request(address("快速入门.txt"), {{"Content-Length", "1000000000"}})));
    const auto too_large = with_body.read_reply();
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->status, 413);
    EXPECT_TRUE(with_body.closed_by_peer());
}

// The whole 300000-byte file and a 250000-byte range come back unchanged. The range is inclusive:
// 250999 - 1000 + 1 = 250000 bytes, starting at offset 1000 of big_.
TEST_F(ShareServiceTest, LargeRangesStream) {
    const std::string path = address("big.bin");
    const auto whole = get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, big_);
    const auto part = get(path, {{"Range", "bytes=1000-250999"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->header("content-range"), "bytes 1000-250999/300000");
    EXPECT_EQ(part->body, big_.substr(1000, 250000));
}

TEST_F(ShareServiceTest, ZeroLengthFile) {
    const auto answer = resolve("empty.bin");
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->body.find("\"size\": \"0\", "), std::string::npos);
    EXPECT_NE(answer->body.find("\"md5\": \"d41d8cd98f00b204e9800998ecf8427e\", "),
              std::string::npos);
    const std::string path = address("empty.bin");
    const auto whole = get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "");
    EXPECT_EQ(whole->header("content-length"), "0");
    const auto ranged = get(path, {{"Range", "bytes=0-20479"}});
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 416);
    EXPECT_EQ(ranged->header("content-range"), "bytes */0");
}

// The listing must hold exactly the four names sorted below. The dot file, the subfolder, the file
// inside it and the two links leading out are all absent. Each traversal or escape target must get
// 403 or 404, and no reply body may contain "secret".
TEST_F(ShareServiceTest, NothingOutsideTheFolderIsListedOrServed) {
    const auto entries = server_->catalog().entries();
    std::vector<std::string> names;
    for (const auto& [code, entry] : entries) {
        names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"big.bin", "empty.bin", "inner-link.txt", "快速入门.txt"}));
    const std::vector<std::string> targets = {"/d/../" + outside_.path().filename().string() +
                                                  "/secret.txt",
                                              "/d/%2e%2e/secret.txt",
                                              "/d/..%2fsecret.txt",
                                              "/d/" + code("快速入门.txt") + "/../../secret.txt",
                                              "/d/inner",
                                              "/baidu/?url=" + link(".netrc"),
                                              "/baidu/?url=" + link("escape.txt"),
                                              "/baidu/?url=" + link("up.txt")};
    // The dot file has no download address at all, so address() returns its empty input unchanged.
    EXPECT_EQ(address(".netrc"), "");
    for (const std::string& target : targets) {
        const auto res = get(target);
        ASSERT_TRUE(res) << target;
        EXPECT_TRUE(res->status == 404 || res->status == 403) << target << " " << res->status;
        EXPECT_EQ(res->body.find("secret"), std::string::npos) << target;
    }
    // A link inside the folder is served.
    const auto inside = get(address("inner-link.txt"));
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->body, "not shared");
}

// The signed address was handed out while the name was a regular file. After the file is replaced
// by a link leading out, the same address gives 404, so the check is made again when serving, not
// only at listing time.
TEST_F(ShareServiceTest, AFileSwappedForALinkOutsideIsNotServed) {
    const std::string path = address("快速入门.txt");
    const auto before = get(path);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->body, "hello world");
    fs::remove(folder_.path() / "快速入门.txt");
    fs::create_symlink(outside_.path() / "secret.txt", folder_.path() / "快速入门.txt");
    const auto after = get(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 404);
    EXPECT_EQ(after->body.find("secret"), std::string::npos);
}

// A file written after start is listed and hashed without any request asking for it. A request for
// an unknown code meanwhile gets its 404 at once.
TEST_F(ShareServiceTest, AFileAddedAfterStartIsOfferedWithItsMd5) {
    write_file(folder_.path() / "later.txt", "The quick brown fox jumps over the lazy dog");
    // An unknown link is answered at once, without reading the folder.
    const auto unknown = get("/baidu/?url=http://pan.baidu.com/s/unknownunknown12?pwd=abcd");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    // The folder is watched: the new file is offered soon, with no request asking for it.
    for (int i = 0; i < 100 && !server_->catalog().link_of("later.txt"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(server_->catalog().link_of("later.txt"));
    const auto res = resolve("later.txt");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The new file's reply must carry the digest computed from its content; the body is printed on
    // failure.
    EXPECT_NE(res->body.find("\"md5\": \"9e107d9d372bb6826bd81d3542a419d6\", "), std::string::npos)
        << res->body;
    const auto file = get(address("later.txt"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, "The quick brown fox jumps over the lazy dog");
}

// A file that arrives by rename (the way browsers and `mv` put files in place, seen by inotify
// as IN_MOVED_TO alone) gets its link printed and served as one written in place does.
TEST(ShareCatalogWatch, AFileMovedInGetsItsLinkAsACreatedOneDoes) {
    // Each arrival mode is checked in turn: written in place, renamed in from another folder, and
    // renamed inside the folder from a hidden name. Each must be announced through on_new_file,
    // get a link, and resolve with 200.
    TempFolder folder("quillmoor-share-watch");
    TempFolder elsewhere("quillmoor-share-watch-from");
    // The mutex guards told, which on_new_file fills while the test thread reads it in the polling
    // loop below.
    std::mutex mutex;
    std::vector<std::string> told;
    CatalogOptions options;
    options.rescan_interval = std::chrono::milliseconds(0);
    options.on_new_file = [&](const ShareEntry& entry) {
        std::lock_guard lock(mutex);
        told.push_back(entry.name);
    };
    ShareServer server(ShareCatalog::open(folder.path(), options));
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrive;
    };
    const Case cases[] = {
        {"written.txt",
         [](const fs::path& to) {
             write_file(to, "arrived");
         }},
        {"moved-in.txt",
         [&](const fs::path& to) {
             write_file(elsewhere.path() / "part", "arrived");
             fs::rename(elsewhere.path() / "part", to);
         }},
        {"renamed.txt",
         [&](const fs::path& to) {
             // The hidden .partial file must not be announced itself. Only the rename to a visible
             // name must lead to an announcement of renamed.txt.
             write_file(folder.path() / ".partial", "arrived"); // hidden: not shared
             fs::rename(folder.path() / ".partial", to);
         }},
    };
    for (const Case& c : cases) {
        c.arrive(folder.path() / c.name);
        bool seen = false;
        // Up to 100 waits of 50 ms per case. The lock is taken only for the search, so the
        // callback is not held off during the sleep.
        for (int i = 0; i < 100 && !seen; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard lock(mutex);
            seen = std::find(told.begin(), told.end(), c.name) != told.end();
        }
        EXPECT_TRUE(seen) << c.name << " was not told of";
        const auto link = server.catalog().link_of(c.name);
        ASSERT_TRUE(link) << c.name;
        // Resolving through the running server confirms that the announced link is also served,
        // not only listed.
        const auto res = fetch(port, "/baidu/?url=" + *link, {});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << c.name;
    }
    server.stop();
}

// A changed file is hashed again. Each write is followed by moving the modification time forward
// (5 s, then 10 s past the first stamp), so the change shows in the time even when the write lands
// within the same timestamp.
TEST_F(ShareServiceTest, AFileChangedAfterStartIsHashedAgain) {
    const auto first = resolve("快速入门.txt");
    ASSERT_TRUE(first);
    EXPECT_NE(first->body.find("5eb63bbbe01eeed093cb22bb8f5acdc3"), std::string::npos);
    const fs::path path = folder_.path() / "快速入门.txt";
    const auto stamp = fs::last_write_time(path);
    write_file(path, "abc");
    fs::last_write_time(path, stamp + std::chrono::seconds(5));
    const auto second = resolve("快速入门.txt");
    ASSERT_TRUE(second);
    EXPECT_NE(second->body.find("\"size\": \"3\", "), std::string::npos) << second->body;
    EXPECT_NE(second->body.find("\"md5\": \"900150983cd24fb0d6963f7d28e17f72\", "),
              std::string::npos)
        << second->body;
    // Same size, other content, only the time tells: hashed again as well.
    write_file(path, "abd");
    fs::last_write_time(path, stamp + std::chrono::seconds(10));
    const auto third = resolve("快速入门.txt");
    ASSERT_TRUE(third);
    // The expected digest comes from md5_of_file on the file itself. Its result is an optional,
    // dereferenced here.
    EXPECT_NE(third->body.find("\"md5\": \"" + *quillmoor::md5_of_file(path.string())),
              std::string::npos)
        << third->body;
}

// Looks up a catalog entry by file name with a linear search over entries(), returning a copy of
// the first match, or nullopt when no entry has that name.
std::optional<ShareEntry> find_named(const ShareCatalog& catalog, const std::string& name) {
    for (const auto& [code, entry] : catalog.entries()) {
        if (entry.name == name) {
            return entry;
        }
    }
    return std::nullopt;
}

// With links_file set, a second catalog over the same folder prints the same link. A fixed
// pass_code replaces every pass but keeps the code. Without any options each open draws new codes.
TEST(ShareCatalogLinks, LinksAndPassCodesSurviveARestart) {
    TempFolder folder("quillmoor-share-links-folder");
    TempFolder state("quillmoor-share-links-state");
    write_file(folder.path() / "a.txt", "abc");
    CatalogOptions options;
    options.links_file = state.path() / "links";
    std::string first;
    {
        const ShareCatalog catalog = ShareCatalog::open(folder.path(), options);
        first = catalog.link_of("a.txt").value_or("");
    }
    ASSERT_FALSE(first.empty());
    {
        const ShareCatalog catalog = ShareCatalog::open(folder.path(), options);
        EXPECT_EQ(catalog.link_of("a.txt").value_or(""), first);
    }
    // One pass code for every file, when given.
    options.pass_code = "Same1";
    const ShareCatalog fixed = ShareCatalog::open(folder.path(), options);
    // Cutting at '?' keeps the prefix and code; the fixed pass is then appended.
    EXPECT_EQ(fixed.link_of("a.txt").value_or(""), first.substr(0, first.find('?')) + "?pwd=Same1");
    // Without a state file every run makes new codes.
    EXPECT_NE(ShareCatalog::open(folder.path()).link_of("a.txt").value_or(""), first);
}

// Two folders share one state folder, each with an a.txt: each file keeps its own link
// whichever folder was opened in between, and a book of bare names (written before links were
// kept by path) is taken over by the first folder that has the name.
TEST(ShareCatalogLinks, LinksAreKeptByPathWhateverElseIsShared) {
    // Two folders share one links file, each holding an a.txt. The file is seeded with one record
    // in the "CODE PASS NAME" line form that has a bare name. Folder one has no b.txt, so folder
    // two's b.txt takes that record over.
    TempFolder one("quillmoor-share-links-one");
    TempFolder two("quillmoor-share-links-two");
    TempFolder state("quillmoor-share-links-state");
    write_file(one.path() / "a.txt", "abc");
    write_file(two.path() / "a.txt", "def");
    write_file(two.path() / "b.txt", "ghi");
    const std::string old_code = "OldCode000000000";
    write_file(state.path() / "links", old_code + " oldp b.txt\n");
    CatalogOptions options;
    options.links_file = state.path() / "links";
    const auto link_in = [&](const TempFolder& folder, const char* name) {
        return ShareCatalog::open(folder.path(), options).link_of(name).value_or("");
    };
    const std::string first = link_in(one, "a.txt");
    const std::string other = link_in(two, "a.txt");
    ASSERT_FALSE(first.empty());
    // Same name, different folders: each a.txt must get its own link, and opening the other folder
    // in between must not change it.
    EXPECT_NE(other, first);
    EXPECT_EQ(link_in(one, "a.txt"), first);
    EXPECT_EQ(link_in(two, "a.txt"), other);
    EXPECT_EQ(link_in(two, "b.txt"), std::string(share_link_prefix) + old_code + "?pwd=oldp");
    // A file gone from one folder loses its link; the other folder's stay.
    fs::remove(two.path() / "b.txt");
    EXPECT_EQ(link_in(two, "a.txt"), other);
    write_file(two.path() / "b.txt", "ghi");
    EXPECT_NE(link_in(two, "b.txt"), std::string(share_link_prefix) + old_code + "?pwd=oldp");
    EXPECT_EQ(link_in(one, "a.txt"), first);
}

// A new pass code given from another process (quillmoor-share --new-pass-code) is taken in by
// a running catalog; the share code stays, and other files keep theirs.
TEST(ShareCatalogLinks, ANewPassCodeReachesARunningCatalog) {
    TempFolder folder("quillmoor-share-renew");
    TempFolder state("quillmoor-share-renew-state");
    write_file(folder.path() / "a.txt", "abc");
    write_file(folder.path() / "b.txt", "def");
    CatalogOptions options;
    options.links_file = state.path() / "links";
    const ShareCatalog running = ShareCatalog::open(folder.path(), options);
    const std::string before = running.link_of("a.txt").value_or("");
    const std::string other = running.link_of("b.txt").value_or("");
    std::optional<ShareEntry> renewed;
    {
        CatalogOptions once = options;
        once.links_unchanged = true;
        const ShareCatalog command = ShareCatalog::open(folder.path(), once);
        renewed = command.renew_pass("a.txt");
        EXPECT_FALSE(command.renew_pass("missing.txt"));
    }
    ASSERT_TRUE(renewed);
    const std::string after =
        std::string(share_link_prefix) + renewed->code + "?pwd=" + renewed->pass;
    // Comparing up to '?' shows that the code is unchanged, while the whole link differs by its
    // pass.
    EXPECT_EQ(after.substr(0, after.find('?')), before.substr(0, before.find('?')));
    EXPECT_NE(after, before);
    // Up to 100 waits of 50 ms for the running catalog to pick up the new pass from the shared
    // links file. b.txt must keep its link through this.
    for (int i = 0; i < 100 && running.link_of("a.txt").value_or("") != after; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(running.link_of("a.txt").value_or(""), after);
    EXPECT_EQ(running.link_of("b.txt").value_or(""), other);
    // The running catalog's next write (a new file) keeps the new pass code.
    write_file(folder.path() / "c.txt", "ghi");
    // After the rescan for c.txt, a fresh catalog still reads the new pass for a.txt, so the
    // running catalog's write kept the renewed record rather than its own earlier one.
    running.rescan();
    EXPECT_EQ(ShareCatalog::open(folder.path(), options).link_of("a.txt").value_or(""), after);
    // One pass code for every file: nothing to renew per file.
    options.pass_code = "Same1";
    // With one fixed pass code there is no per-file pass to renew, so renew_pass returns nullopt.
    EXPECT_FALSE(ShareCatalog::open(folder.path(), options).renew_pass("a.txt"));
}

// MD5 cache. The first catalog hashes a.txt and writes the cache file, creating its missing "sub"
// folder. Each line starts with the 32-character digest, and the rest of the line describes the
// file.
TEST(ShareCatalogCache, ARestartTakesMd5sFromTheCacheFile) {
    TempFolder folder("quillmoor-share-cache");
    TempFolder cache("quillmoor-share-cache-dir");
    const fs::path file = folder.path() / "a.txt";
    write_file(file, "abc");
    const fs::path cache_file = cache.path() / "sub" / "md5-cache";
    CatalogOptions options;
    options.cache_file = cache_file;
    {
        const ShareCatalog catalog = ShareCatalog::open(folder.path(), options);
        ASSERT_TRUE(catalog.wait_until_hashed(std::chrono::seconds(30)));
        EXPECT_EQ(find_named(catalog, "a.txt")->md5, "900150983cd24fb0d6963f7d28e17f72");
    }
    ASSERT_TRUE(fs::exists(cache_file));
    // A planted value for the same path, size and time is taken as it is: no second hash.
    std::string text;
    {
        std::ifstream in(cache_file);
        std::getline(in, text);
    }
    ASSERT_EQ(text.substr(0, 32), "900150983cd24fb0d6963f7d28e17f72");
    // The first 32 characters are replaced by 'f's, keeping the rest of the line, and a line that
    // does not parse is appended. The next open must take the planted digest and skip the bad
    // line.
    write_file(cache_file, std::string(32, 'f') + text.substr(32) + "\nnot a line\n");
    {
        const ShareCatalog catalog = ShareCatalog::open(folder.path(), options);
        // No wait_until_hashed is needed here: a digest from the cache is present right after
        // open.
        EXPECT_EQ(find_named(catalog, "a.txt")->md5, std::string(32, 'f'));
    }
    // Another time: the cached value no longer applies.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(3));
    {
        const ShareCatalog catalog = ShareCatalog::open(folder.path(), options);
        ASSERT_TRUE(catalog.wait_until_hashed(std::chrono::seconds(30)));
        EXPECT_EQ(find_named(catalog, "a.txt")->md5, "900150983cd24fb0d6963f7d28e17f72");
        // A file that goes leaves the cache file with the next listing.
        fs::remove(file);
        // The removed file drops out of the listing at this rescan. The cache file written then no
        // longer mentions it, as checked after the scope closes.
        catalog.rescan();
        EXPECT_FALSE(find_named(catalog, "a.txt"));
    }
    std::ifstream in(cache_file);
    // The whole cache file is read into rest so the check below covers every line.
    const std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest.find("a.txt"), std::string::npos) << rest;
}

// With a one-second lifetime a download address works at first, is refused as expired later, and
// each resolve hands out a new address. The second half shares one key across two servers, first
// without a lifetime and then with one.
TEST(ShareLinkLifetime, AddressesExpireAndEveryResolveHandsOutAFreshOne) {
    TempFolder folder("quillmoor-share-lifetime");
    write_file(folder.path() / "a.txt", "abc");
    ServerOptions options;
    options.link_lifetime = std::chrono::seconds(1);
    ShareServer server(ShareCatalog::scan(folder.path()), options);
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    const std::string target = "/baidu/?url=" + *server.catalog().link_of("a.txt");
    const auto download_of = [&](const Reply& reply) {
        const std::string marker = "\"download\": \"http://127.0.0.1:" + std::to_string(port);
        const std::size_t at = reply.body.find(marker);
        EXPECT_NE(at, std::string::npos) << reply.body;
        const std::size_t start = at + marker.size();
        return reply.body.substr(start, reply.body.find('"', start) - start);
    };
    const auto first = fetch(port, target);
    ASSERT_TRUE(first);
    const std::string address = download_of(*first);
    const auto fresh = fetch(port, address);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->status, 200);
    EXPECT_EQ(fresh->body, "abc");
    // Past its expiry (whole seconds): 403 with a short text; a new resolve gives a new address.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const auto stale = fetch(port, address);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 403);
    EXPECT_NE(stale->body.find("已过期"), std::string::npos) << stale->body;
    const auto second = fetch(port, target);
    ASSERT_TRUE(second);
    const std::string renewed = download_of(*second);
    EXPECT_NE(renewed, address);
    const auto again = fetch(port, renewed);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "abc");
    // A changed expiry or signature is refused as not valid.
    std::string forged = renewed;
    // The first expiry digit is switched between '9' and '8', so it always changes. The signature
    // then no longer matches, and the reply is the text for an invalid address, not the one for an
    // expired address.
    forged[forged.find("expires=") + 8] = forged[forged.find("expires=") + 8] == '9' ? '8' : '9';
    const auto refused = fetch(port, forged);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_NE(refused->body.find("无效"), std::string::npos) << refused->body;
    server.stop();
    // Under the same key without a lifetime, addresses never expire; once a lifetime is set,
    // an address handed out before without an expiry is refused as expired.
    TempFolder state("quillmoor-share-lifetime-state");
    // The key is taken from the state folder and given to both servers below, so an address made
    // by one is checked under the same key by the other.
    const std::string key = address_key(state.path());
    ServerOptions forever;
    forever.address_key = key;
    ShareServer before(ShareCatalog::scan(folder.path()), forever);
    const int before_port = before.start("127.0.0.1", 0);
    ASSERT_GT(before_port, 0);
    const std::string old_address = before.address_of("a.txt");
    before.stop();
    // "expires=0" in the old address shows it was made without an expiry, since no lifetime was
    // set.
    ASSERT_NE(old_address.find("expires=0&"), std::string::npos) << old_address;
    ServerOptions limited;
    limited.address_key = key;
    limited.link_lifetime = std::chrono::seconds(60);
    ShareServer after(ShareCatalog::scan(folder.path()), limited);
    const int after_port = after.start("127.0.0.1", 0);
    ASSERT_GT(after_port, 0);
    // Under the same key but now with a lifetime, that address passes its signature check and is
    // refused as expired.
    const auto old = fetch(after_port, old_address.substr(old_address.find("/d/")));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 403);
    EXPECT_NE(old->body.find("已过期"), std::string::npos) << old->body;
    after.stop();
}

// In the demo mode (name_codes) the code comes from the file name and the link has no "?pwd=". A
// resolve succeeds both without a pass and with an arbitrary one.
TEST(ShareNameCodes, TheDemoModeDerivesCodesFromNamesAndAsksNoPassCode) {
    TempFolder folder("quillmoor-share-name-codes");
    write_file(folder.path() / "快速入门.txt", "hello world");
    CatalogOptions options;
    options.name_codes = true;
    ShareServer server(ShareCatalog::open(folder.path(), options));
    const int port = server.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    EXPECT_EQ(server.catalog().link_of("快速入门.txt").value_or(""),
              "http://pan.baidu.com/s/K0XWRBMe");
    for (const char* link :
         {"http://pan.baidu.com/s/K0XWRBMe", "http://pan.baidu.com/s/K0XWRBMe?pwd=x1"}) {
        const auto res = fetch(port, std::string("/baidu/?url=") + link);
        ASSERT_TRUE(res) << link;
        EXPECT_EQ(res->status, 200) << link;
        EXPECT_NE(res->body.find("5eb63bbbe01eeed093cb22bb8f5acdc3"), std::string::npos) << link;
    }
    server.stop();
}
