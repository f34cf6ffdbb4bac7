#include "app/main_window.h"

#include "app/busy_input.h"
#include "app/busy_pointer.h"
#include "app/download_note.h"
#include "app/folder_box.h"
#include "app/globals.h"
#include "app/message_box.h"
#include "app/platform.h"
#include "app/qtext.h"
#include "app/resolve_reason.h"
#include "app/settings_dialog.h"
#include "app/window_settings.h"
#include "download/common/download_texts.h"
#include "download/refreshing_download.h"
#include "resolve/resolve.h"
#include "text/codepage.h"
#include "text/file_name.h"
#include "text/shown_text.h"
#include "text/text.h"
#include "ui_main_window.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMoveEvent>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace quillmoor {

namespace {

const QString feedback_address = QStringLiteral("https://tarrowin.example/feedback");
// The maker's about page (https://tarrowin.example/about) is built into the program, so the
// view works offline; its links open in the default browser.
const QString about_page = QStringLiteral("qrc:/quillmoor/about.html");

// The window shows texts with "\n" line breaks; the program's texts break lines with "\r\n".
// Each line may quote outside text (a server's reason phrase, the resolver's fields): it is
// shown by the rule of text/shown_text.h, so that no other control character (a lone "\n" or
// "\r" among them) and no bidirectional control takes effect.
QString display_text(const Text& text) {
    QStringList lines;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", from);
        const std::string_view line = std::string_view(text).substr(from, end - from);
        lines.append(QString::fromStdString(shown_cp936_text(line)));
        if (end == Text::npos) {
            break;
        }
        from = end + 2;
    }
    return lines.join(QLatin1Char('\n'));
}

// The resolver's name as the file-name box takes it: separators, control bytes and leading
// dots already "_" (safe_file_name), then the file-name rule of text/file_name.h (bidirectional
// controls "_", at most 255 bytes, its extension kept). No name stays no name.
QString name_box_text(const Text& resolver_name) {
    const Text safe = safe_file_name(resolver_name);
    if (safe.empty()) {
        return {};
    }
    return QString::fromStdString(usable_name(cp936_to_utf8(safe)).name);
}

// While a request or a transfer waits for the network, the window keeps painting and its
// timers keep running, but user input does nothing, except a request to close the window.
void keep_painting(QWidget& window) {
    static QElapsedTimer since_last;
    if (since_last.isValid() && since_last.elapsed() < 15) {
        return;
    }
    process_events_while_busy(window);
    since_last.start();
}

} // namespace

void set_timer_period(QTimer& timer, int ms) {
    ms = std::max(ms, 0);
    if (ms == timer.interval()) {
        return;
    }
    timer.stop();
    timer.setInterval(ms);
    if (ms > 0) {
        timer.start();
    }
}

QPoint centred_position(const QRect& available) {
    return {available.x() + (available.width() - outer_width) / 2,
            available.y() + (available.height() - outer_height) / 2};
}

QSize client_size_for_frame(const QMargins& frame) {
    return {std::max(outer_width - frame.left() - frame.right(), min_client_width),
            std::max(outer_height - frame.top() - frame.bottom(), min_client_height)};
}

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::MainWindow>()) {
    ui_->setupUi(this);
    setFixedSize(client_width, client_height);

    clock_.setObjectName(QStringLiteral("时钟2"));
    clock_.setInterval(0);
    connect(&clock_, &QTimer::timeout, this, &MainWindow::handle_clock_tick);

    ui_->tab_bar->setDrawBase(false);
    ui_->tab_bar->setExpanding(false);
    ui_->tab_bar->addTab(QStringLiteral("解析中心"));
    ui_->tab_bar->addTab(QStringLiteral("下载中心"));
    ui_->tab_bar->addTab(QStringLiteral("关于作者"));
    ui_->page_pane->lower();
    pages_[0] = {ui_->编辑框_地址, ui_->按钮1,     ui_->编辑框_解析,
                 ui_->透明标签2,   ui_->透明标签3, ui_->超级链接框1};
    pages_[1] = {ui_->标签2,   ui_->编辑框_路径, ui_->标签3,    ui_->编辑框_名称,
                 ui_->进度条1, ui_->下载,        ui_->透明标签4};
    pages_[2] = {ui_->超文本浏览框1};
    connect(ui_->tab_bar, &QTabBar::currentChanged, this, &MainWindow::show_page);
    ui_->tab_bar->setCurrentIndex(0);
    show_page(0);

    // The status label lies over the tab control on no page; clicks go through it.
    ui_->透明标签1->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui_->透明标签1->raise();

    keep_folder_box(*ui_->编辑框_路径);
    for (QLineEdit* box : {ui_->编辑框_地址, ui_->编辑框_路径, ui_->编辑框_名称}) {
        box->setCursorPosition(0);
    }
    ui_->进度条1->setRange(0, 100);
    ui_->进度条1->setValue(0);

    ui_->超级链接框1->set_address(feedback_address);
    ui_->超文本浏览框1->setOpenLinks(false);
    connect(ui_->超文本浏览框1, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { open_web_address(url.toString(), this); });
    ui_->超文本浏览框1->setSource(QUrl(about_page));

    escape_.setKey(QKeySequence(Qt::Key_Escape));
    escape_.setContext(Qt::WindowShortcut);
    connect(&escape_, &QShortcut::activated, this, &QWidget::close);

    connect(ui_->按钮1, &QPushButton::clicked, this, &MainWindow::handle_resolve_click);
    connect(ui_->下载, &QPushButton::clicked, this, &MainWindow::handle_download_click);
    // The settings: a right click on either button. Neither moves nor resizes a control.
    for (QPushButton* button : {ui_->按钮1, ui_->下载}) {
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        button->setToolTip(QStringLiteral("右键单击：设置连接数和解析服务地址"));
        connect(button, &QWidget::customContextMenuRequested, this,
                [this, button](const QPoint& at) { show_settings_menu(button->mapToGlobal(at)); });
    }
    previous_wait_hook_ = set_wait_hook([this] { keep_painting(*this); });

    if (const QScreen* screen = this->screen()) {
        move(centred_position(screen->availableGeometry()));
    }

    frame_check_.setInterval(50);
    connect(&frame_check_, &QTimer::timeout, this, &MainWindow::fit_to_frame);

    handle_window_created();
}

MainWindow::~MainWindow() {
    set_wait_hook(std::move(previous_wait_hook_));
    // The downloader outlives the window, and its report routines point at this window: it lets
    // go of them, so that the next window's first click hands it routines of its own.
    if (downloader) {
        downloader->release();
    }
}

void MainWindow::handle_window_created() {
    set_timer_period(clock_, 500);
}

void MainWindow::handle_clock_tick() {
    ui_->透明标签2->setText(to_qstring(datetime_to_text(now())));
}

void MainWindow::handle_resolve_click() {
    const BusyPointer busy;
    const WindowSettings settings = load_window_settings();
    const Text host = resolver_in_force(settings);
    const Text link = to_text(ui_->编辑框_地址->text());
    const ShareFacts facts =
        resolve_share(host, link, resolve_deadline_ms_, proxy_in_force(settings));
    if (closing_) {
        return; // closed while it waited: the resolve was stopped and shows nothing
    }
    response_text = facts.response_text;
    file_name = facts.file_name;
    file_size = facts.file_size;
    download_url = facts.download_url;
    file_md5 = facts.file_md5;
    share_source_ = {host, link};
    for (const Text& piece : result_lines(facts)) {
        append_result(display_text(piece));
    }
    // A resolve without a download address says why, after the four lines; its outside parts
    // are already made fit for one line.
    if (const QString reason = resolve_reason_line(facts, to_qstring(host)); !reason.isEmpty()) {
        append_result(reason);
    }
    ui_->编辑框_名称->setText(QString());
    ui_->编辑框_名称->setText(name_box_text(file_name));
}

void MainWindow::handle_download_click() {
    if (downloader) {
        const BusyPointer busy;
        // The share link that gave the address gives a fresh one when it stops serving.
        const auto [host, link] = share_source_;
        const long deadline_ms = resolve_deadline_ms_;
        const WindowSettings settings = load_window_settings();
        const ProxySetting proxy = proxy_in_force(settings);
        const ShareRefresh refresh{
            {download_url, file_size, file_md5},
            [host, link, deadline_ms, proxy](long wait_ms) {
                const ShareFacts again =
                    resolve_share(host, link, std::min(deadline_ms, wait_ms), proxy);
                return ResolvedFile{again.download_url, again.file_size, again.file_md5};
            },
            {},
            refresh_deadline_ms_};
        if (!transfer_) {
            transfer_ = std::make_unique<Transfer>(*downloader);
        }
        TransferRequest request;
        request.connections = connections_in_force(settings);
        request.ca_file = QFile::encodeName(settings.ca_file).toStdString();
        request.proxy = proxy;
        request.rate_limit = std::int64_t{settings.limit_kb} * 1024;
        const DownloadResult result = quillmoor::handle_download_click(
            *transfer_, std::move(request), download_url, *this, file_md5, &refresh);
        // After the finish message: servers that stamp different validators on the same bytes.
        if (const Text note = note_message(result.note); !note.empty()) {
            show_message_box(note, download_texts::finish_title());
        }
    }
}

void MainWindow::show_settings_menu(const QPoint& at) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("settings_menu"));
    connect(menu.addAction(QStringLiteral("下载设置…")), &QAction::triggered, this,
            &MainWindow::open_settings);
    menu.exec(at);
}

void MainWindow::open_settings() {
    edit_window_settings(this);
}

Text MainWindow::folder_text() {
    return to_text(ui_->编辑框_路径->text());
}

Text MainWindow::file_name_text() {
    return to_text(ui_->编辑框_名称->text());
}

void MainWindow::set_progress(int percent) {
    ui_->进度条1->setValue(percent);
}

void MainWindow::set_status_text(const Text& text) {
    // Each line of the text is one line of the label. A line too long for the label (a deep
    // download folder) loses its middle rather than pushing the speed line out of sight.
    QLabel* label = ui_->透明标签1;
    QStringList lines = display_text(text).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        line = label->fontMetrics().elidedText(line, Qt::ElideMiddle, label->width());
    }
    label->setText(lines.join(QLatin1Char('\n')));
}

void MainWindow::show_message_box(const Text& text, const Text& title) {
    // A transfer stopped by closing the window ends without a box over a window that is gone.
    if (closing_) {
        return;
    }
    const OrdinaryPointer ordinary; // the box waits for a click
    quillmoor::show_message_box(display_text(text), display_text(title));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    closing_ = true;
    // A transfer in progress stops after its current block; the file keeps every block.
    if (downloader && downloader->downloading()) {
        downloader->stop();
    }
    if (transfer_) {
        transfer_->stop();
    }
    // A resolve in progress stops at once.
    stop_waiting_request();
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The offscreen and minimal platforms report a frame of their own making that nobody draws.
    const QString platform = QGuiApplication::platformName();
    if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal")) {
        frame_fitted_ = true;
    }
    if (!frame_fitted_) {
        frame_checks_left_ = 100;
        frame_check_.start();
    }
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fit_to_frame();
}

void MainWindow::fit_to_frame() {
    if (frame_fitted_ || !isVisible()) {
        return;
    }
    const QRect inner = geometry();
    const QRect outer = frameGeometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    if (frame.isNull()) {
        if (--frame_checks_left_ <= 0) {
            frame_check_.stop();
        }
        return;
    }
    frame_fitted_ = true;
    frame_check_.stop();
    setFixedSize(client_size_for_frame(frame));
    if (const QScreen* screen = this->screen()) {
        move(centred_position(screen->availableGeometry()));
    }
}

void MainWindow::append_result(const QString& piece) {
    QPlainTextEdit* box = ui_->编辑框_解析;
    box->moveCursor(QTextCursor::End);
    box->insertPlainText(piece);
    box->ensureCursorVisible();
}

void MainWindow::show_page(int index) {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        for (QWidget* w : pages_[i]) {
            w->setVisible(static_cast<int>(i) == index);
        }
    }
}

} // namespace quillmoor
