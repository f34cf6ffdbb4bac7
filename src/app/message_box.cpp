#include "app/message_box.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include <utility>

namespace quillmoor {

namespace {

MessageBoxHandler& handler() {
    static MessageBoxHandler h;
    return h;
}

void show_real_box(const QString& text, const QString& title) {
    const std::unique_ptr<QMessageBox> box = make_message_box(text, title);
    box->exec();
}

} // namespace

void show_message_box(const QString& text, const QString& title) {
    const MessageBoxHandler& h = handler();
    if (h) {
        h(text, title);
    } else {
        show_real_box(text, title);
    }
}

MessageBoxHandler set_message_box_handler(MessageBoxHandler h) {
    return std::exchange(handler(), std::move(h));
}

std::unique_ptr<QMessageBox> make_message_box(const QString& text, const QString& title) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box->setWindowModality(Qt::ApplicationModal);
    fit_title(*box);
    return box;
}

void fit_title(QMessageBox& box) {
    // QMessageBox fixes its own size from its layout's minimum width when it is shown, so the
    // width goes in as a spacer row under everything else.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) {
        return;
    }
    QFont caption_font = box.font();
    caption_font.setBold(true);
    const int width =
        QFontMetrics(caption_font).horizontalAdvance(box.windowTitle()) + caption_allowance;
    // The layout owns the spacer.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace quillmoor
