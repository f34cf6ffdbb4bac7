/*
 * Turns an HttpAnswer into bytes for the wire. error_answer builds JSON error bodies. answer_head
 * writes the status line and headers, taking Date from a per-thread cache and a Content-Length
 * that counts either the file range or the text body.
 */
#include "share/http_answer.h"

#include <chrono>
#include <ctime>

namespace quillmoor::share {

namespace {

// Reason phrases for the statuses the service sends; any other status gets "Error".
std::string_view reason_of(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

// The current time as an HTTP date, made once a second.
const std::string& http_date() {
    // Each thread keeps its own text, rebuilt when the second changes. The empty check forces the
    // first build.
    thread_local std::time_t made = 0;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != made || text.empty()) {
        std::tm parts{};
        ::gmtime_r(&now, &parts);
        char buffer[64];
        const std::size_t n =
            std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        text.assign(buffer, n);
        made = now;
    }
    return text;
}

} // namespace

HttpAnswer error_answer(int status, std::string_view message,
                        std::vector<std::pair<std::string, std::string>> headers) {
    HttpAnswer answer;
    answer.status = status;
    answer.headers = std::move(headers);
    // The caller's headers come first, and Content-Type is appended after them.
    answer.headers.emplace_back("Content-Type", "application/json");
    answer.body = "{\"error\": \"" + std::string(message) + "\"}";
    return answer;
}

std::string answer_head(const HttpAnswer& answer, bool keep_alive, int client_minor) {
    std::string head;
    head.reserve(256);
    head += "HTTP/1.1 ";
    head += std::to_string(answer.status);
    head += ' ';
    head += reason_of(answer.status);
    head += "\r\nDate: ";
    head += http_date();
    head += "\r\nContent-Length: ";
    // Counts the file range when a file is attached, else the body. The same value goes out for
    // HEAD, whose body the transport drops.
    head += std::to_string(answer.file ? answer.count : answer.body.size());
    head += "\r\n";
    for (const auto& [name, value] : answer.headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    // HTTP/1.1 keeps connections open by default, so keep-alive is named only to an HTTP/1.0
    // client.
    if (!keep_alive) {
        head += "Connection: close\r\n";
    } else if (client_minor == 0) {
        head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    return head;
}

} // namespace quillmoor::share
