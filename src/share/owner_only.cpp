/*
 * Opens the folder as a descriptor and tightens it to 0700, then lists it and tightens each
 * regular file in it to 0600. Each message about a change, or about a change that failed, is
 * collected. Entries are opened relative to the folder's descriptor, and each mode is read and
 * changed through the open descriptor, so the object checked is the object changed.
 */
#include "share/owner_only.h"

#include "base/file_descriptor.h"

#include <cstdio>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace quillmoor::share {

namespace {

// Keeps the setuid, setgid and sticky bits with the permissions, at most four octal digits plus
// the NUL; mode 0100644 gives "0644".
std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Tightens the file open as fd to wanted when it allows others anything; a line when it did.
void tighten(int fd, const std::string& path, mode_t wanted, std::vector<std::string>& said) {
    struct stat facts {};
    // Only the group and other bits are tested: a file at 0644 is tightened, while one at 0700 is
    // left as it is. A failed fstat is passed over without a message.
    if (::fstat(fd, &facts) != 0 || (facts.st_mode & 077) == 0) {
        return;
    }
    // fchmod sets all the mode bits, so any setuid, setgid or sticky bit goes as well.
    if (::fchmod(fd, wanted) == 0) {
        said.push_back(path + " was open to others (" + mode_text(facts.st_mode) + "): now " +
                       mode_text(wanted));
    } else {
        said.push_back(path + " is open to others (" + mode_text(facts.st_mode) +
                       ") and cannot be changed");
    }
}

} // namespace

std::vector<std::string> make_owner_only(const std::filesystem::path& folder) {
    std::vector<std::string> said;
    FileDescriptor dir = FileDescriptor::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!dir) {
        return said;
    }
    tighten(dir.get(), folder.string(), 0700, said);
    // fdopendir takes the descriptor it is given and closedir closes it, so the listing gets a
    // duplicate and dir stays open for openat.
    const int listing = ::dup(dir.get());
    if (listing < 0) {
        return said;
    }
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> entries(::fdopendir(listing));
    if (!entries) {
        ::close(listing);
        return said;
    }
    while (const dirent* entry = ::readdir(entries.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO from
        // blocking it; an entry that cannot be opened is skipped.
        FileDescriptor file(::openat(dir.get(), name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat facts {};
        if (file && ::fstat(file.get(), &facts) == 0 && S_ISREG(facts.st_mode)) {
            tighten(file.get(), (folder / name).string(), 0600, said);
        }
    }
    return said;
}

} // namespace quillmoor::share
