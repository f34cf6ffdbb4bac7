// The window's connection count from the environment: a number from 1 to 64, anything else one
// connection.
#include "app/window_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quillmoor {
namespace {

TEST(ConnectionsFromEnvironment, SixtyFourIsTheLastCountTaken) {
    const struct {
        const char* value; // nullptr: not set
        int connections;
    } cases[] = {
        {"64", 64},   {"65", 1}, {"63", 63}, {"1", 1},   {"2", 2},   {"0", 1},
        {"-1", 1},    {"", 1},   {"64x", 1}, {"6 4", 1}, {"2e1", 1}, {"99999999999999999999", 1},
        {nullptr, 1},
    };
    const char* const before = std::getenv("QUILLMOOR_CONNECTIONS");
    const std::string saved = before ? before : "";
    for (const auto& c : cases) {
        if (c.value != nullptr) {
            ::setenv("QUILLMOOR_CONNECTIONS", c.value, 1);
        } else {
            ::unsetenv("QUILLMOOR_CONNECTIONS");
        }
        EXPECT_EQ(connections_from_environment(), c.connections) << (c.value ? c.value : "unset");
    }
    if (before != nullptr) {
        ::setenv("QUILLMOOR_CONNECTIONS", saved.c_str(), 1);
    } else {
        ::unsetenv("QUILLMOOR_CONNECTIONS");
    }
}

} // namespace
} // namespace quillmoor
