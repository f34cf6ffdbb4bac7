// Every message box of the window goes through here, so that tests can answer them.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;

namespace quillmoor {

// A task-modal box with an OK button and no owner window; returns when it has been closed.
void show_message_box(const QString& text, const QString& title);

// Replaces how boxes are shown; an empty function puts the real box back. Returns the old one.
using MessageBoxHandler = std::function<void(const QString& text, const QString& title)>;
MessageBoxHandler set_message_box_handler(MessageBoxHandler handler);

// The real box that show_message_box shows, not yet shown.
std::unique_ptr<QMessageBox> make_message_box(const QString& text, const QString& title);

// Room a window manager's caption takes beside the title text: the window icon, the caption
// buttons and their gaps (Qt's own allowance, 50 px, leaves a short title as "信…").
inline constexpr int caption_allowance = 150;

// Makes a box at least as wide as its title needs in a window manager's caption (a bold caption
// font, plus the caption's icon and buttons); Qt sizes a box by its text alone.
void fit_title(QMessageBox& box);

} // namespace quillmoor
