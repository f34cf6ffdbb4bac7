/*
 * Scans /proc/self/status for the line starting "VmRSS:" and returns its number (atol stops at "
 * kB"), or -1 when no such line is read.
 */
#include "resident_memory.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace quillmoor::testing {

long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

} // namespace quillmoor::testing
