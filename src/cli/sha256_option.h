// --sha256 HEX for download and get: the SHA-256 the user expects the finished file to have, as
// release pages give it. Checked once the file is complete, as the MD5 is, with the same exit
// status on a mismatch.
#pragma once

#include <string>

namespace CLI {
class App;
} // namespace CLI

namespace quillmoor::cli {

// Adds --sha256 HEX to command; a value that is not 64 hexadecimal digits (either case) is an
// error of the command line.
void add_sha256_option(CLI::App& command, std::string& sha256);

// After a complete download: reads the file at path and checks it against expected (nothing
// when empty), says what it found and returns the exit status it gives. said receives the
// sentence of a mismatch or of a file that could not be read.
int check_sha256(const std::string& expected, const std::string& path, std::string* said = nullptr);

} // namespace quillmoor::cli
