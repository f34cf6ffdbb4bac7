/*
 * Formats byte counts and durations, the live progress line and the summary after a download, and
 * measures speed over a sliding window. progress_line ranks its fields and drops the highest ranks
 * until the line fits, then gives the spare room to the name. summary_line tries exact sizes
 * first, then shortens the name, then cuts the facts. SpeedMeter is fed with add and read with
 * bytes_per_second.
 */
#include "cli/progress_line.h"

#include "cli/display_width.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace quillmoor::cli {

std::string human_bytes(std::int64_t bytes) {
    if (bytes < 1024) {
        // A negative count shows as "0 B".
        return std::to_string(bytes < 0 ? 0 : bytes) + " B";
    }
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Divides by 1024 until the value is under 1024 or the last unit, EiB, is reached; 1572864
    // bytes gives 1.5 and prints "1.50 MiB".
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    // Truncated, not rounded: 1023.99 KiB must not read as 1024 KiB.
    char text[32];
    if (value < 10) {
        std::snprintf(text, sizeof text, "%.2f %s", std::floor(value * 100) / 100, units[unit]);
    } else if (value < 100) {
        std::snprintf(text, sizeof text, "%.1f %s", std::floor(value * 10) / 10, units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s", std::floor(value), units[unit]);
    }
    return text;
}

std::string human_duration(double seconds) {
    // NaN fails seconds >= 0, so it shows "--", as do negatives and anything over 1e9.
    if (!(seconds >= 0) || seconds > 1e9) {
        return "--";
    }
    // Rounded up: 0.2 s shows "1s", 59.5 s becomes 60 and shows "1m00s", and 3725 s shows "1h02m".
    const auto s = static_cast<long long>(std::ceil(seconds));
    char text[32];
    if (s < 60) {
        std::snprintf(text, sizeof text, "%llds", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
    } else if (s < 86400) {
        std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, s % 3600 / 60);
    } else {
        std::snprintf(text, sizeof text, "%lldd%02lldh", s / 86400, s % 86400 / 3600);
    }
    return text;
}

std::string progress_line(const ProgressFacts& facts, std::size_t columns) {
    // Columns of 0 give a room of 0 rather than wrapping around.
    const std::size_t room = columns > 0 ? columns - 1 : 0;
    // The fields in the order shown; the higher rank is left out first.
    struct Field {
        std::string text;
        int rank;
    };
    std::vector<Field> fields;
    std::string sizes = human_bytes(facts.done);
    if (facts.total > 0) {
        sizes += " / " + human_bytes(facts.total);
    }
    fields.push_back({sizes, 0});
    if (facts.total > 0) {
        // Clamped so that a file past total shows 100%, never more; the percentage is truncated,
        // so 99.9% reads 99%.
        const std::int64_t done = facts.done < facts.total ? facts.done : facts.total;
        const auto percent =
            static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(facts.total));
        fields.push_back({std::to_string(percent) + "%", 1});
    }
    if (facts.speed >= 0) {
        fields.push_back({human_bytes(static_cast<std::int64_t>(facts.speed)) + "/s", 2});
        // The time left needs a total beyond done and a speed above 0, or the division would give
        // nothing useful.
        if (facts.total > facts.done && facts.speed > 0) {
            fields.push_back(
                {human_duration(static_cast<double>(facts.total - facts.done) / facts.speed) +
                     " left",
                 3});
        }
    }
    const auto joined = [&fields](int max_rank) {
        std::string line;
        for (const Field& f : fields) {
            if (f.rank <= max_rank) {
                line += (line.empty() ? "" : "  ") + f.text;
            }
        }
        return line;
    };
    int max_rank = 3;
    std::string line = joined(max_rank);
    // Drops rank 3, then 2, then 1; the sizes (rank 0) always stay, and if they alone are too wide
    // the line is cut to room.
    while (display_width(line) > room && max_rank > 0) {
        line = joined(--max_rank);
    }
    if (display_width(line) > room) {
        return fit_columns(line, room);
    }
    // The name takes what is left, when that is enough to recognise it.
    const std::size_t left = room - display_width(line);
    // At least 10 free columns: two for the separator, and when the name is shortened, three for
    // "..." plus at least 5 of the name (left 10, name_room 8, 5 columns of name).
    if (!facts.name.empty() && left >= 10) {
        const std::size_t name_room = left - 2;
        std::string name = facts.name;
        if (display_width(name) > name_room) {
            name = fit_columns(name, name_room - 3) + "...";
        }
        line = name + "  " + line;
    }
    return line;
}

std::string summary_line(const std::string& name, std::int64_t size, std::int64_t received,
                         double seconds, std::size_t columns, int connections) {
    // exact adds the byte count after sizes of 1024 or more; the second, narrower try leaves it
    // out.
    const auto facts_text = [&](bool exact) {
        std::string facts = human_bytes(size);
        if (exact && size >= 1024) {
            facts += " (" + std::to_string(size) + " bytes)";
        }
        // A received of 0 or less means the file was already whole, so no time, speed or
        // connection count follows.
        if (received <= 0) {
            return facts + ", already complete";
        }
        if (received < size) {
            facts += ", " + human_bytes(received) + " of it new";
        }
        char time[32];
        std::snprintf(time, sizeof time, "%.1fs", seconds < 0 ? 0.0 : seconds);
        // Under a minute the time keeps tenths, "12.3s"; from 60 s it uses human_duration,
        // "1m05s".
        facts += " in " + std::string(seconds >= 60 ? human_duration(seconds) : time);
        if (seconds > 0) {
            facts +=
                ", " +
                human_bytes(static_cast<std::int64_t>(static_cast<double>(received) / seconds)) +
                "/s";
        }
        if (connections > 0) {
            facts += ", " + std::to_string(connections) +
                     (connections == 1 ? " connection" : " connections");
        }
        return facts;
    };
    const std::size_t room = columns > 0 ? columns - 1 : 0;
    std::string facts = facts_text(true);
    std::string line = name + ": " + facts;
    if (display_width(line) <= room) {
        return line;
    }
    facts = facts_text(false);
    line = name + ": " + facts;
    const std::size_t facts_width = display_width(facts) + 2;
    // facts_width counts ": "; the name is cut only when at least 5 of its columns plus "..."
    // still fit, otherwise the facts alone are cut below.
    if (display_width(line) > room && room >= facts_width + 8) {
        line = fit_columns(name, room - facts_width - 3) + "...: " + facts;
    }
    return display_width(line) > room ? fit_columns(facts, room) : line;
}

void SpeedMeter::add(double seconds, std::int64_t bytes) {
    readings_.emplace_back(seconds, bytes);
    // Keep one reading at or before the window's start, so the window is covered whole.
    while (readings_.size() > 2 && readings_[1].first <= seconds - window_) {
        readings_.pop_front();
    }
}

double SpeedMeter::bytes_per_second() const {
    if (readings_.size() < 2) {
        return -1;
    }
    const double span = readings_.back().first - readings_.front().first;
    // Readings under half a second apart give no estimate (-1), so the first moments show no
    // speed.
    if (span < 0.5) {
        return -1;
    }
    const auto bytes = static_cast<double>(readings_.back().second - readings_.front().second);
    // A byte count that went down gives 0, not a negative speed.
    return bytes > 0 ? bytes / span : 0;
}

bool next_tenth_reached(int last_printed, int percent) {
    if (last_printed < 0) {
        return true;
    }
    // Compares tenths: after 19, the value 20 prints; after 20, 21 to 29 do not.
    return percent / 10 > last_printed / 10;
}

} // namespace quillmoor::cli
