/*
 * Checks Md5 against fixed digests, across split updates, when read early, and of a file, then
 * checks the hex-form tests and the SHA-256 file digest. A file that no longer exists gives
 * nullopt rather than the digest of empty input.
 */
#include "base/md5.h"
#include "base/sha256.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace quillmoor {
namespace {

TEST(Md5, KnownDigests) {
    struct Case {
        std::string input;
        const char* hex;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    // The empty input covers padding with no data, and the million bytes cover many full 64-byte
    // blocks.
    for (const auto& c : cases) {
        Md5 md5;
        md5.update(c.input);
        EXPECT_EQ(md5.hex(), c.hex) << c.input.size();
    }
}

TEST(Md5, PiecesAndEarlyDigestsGiveTheWholeDigest) {
    Md5 whole;
    whole.update("The quick brown fox jumps over the lazy dog");
    Md5 pieces;
    pieces.update("The quick brown ");
    // Reading hex() mid-stream leaves the running state intact: later updates still give the whole
    // message's digest, and the early digest differs from it.
    const auto early = pieces.hex();
    EXPECT_EQ(early.size(), 32u);
    pieces.update("fox jumps over the lazy dog");
    EXPECT_EQ(pieces.hex(), whole.hex());
    EXPECT_NE(early, whole.hex());
    EXPECT_EQ(whole.hex(), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Md5, OfFile) {
    const std::string path = testing::TempDir() + "md5_of_file.bin";
    std::ofstream(path, std::ios::binary) << "abc";
    EXPECT_EQ(md5_of_file(path), "900150983cd24fb0d6963f7d28e17f72");
    std::remove(path.c_str());
    EXPECT_EQ(md5_of_file(path), std::nullopt);
}

TEST(Md5, HexForm) {
    // Upper- and lower-case digits both pass; 31 characters or a non-hex letter fail.
    EXPECT_TRUE(is_md5_hex("900150983CD24fb0d6963f7d28e17f72"));
    EXPECT_FALSE(is_md5_hex("900150983cd24fb0d6963f7d28e17f7"));
    EXPECT_FALSE(is_md5_hex("900150983cd24fb0d6963f7d28e17f7g"));
    EXPECT_FALSE(is_md5_hex(""));
}

// The same mechanism with SHA-256: a file's digest and the length of its hexadecimal form.
TEST(Sha256, OfFileAndHexForm) {
    const std::string path = testing::TempDir() + "sha256_of_file.bin";
    std::ofstream(path, std::ios::binary) << "abc";
    EXPECT_EQ(sha256_of_file(path),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::remove(path.c_str());
    EXPECT_EQ(sha256_of_file(path), std::nullopt);
    EXPECT_TRUE(is_sha256_hex(std::string(64, 'F')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'f')));
    // 32 digits, the MD5 length, are not a SHA-256 form: only exactly 64 pass.
    EXPECT_FALSE(is_sha256_hex(std::string(32, 'f')));
}

} // namespace
} // namespace quillmoor
