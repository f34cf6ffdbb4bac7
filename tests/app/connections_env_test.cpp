// The window's connection count from the environment: a number from 1 to 64 or the word auto,
// anything else one connection; and what wins over what.
#include "app/window_settings.h"
#include "download/common/transfer_request.h"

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
        {"64", 64},
        {"65", 1},
        {"63", 63},
        {"1", 1},
        {"2", 2},
        {"0", 1},
        {"-1", 1},
        {"", 1},
        {"64x", 1},
        {"6 4", 1},
        {"2e1", 1},
        {"99999999999999999999", 1},
        {nullptr, 1},
        // The word auto, as it is and only so: the transfer finds its own number.
        {"auto", TransferRequest::auto_connections},
        {"Auto", 1},
        {"AUTO", 1},
        {" auto", 1},
        {"auto ", 1},
        {"autox", 1},
        {"au", 1},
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

// The variable wins when it is set, even when it names nothing usable; else the settings' choice
// (a number or 自动); else one connection.
TEST(ConnectionsFromEnvironment, WinsOverTheSettingsWhenSet) {
    const struct {
        const char* value; // nullptr: not set
        int chosen;        // the settings' connections
        int in_force;
    } cases[] = {
        {nullptr, 0, 1},
        {nullptr, 4, 4},
        {nullptr, auto_connections_setting, TransferRequest::auto_connections},
        {"", auto_connections_setting, TransferRequest::auto_connections}, // empty: not set
        {"auto", 0, TransferRequest::auto_connections},
        {"auto", 4, TransferRequest::auto_connections},
        {"8", auto_connections_setting, 8},
        {"junk", auto_connections_setting, 1},
        {"1", 64, 1},
    };
    const char* const before = std::getenv("QUILLMOOR_CONNECTIONS");
    const std::string saved = before ? before : "";
    for (const auto& c : cases) {
        if (c.value != nullptr) {
            ::setenv("QUILLMOOR_CONNECTIONS", c.value, 1);
        } else {
            ::unsetenv("QUILLMOOR_CONNECTIONS");
        }
        WindowSettings settings;
        settings.connections = c.chosen;
        EXPECT_EQ(connections_in_force(settings), c.in_force)
            << (c.value ? c.value : "unset") << " " << c.chosen;
    }
    if (before != nullptr) {
        ::setenv("QUILLMOOR_CONNECTIONS", saved.c_str(), 1);
    } else {
        ::unsetenv("QUILLMOOR_CONNECTIONS");
    }
}

} // namespace
} // namespace quillmoor
