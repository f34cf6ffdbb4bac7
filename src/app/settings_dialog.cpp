/*
 * Shows the settings in editable boxes, checks them when OK is pressed, and turns the boxes back
 * into WindowSettings. Every widget is created in the constructor's initialiser list as a child of
 * the dialog, so Qt deletes them with it. accept() checks the resolver, then the CA file, then the
 * proxy, and stops at the first problem: it shows the red label and focuses the box in question.
 * Only after all three checks pass does the dialog close, so chosen() is read only from checked
 * boxes. edit_window_settings links loading, showing the dialog and saving.
 */
#include "app/settings_dialog.h"

#include "resolve/resolve.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

// A note that an environment variable overrides the setting, or nothing.
QLabel* environment_note(const char* variable, QWidget* parent) {
    // An environment variable set to an empty string counts as unset and gets no note, the same
    // test environment_sets uses.
    if (qEnvironmentVariableIsEmpty(variable)) {
        return nullptr;
    }
    auto* note = new QLabel(
        QStringLiteral("环境变量 %1 已设置，优先于这里的设置。").arg(QString::fromLatin1(variable)),
        parent);
    note->setWordWrap(true);
    return note;
}

} // namespace

SettingsDialog::SettingsDialog(const WindowSettings& current, QWidget* parent)
    : QDialog(parent), connections_(new QSpinBox(this)), connections_auto_(new QCheckBox(this)),
      resolver_(new QLineEdit(this)), ca_file_(new QLineEdit(this)), proxy_(new QLineEdit(this)),
      limit_kb_(new QSpinBox(this)), problem_(new QLabel(this)) {
    setObjectName(QStringLiteral("settings_dialog"));
    setWindowTitle(QStringLiteral("下载设置"));
    // A small fixed dialog: a title, a close box, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    connections_->setObjectName(QStringLiteral("connections"));
    connections_->setRange(1, 64);
    // Not chosen (0) and auto (-1) both show 1. For auto the check box is ticked below, so the
    // count is disabled anyway. setRange has already clamped any value above 64.
    connections_->setValue(current.connections > 0 ? current.connections : 1);
    connections_->setToolTip(
        QStringLiteral("1：一个连接，20 KB 分块；更多连接同时下载文件的不同部分"));
    // 自动 beside the count: while it is checked the count is not used, and is shown disabled.
    connections_auto_->setObjectName(QStringLiteral("connections_auto"));
    connections_auto_->setText(QStringLiteral("自动"));
    connections_auto_->setToolTip(QStringLiteral("下载自己找出连接数：先用几个连接，只要新加的"
                                                 "连接还能明显提高速度就继续增加，最多 64 个"));
    // Connected before setChecked, so ticking the box for a saved auto fires toggled and disables
    // the count from the start. If it were connected after, the count would stay enabled beside a
    // ticked 自动.
    connect(connections_auto_, &QCheckBox::toggled, connections_,
            [this](bool on) { connections_->setEnabled(!on); });
    connections_auto_->setChecked(current.connections == auto_connections_setting);
    resolver_->setObjectName(QStringLiteral("resolver"));
    resolver_->setMinimumWidth(220);
    resolver_->setText(current.resolver);
    // An empty box means the default host is used, so the placeholder names it rather than leaving
    // the box blank.
    resolver_->setPlaceholderText(QString::fromLatin1(default_resolver_host) +
                                  QStringLiteral("（本机）"));
    resolver_->setToolTip(QStringLiteral("主机 或 主机:端口，IPv6 地址写在方括号里"));
    ca_file_->setObjectName(QStringLiteral("ca_file"));
    ca_file_->setText(current.ca_file);
    ca_file_->setPlaceholderText(QStringLiteral("系统自带的证书"));
    ca_file_->setToolTip(QStringLiteral("私有 CA（公司、家用 NAS）的证书文件（PEM）：HTTPS "
                                        "下载服务器的证书须由它签发；留空则用系统自带的证书。"
                                        "证书总会验证。"));
    proxy_->setObjectName(QStringLiteral("proxy"));
    proxy_->setText(current.proxy);
    proxy_->setPlaceholderText(QStringLiteral("不用代理，直接连接"));
    proxy_->setToolTip(
        QStringLiteral("解析和下载都经过这个代理：[协议://][用户名:密码@]主机[:端口]，"
                       "协议为 http、https、socks4、socks4a、socks5 或 socks5h，"
                       "不写协议即 http，例如 127.0.0.1:3128；留空则直接连接。"));
    limit_kb_->setObjectName(QStringLiteral("limit_kb"));
    limit_kb_->setRange(0, most_limit_kb);
    limit_kb_->setSpecialValueText(QStringLiteral("不限速"));
    // 0 shows the special text 不限速. Values outside 0 to most_limit_kb are clamped by the spin box.
    limit_kb_->setValue(current.limit_kb);
    limit_kb_->setToolTip(
        QStringLiteral("整个下载（所有连接合计）每秒最多接收的 KB 数；0 为不限速"));
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0);"));
    // Hidden until accept finds a problem, so a dialog with no problem takes no room for it.
    problem_->hide();

    auto* form = new QFormLayout;
    auto* connections_row = new QHBoxLayout;
    connections_row->addWidget(connections_, 1);
    connections_row->addWidget(connections_auto_);
    form->addRow(QStringLiteral("连接数（1-64）："), connections_row);
    // Each note is placed as its own row directly under the setting it overrides.
    if (QLabel* note = environment_note("QUILLMOOR_CONNECTIONS", this)) {
        form->addRow(note);
    }
    form->addRow(QStringLiteral("解析服务地址："), resolver_);
    if (QLabel* note = environment_note("QUILLMOOR_RESOLVER", this)) {
        form->addRow(note);
    }
    form->addRow(QStringLiteral("私有 CA 证书文件："), ca_file_);
    form->addRow(QStringLiteral("代理："), proxy_);
    form->addRow(QStringLiteral("限速（KB/s）："), limit_kb_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // This connects to the overriding accept, so OK always passes through the checks; Cancel
    // closes without them.
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    // The dialog is fixed to its layout's size, so it grows and shrinks by itself when the problem
    // label appears, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(form);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
}

WindowSettings SettingsDialog::chosen() const {
    // The CA file is kept by its full path: the download does not depend on the current folder.
    const QString ca_file = ca_file_->text().trimmed();
    // The braced values must follow WindowSettings' field order: connections, resolver, ca_file,
    // proxy, limit_kb.
    return {connections_auto_->isChecked() ? auto_connections_setting : connections_->value(),
            resolver_->text().trimmed(),
            ca_file.isEmpty() ? QString() : QFileInfo(ca_file).absoluteFilePath(),
            proxy_->text().trimmed(), limit_kb_->value()};
}

void SettingsDialog::accept() {
    // Trimmed the same way as in chosen(), so the text checked here is the text that will be
    // saved.
    const QString address = resolver_->text().trimmed();
    if (!address.isEmpty() && !is_resolver_address(address)) {
        problem_->setText(QStringLiteral("解析服务地址应为 主机 或 主机:端口（端口 1 到 "
                                         "65535），例如 127.0.0.1:18936。"));
        problem_->show();
        resolver_->setFocus();
        return;
    }
    const QString ca_file = ca_file_->text().trimmed();
    // The CA file is checked relative to the current folder; chosen() turns that same relative
    // path into the absolute path that is saved, so both name the same file.
    if (!ca_file.isEmpty() && !is_readable_file(ca_file)) {
        problem_->setText(QStringLiteral("无法读取私有 CA 证书文件 %1。").arg(ca_file));
        problem_->show();
        ca_file_->setFocus();
        return;
    }
    const QString proxy = proxy_->text().trimmed();
    if (!proxy.isEmpty() && !is_proxy_address(proxy)) {
        problem_->setText(QStringLiteral("代理地址应为 [协议://][用户名:密码@]主机[:端口]，协议为 "
                                         "http、https、socks4、socks4a、socks5 或 socks5h（不写即 "
                                         "http），例如 http://127.0.0.1:3128。"));
        problem_->show();
        proxy_->setFocus();
        return;
    }
    QDialog::accept();
}

// The settings are read from the file each time, not kept in memory. Cancel or closing the dialog
// leaves the file untouched.
bool edit_window_settings(QWidget* parent) {
    SettingsDialog dialog(load_window_settings(), parent);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    save_window_settings(dialog.chosen());
    return true;
}

} // namespace quillmoor
