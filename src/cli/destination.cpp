/*
 * Decides where a download's bytes land and reports what became of them. A Destination either
 * names a file, or stands for standard output through a temporary file made under TMPDIR (or /tmp)
 * that the transfer appends to. For standard output, copy_out streams each newly arrived stretch
 * of that file, using copied_ as the read offset. check_writable probes the target first.
 * remove_if_empty_and_new and length feed report_incomplete, which picks one sentence from the
 * interrupted flag, the destination kind and how the length compares with bytes_before.
 */
#include "cli/destination.h"

#include "cli/cli_support.h"
#include "cli/commands.h"
#include "cli/interrupt.h"
#include "download/common/block_checks.h"

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmoor::cli {

namespace {

// lstat, so a symbolic link counts as existing even when what it points to is missing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The folder part of path: "a/b/c" gives "a/b", "/c" gives "/", and "c" with no slash gives ".".
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Why the parent folder of path does not take a file there, for an ENOENT or ENOTDIR.
std::string missing_parent(const std::string& path) {
    const std::string parent = parent_of(path);
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder here.
    if (::stat(parent.c_str(), &st) != 0) {
        return " (the folder " + parent + " does not exist)";
    }
    if (!S_ISDIR(st.st_mode)) {
        return " (" + parent + " is not a folder)";
    }
    // The parent is a folder, so nothing is added to the system's reason.
    return {};
}

} // namespace

// existed_before_ is taken before any transfer can create the file, so remove_if_empty_and_new
// only deletes a file this run made.
Destination::Destination(std::string path)
    : path_(std::move(path)), existed_before_(exists(path_)) {}

Destination::Destination(StandardOutput) : to_stdout_(true) {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkstemp replaces the six X's in place, so pattern holds the
    // real name afterwards.
    std::string pattern =
        std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/quillmoor-XXXXXX";
    const FileDescriptor made(::mkstemp(pattern.data()));
    if (!made) {
        say("cannot make a temporary file " + pattern + ": " + std::strerror(errno));
        // path_ stays empty: check_writable then returns false, copy_out returns true, length
        // returns 0 and the destructor removes nothing.
        return;
    }
    path_ = pattern;
}

Destination::~Destination() {
    // Only the temporary file behind standard output is removed; a named file stays whatever
    // happened.
    if (to_stdout_ && !path_.empty()) {
        ::unlink(path_.c_str());
    }
}

bool Destination::check_writable() {
    if (path_.empty()) {
        return false;
    }
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, worded below; O_CREAT creates a missing
    // file and O_APPEND opens it as the transfer appends.
    const FileDescriptor file = FileDescriptor::open(
        path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (!file) {
        const int error = errno;
        std::string why = std::strerror(error);
        if (error == ENOENT || error == ENOTDIR) {
            why += missing_parent(path_);
        } else if (error == ELOOP) {
            why = "it is a symbolic link, which is not followed";
        }
        say("cannot open " + path_ + " for writing: " + why);
        return false;
    }
    struct stat st {};
    std::string why;
    // After a successful open, fstat, the file type and an exclusive flock that does not wait are
    // checked in turn; the first to fail gives the reason.
    if (::fstat(file.get(), &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
    } else if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        why = "another download is writing to it";
    }
    if (!why.empty()) {
        say("cannot open " + path_ + " for writing: " + why);
        return false;
    }
    return true;
}

bool Destination::copy_out() {
    // A named file has nothing to copy and reports success; after a failed write every later call
    // returns false without saying anything again.
    if (!to_stdout_ || path_.empty() || output_failed_) {
        return !output_failed_;
    }
    // The read descriptor is opened once and kept, so later calls continue in the same file from
    // copied_.
    if (!copy_source_) {
        copy_source_ = FileDescriptor::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (!copy_source_) {
            return true; // the transfer says what became of its file
        }
    }
    char buffer[65536];
    for (;;) {
        // pread at copied_ reads only what arrived since the last call; a read of 0 means the copy
        // has caught up, and the call returns true.
        const ssize_t n =
            ::pread(copy_source_.get(), buffer, sizeof buffer, static_cast<off_t>(copied_));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        const char* data = buffer;
        std::size_t left = static_cast<std::size_t>(n);
        // write may take fewer bytes than asked, so the rest is written again; a 0 or an error
        // other than EINTR sets output_failed_.
        while (left > 0) {
            const ssize_t w = ::write(STDOUT_FILENO, data, left);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                say(std::string("cannot write to standard output: ") + std::strerror(errno));
                output_failed_ = true;
                return false;
            }
            data += w;
            left -= static_cast<std::size_t>(w);
        }
        // copied_ advances only after the whole chunk is out, so it counts bytes standard output
        // actually took.
        copied_ += n;
    }
    return true;
}

bool Destination::remove_if_empty_and_new() {
    if (to_stdout_ || existed_before_ || path_.empty()) {
        return false;
    }
    struct stat st {};
    // lstat, so a link is never removed; only an empty regular file is, such as one check_writable
    // created for a transfer that received nothing.
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
        return false;
    }
    return ::unlink(path_.c_str()) == 0;
}

std::int64_t Destination::length() const {
    struct stat st {};
    // stat follows links; a missing path, a folder or any other non-regular file counts as 0
    // bytes.
    if (path_.empty() || ::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool prepare_folder(const std::string& given) {
    std::string folder = given;
    // Trailing slashes are dropped but a lone "/" is kept: "dl//" becomes "dl".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            say("cannot use " + folder + " as the folder: it is not a folder");
            return false;
        }
        return true;
    }
    // mkdir makes only the last level; a missing parent gives ENOENT, which missing_parent
    // explains.
    if (::mkdir(folder.c_str(), 0755) != 0) {
        const int error = errno;
        std::string why = std::strerror(error);
        if (error == ENOENT || error == ENOTDIR) {
            why += missing_parent(folder);
        }
        say("cannot create the folder " + folder + ": " + why);
        return false;
    }
    return true;
}

} // namespace quillmoor::cli

namespace quillmoor::cli {

// The removal runs first, so now is 0 for a removed file and removed can choose the sentence.
int report_incomplete(Destination& destination, std::int64_t bytes_before, const Text& message) {
    const bool removed = destination.remove_if_empty_and_new();
    const std::int64_t now = destination.length();
    const std::string path = destination.path();
    if (interrupted()) {
        if (destination.to_stdout()) {
            say("stopped: " + std::to_string(destination.copied()) +
                " bytes written to standard output; a new command starts from the beginning");
        } else if (removed) {
            say("stopped before any byte arrived; the empty file " + path + " is removed");
        } else {
            say(std::to_string(now) + " bytes kept in " + path + "; the same command resumes");
        }
        return exit_interrupted;
    }
    if (destination.to_stdout()) {
        if (destination.copied() > 0) {
            say(std::to_string(destination.copied()) +
                " bytes were written to standard output before the failure.");
        }
    } else if (removed) {
        say("nothing arrived; the empty file " + path + " made for it is removed.");
    } else if (!exists(path)) {
        // never made: the reason was given when it could not be opened
    } else if (now > std::max<std::int64_t>(bytes_before, 0)) {
        // bytes_before is clamped at 0: with 1000 bytes at the start and 1500 now, the message
        // gives 1500 and the file resumes from there.
        say("what arrived is kept in " + path + " (" + std::to_string(now) +
            " bytes); the same command resumes after it.");
    } else if (now == 0) {
        say("nothing arrived; " + path + " is empty.");
    } else if (message == block_fault_message(BlockFault::local_file_differs)) {
        // The file did not grow and the transfer found its bytes differ from the server's, so the
        // same command would fail again; another name or removal is the way out.
        say(path + " holds other bytes than the server's file and is left as it was (" +
            std::to_string(now) + " bytes): use -o NAME or remove it.");
    } else {
        say(path + " is left as it was (" + std::to_string(now) +
            " bytes); the same command resumes after it.");
    }
    // Every case that was not interrupted ends with exit_failure, whatever was said.
    return exit_failure;
}

} // namespace quillmoor::cli
