// One HTTP/1.1 answer as quillmoor-share sends it: a status, header lines and a body that is
// text or a piece of an open file.
#pragma once

#include "base/file_descriptor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmoor::share {

struct HttpAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // besides Date and Content-Length
    std::string body;                                         // when no file is sent
    FileDescriptor file;                                      // when valid: the body's bytes
    std::uint64_t first = 0;                                  // of the file
    std::uint64_t count = 0;                                  // of the file
    std::string label;                                        // the file's name, for messages
    bool close = false; // the connection ends after this answer
};

// A JSON answer {"error": "message"}.
HttpAnswer error_answer(int status, std::string_view message,
                        std::vector<std::pair<std::string, std::string>> headers = {});

// The status line and header lines of answer, with Date, Content-Length and, when the
// connection is to end or the client speaks HTTP/1.0, Connection; ends with the empty line.
std::string answer_head(const HttpAnswer& answer, bool keep_alive, int client_minor);

} // namespace quillmoor::share
