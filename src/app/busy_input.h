// What the window does with the user's input while a command waits for the network.
#pragma once

class QWidget;

namespace quillmoor {

// Handles the events that are waiting, of every kind, as a command that waits for the network
// must: the window keeps painting and its timers run, but clicks, keys and the like do
// nothing. Only a request to close the window gets through: the close box or Alt+F4 (the
// window system's close request) and Esc close it, which stops the command.
void process_events_while_busy(QWidget& window);

} // namespace quillmoor
