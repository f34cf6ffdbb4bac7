// The writer of a transfer over several connections: bytes in order only, the resume check
// against the local file, the free-space stops and the append observer.
#include "download/common/download_bounds.h"
#include "download/common/ordered_writer.h"
#include "temp_folder.h"
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillmoor {
namespace {

using testing::pattern_bytes;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;
using State = OrderedWriter::State;

const auto* bytes_of(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

struct Fixture {
    TempFolder folder;
    LocalFile file;
    std::string remote = pattern_bytes(100000);

    // A local file holding the remote file's first held bytes (or other bytes of that length).
    explicit Fixture(std::size_t held = 0, bool other = false) {
        std::string local = remote.substr(0, held);
        if (other && !local.empty()) {
            local.back() = static_cast<char>(~local.back());
        }
        write_file(folder.path() / "f", local);
        EXPECT_TRUE(file.open_for_append(folder.file("f")));
    }
    void hold(OrderedWriter& w, std::int64_t from, std::int64_t to) {
        w.hold(from, bytes_of(remote) + from, static_cast<std::size_t>(to - from));
    }
    std::string on_disk() { return read_file(folder.path() / "f"); }
};

FreeSpace free_bytes(std::int64_t n) {
    return [n] {
        return n;
    };
}

TEST(OrderedWriter, WritesOnlyWhatContinuesTheFileInAnyArrivalOrder) {
    Fixture x;
    OrderedWriter w(x.file, 0, 0, free_bytes(-1));
    std::vector<std::pair<std::int64_t, std::size_t>> seen;
    w.set_observer(
        [&](std::int64_t at, const std::uint8_t*, std::size_t n) { seen.emplace_back(at, n); });
    x.hold(w, 30000, 60000);
    x.hold(w, 60000, 100000);
    EXPECT_EQ(w.flush(-1, {}), State::writing);
    EXPECT_EQ(w.position(), 0);
    EXPECT_EQ(w.held_bytes(), 70000);
    x.hold(w, 0, 30000);
    EXPECT_EQ(w.flush(100000, {}), State::writing);
    EXPECT_EQ(w.position(), 100000);
    EXPECT_EQ(w.held_bytes(), 0);
    EXPECT_EQ(x.on_disk(), x.remote);
    const std::vector<std::pair<std::int64_t, std::size_t>> appended{
        {0, 30000}, {30000, 30000}, {60000, 40000}};
    EXPECT_EQ(seen, appended);
}

// The bytes asked for again are compared; the file grows only after they all matched.
TEST(OrderedWriter, TheResumeCheckComparesBeforeAnythingIsAppended) {
    const struct {
        const char* name;
        bool local_differs;
        State state;
        std::size_t on_disk;
    } cases[] = {
        {"same bytes", false, State::writing, 50000},
        {"the local file's last byte differs", true, State::differs, 10000},
    };
    for (const auto& c : cases) {
        Fixture x(10000, c.local_differs);
        OrderedWriter w(x.file, 10000, 10000 - 4096, free_bytes(-1));
        x.hold(w, 10000 - 4096, 50000);
        EXPECT_EQ(w.flush(100000, {}), c.state) << c.name;
        EXPECT_EQ(x.on_disk().size(), c.on_disk) << c.name;
        if (c.state == State::writing) {
            EXPECT_EQ(x.on_disk(), x.remote.substr(0, 50000)) << c.name;
        }
    }
}

// A known size: the rest of the file must fit with the margin to spare before its first byte is
// written, checked at equality and one byte either side. An unknown size: each append.
TEST(OrderedWriter, StopsBeforeTheDiskFills) {
    const std::int64_t rest = 100000 - 20000;
    const struct {
        const char* name;
        std::int64_t total;
        std::int64_t free;
        State state;
    } cases[] = {
        {"known, exactly the rest and the margin", 100000, rest + free_space_margin,
         State::writing},
        {"known, one byte short", 100000, rest + free_space_margin - 1, State::disk_full},
        {"known, free space unknown", 100000, -1, State::writing},
        {"unknown, this append and the margin", -1, 30000 + free_space_margin, State::writing},
        {"unknown, one byte short", -1, 30000 + free_space_margin - 1, State::disk_full},
    };
    for (const auto& c : cases) {
        Fixture x(20000);
        OrderedWriter w(x.file, 20000, 20000, free_bytes(c.free));
        x.hold(w, 20000, 50000);
        EXPECT_EQ(w.flush(c.total, {}), c.state) << c.name;
        if (c.state == State::disk_full) {
            EXPECT_EQ(x.on_disk().size(), 20000u) << c.name;
            EXPECT_EQ(w.needed_bytes(), c.total < 0 ? 30000 : rest) << c.name;
            EXPECT_EQ(w.free_bytes(), c.free) << c.name;
        } else {
            EXPECT_EQ(x.on_disk(), x.remote.substr(0, 50000)) << c.name;
        }
    }
}

// A connection reads a few KB at a time: what continues a held run is written with it, in a
// few large appends rather than one per read.
TEST(OrderedWriter, SmallReadsInOrderAreAppendedInRuns) {
    Fixture x;
    OrderedWriter w(x.file, 0, 0, free_bytes(-1));
    std::vector<std::pair<std::int64_t, std::size_t>> seen;
    w.set_observer(
        [&](std::int64_t at, const std::uint8_t*, std::size_t n) { seen.emplace_back(at, n); });
    for (std::int64_t at = 1000; at < 100000; at += 1000) {
        x.hold(w, at, at + 1000);
    }
    x.hold(w, 0, 1000);
    EXPECT_EQ(w.flush(100000, {}), State::writing);
    EXPECT_EQ(x.on_disk(), x.remote);
    const std::vector<std::pair<std::int64_t, std::size_t>> appended{
        {0, 1000}, {1000, 65000}, {66000, 34000}};
    EXPECT_EQ(seen, appended);
}

TEST(OrderedWriter, AStepThatAsksToStopEndsTheFlushAfterItsAppend) {
    Fixture x;
    OrderedWriter w(x.file, 0, 0, free_bytes(-1));
    x.hold(w, 1000, 2000);
    x.hold(w, 0, 1000);
    std::vector<std::int64_t> steps;
    EXPECT_EQ(w.flush(2000,
                      [&](std::int64_t at) {
                          steps.push_back(at);
                          return false;
                      }),
              State::writing);
    EXPECT_EQ(steps, std::vector<std::int64_t>{1000});
    EXPECT_EQ(x.on_disk().size(), 1000u);
}

TEST(DiskSpaceMessage, SaysWhatIsNeededAndWhatIsFree) {
    EXPECT_EQ(size_for_people(1023), "1023 字节");
    EXPECT_EQ(size_for_people(1536), "1.50 KB");
    EXPECT_EQ(size_for_people(20 * 1024 * 1024), "20.0 MB");
    const std::string text =
        cp936_to_utf8(disk_space_needed_message(3LL * 1024 * 1024 * 1024, 4 * 1024 * 1024));
    EXPECT_EQ(text,
              "磁盘剩余空间不足，已停止下载！还需要 3.00 GB，另需留出 4.00 MB，可用 4.00 MB。");
}

// A second copy is compared with the copy the writer has, in the file or held, and what it has
// no copy of is named: [0, 30000) written, [50000, 60000) held, [60000, 100000) never came.
TEST(OrderedWriter, ASecondCopyIsComparedWhereTheWriterHasACopy) {
    struct Row {
        const char* name;
        std::int64_t first;
        std::int64_t end;
        std::int64_t flipped; // a byte of the second copy that differs; -1: none
        bool agrees;
        std::vector<std::pair<std::int64_t, std::int64_t>> missing;
    };
    const Row rows[] = {
        {"in the file", 1000, 20000, -1, true, {}},
        {"in the file, one byte differs", 1000, 20000, 19999, false, {}},
        {"held", 50000, 60000, -1, true, {}},
        {"held, its last byte differs", 50000, 60000, 59999, false, {}},
        {"across the file, a gap and a held run",
         29000,
         61000,
         -1,
         true,
         {{30000, 50000}, {60000, 61000}}},
        {"a byte in the gap differs: not compared",
         29000,
         61000,
         40000,
         true,
         {{30000, 50000}, {60000, 61000}}},
        {"the file's last byte differs", 29000, 61000, 29999, false, {}},
        {"nothing of it there", 70000, 80000, 75000, true, {{70000, 80000}}},
    };
    for (const Row& row : rows) {
        Fixture f;
        OrderedWriter w(f.file, 0, 0, free_bytes(-1));
        f.hold(w, 0, 30000);
        EXPECT_EQ(w.flush(100000, {}), State::writing);
        f.hold(w, 50000, 60000);
        std::string copy = f.remote.substr(static_cast<std::size_t>(row.first),
                                           static_cast<std::size_t>(row.end - row.first));
        if (row.flipped >= 0) {
            char& b = copy[static_cast<std::size_t>(row.flipped - row.first)];
            b = static_cast<char>(~b);
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> missing;
        EXPECT_EQ(w.agrees(row.first, bytes_of(copy), copy.size(), missing), row.agrees)
            << row.name;
        if (row.agrees) {
            EXPECT_EQ(missing, row.missing) << row.name;
        }
    }
}

} // namespace
} // namespace quillmoor
