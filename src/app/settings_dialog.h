// The small dialog where the user chooses the download's connections (a number or 自动), the
// resolver address, a private CA's certificate file for HTTPS, the proxy and a speed limit.
#pragma once

#include "app/window_settings.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace quillmoor {

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(const WindowSettings& current, QWidget* parent = nullptr);

    // What the boxes hold; the address is empty when the box is.
    WindowSettings chosen() const;

    // OK: accepted only with an empty or usable resolver address, an empty or readable CA
    // file and an empty or usable proxy address; else says what is wrong.
    void accept() override;

private:
    QSpinBox* connections_;
    QCheckBox* connections_auto_; // 自动: the download finds its own number; the count is unused
    QLineEdit* resolver_;
    QLineEdit* ca_file_;
    QLineEdit* proxy_;
    QSpinBox* limit_kb_;
    QLabel* problem_;
};

// Shows the dialog over parent and saves what the user chose; true when it was saved.
bool edit_window_settings(QWidget* parent);

} // namespace quillmoor
