// The mouse pointer while a command runs: busy over the program's windows, so that a window
// that drops the user's input does not look hung.
#pragma once

namespace quillmoor {

// Shows the busy pointer from construction to destruction.
class BusyPointer {
public:
    BusyPointer();
    ~BusyPointer();
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

// Puts the ordinary pointer back while it lives, where a BusyPointer shows the busy one: a
// message box in the middle of a command waits for the user, who can click it.
class OrdinaryPointer {
public:
    OrdinaryPointer();
    ~OrdinaryPointer();
    OrdinaryPointer(const OrdinaryPointer&) = delete;
    OrdinaryPointer& operator=(const OrdinaryPointer&) = delete;

private:
    int lifted_ = 0;
};

} // namespace quillmoor
