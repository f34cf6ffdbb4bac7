// --md5 HEX for download and get: the MD5 the user expects the finished file to have.
#pragma once

#include <string>

namespace CLI {
class App;
} // namespace CLI

namespace quillmoor::cli {

// Adds --md5 HEX to command; a value that is not 32 hexadecimal digits (either case) is an
// error of the command line.
void add_md5_option(CLI::App& command, std::string& md5);

// After a complete download: checks the file at path against expected (nothing when empty),
// says what it found and returns the exit status it gives. computed is the file's MD5 when the
// download computed it already (empty: the file is read). said receives the sentence of a
// mismatch or a file that could not be read.
int check_given_md5(const std::string& expected, const std::string& computed,
                    const std::string& path, std::string* said = nullptr);

} // namespace quillmoor::cli
