// The window's connection count from the environment: a number from 1 to 64 or the word auto,
// anything else one connection; and what wins over what.
#include "app/window_settings.h"
#include "download/common/transfer_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quillmoor {
namespace {

// QUILLMOOR_CONNECTIONS set for a case (nullptr: not set), and as it was again afterwards.
class ConnectionsVariable {
public:
    ConnectionsVariable() {
        const char* const value = std::getenv(name);
        if (value != nullptr) {
            saved_ = value;
        }
    }
    ~ConnectionsVariable() { set(saved_ ? saved_->c_str() : nullptr); }
    ConnectionsVariable(const ConnectionsVariable&) = delete;
    ConnectionsVariable& operator=(const ConnectionsVariable&) = delete;

    void set(const char* value) const {
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    static constexpr const char* name = "QUILLMOOR_CONNECTIONS";
    std::optional<std::string> saved_;
};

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
    const ConnectionsVariable variable;
    for (const auto& c : cases) {
        variable.set(c.value);
        EXPECT_EQ(connections_from_environment(), c.connections) << (c.value ? c.value : "unset");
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
    const ConnectionsVariable variable;
    for (const auto& c : cases) {
        variable.set(c.value);
        WindowSettings settings;
        settings.connections = c.chosen;
        EXPECT_EQ(connections_in_force(settings), c.in_force)
            << (c.value ? c.value : "unset") << " " << c.chosen;
    }
}

} // namespace
} // namespace quillmoor
