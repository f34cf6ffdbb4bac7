// The program's one window: a tab control with the resolve, download and about pages, the
// download status label over it, and the clock.
#pragma once

// moc cannot read the C++20 standard headers these pull in; it needs only the QObject base.
#ifndef Q_MOC_RUN
#include "download/download_command.h"
#include "download/refresh_policy.h"
#include "download/transfer.h"
#include "net/wait_hook.h"
#include "resolve/resolve.h"
#endif

#include <QShortcut>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QCloseEvent;
class QMoveEvent;
class QShowEvent;

namespace Ui {
class MainWindow;
}

namespace quillmoor {

// The outer size, frame and caption included. The client size starts at what a usual frame
// (3 px borders, 26 px caption) needs for it; once a window manager has drawn its frame the
// client area is fitted to that frame. Without a frame (offscreen) it stays.
inline constexpr int client_width = 431;
inline constexpr int client_height = 326;
inline constexpr int outer_width = 437;
inline constexpr int outer_height = 355;
// The smallest client area: the tab control and its margin at the top left, whatever the frame.
inline constexpr int min_client_width = 424;
inline constexpr int min_client_height = 320;

// The client size that makes the outer size inside a frame with these margins.
QSize client_size_for_frame(const QMargins& frame);

// Sets a timer's period in milliseconds: a negative period counts as 0, the period it already
// has changes nothing, otherwise the timer stops and, above 0, starts again with it.
void set_timer_period(QTimer& timer, int ms);

// Where a window of the outer size sits centred on the given available screen area.
QPoint centred_position(const QRect& available);

// The window is also the download command's view: the command reads the boxes and shows its
// progress and outcome through it.
class MainWindow : public QWidget, public DownloadView {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The window and all its controls exist: starts the clock.
    void handle_window_created();
    // Writes the current date and time into the clock label.
    void handle_clock_tick();
    // 按钮1: asks the resolver about the share link and shows what it learnt.
    void handle_resolve_click();
    // 下载: fetches the resolved file into the folder box's folder and checks it against the
    // resolved MD5; over several connections when the settings (or QUILLMOOR_CONNECTIONS) ask
    // for more than one.
    void handle_download_click();

    Text folder_text() override;
    Text file_name_text() override;
    void set_progress(int percent) override;
    void set_status_text(const Text& text) override;
    void show_message_box(const Text& text, const Text& title) override;

    // The settings dialog (connections, resolver address): saved when the user confirms it,
    // in force from the next command on.
    void open_settings();
    // The menu of a right click on a button, at the given screen position.
    void show_settings_menu(const QPoint& at);

    // How long a resolve may take; tests shorten it.
    void set_resolve_deadline(long ms) { resolve_deadline_ms_ = ms; }
    // How long the refreshes of an expired address may take together after the file last grew
    // (RefreshPolicy); tests shorten it.
    void set_refresh_deadline(std::int64_t ms) { refresh_deadline_ms_ = ms; }

    // Whether the window has been asked to close.
    bool closing() const override { return closing_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Once the window manager's frame is known, sizes the client area so that the outer size
    // is right and centres the window again. Done once.
    void fit_to_frame();
    void show_page(int index);
    void append_result(const QString& piece);

    std::unique_ptr<Ui::MainWindow> ui_;
    QTimer clock_{this};     // 时钟2, a child of the window
    QShortcut escape_{this}; // Esc closes the window wherever the focus is
    std::array<std::vector<QWidget*>, 3> pages_;
    bool closing_ = false;
    // After the window is shown, the frame is looked at until the window manager has drawn one
    // (it reparents the window some time after mapping it), for a few seconds at most.
    QTimer frame_check_{this};
    int frame_checks_left_ = 0;
    bool frame_fitted_ = false;
    // The one transfer interface over the downloader (one connection) or several connections;
    // made at the first click, its routines point at this window, like the downloader's.
    std::unique_ptr<Transfer> transfer_;
    // The resolver host and the share link of the last resolve: the download asks them again
    // for a fresh address when the one it has stops serving.
    std::pair<Text, Text> share_source_;
    WaitHook previous_wait_hook_;
    long resolve_deadline_ms_ = resolve_deadline_ms;
    std::int64_t refresh_deadline_ms_ = RefreshPolicy::default_deadline_ms;
};

} // namespace quillmoor
