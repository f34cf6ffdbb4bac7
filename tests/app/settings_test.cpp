// The settings a user reaches with a right click on the buttons: the number of connections (or
// 自动), the resolver address and a private CA, used by the next command, kept across starts, and
// (the first two) overridden by QUILLMOOR_CONNECTIONS and QUILLMOOR_RESOLVER. The configuration
// folder is a temporary one.
#include "app/main_window.h"
#include "app/platform.h"
#include "app/settings_dialog.h"
#include "app/window_settings.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "download/common/transfer_request.h"
#include "range_server.h"
#include "raw_http_server.h"
#include "tls_front.h"

#include <filesystem>
#endif

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <functional>
#include <memory>

namespace qm = quillmoor;
using qm::testing::child;
using qm::testing::RangeServer;
using qm::testing::RawAnswer;
using qm::testing::RawHttpServer;
using qm::testing::when_shown;

namespace {

std::string content_of_size(int n) {
    std::string bytes(std::size_t(n), '\0');
    for (int i = 0; i < n; ++i) {
        bytes[std::size_t(i)] = char((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// The resolver's answer for the file of the range server; no MD5 to check.
std::string resolver_answer(const RangeServer& files) {
    return R"({"name": "file.bin", "size": ")" + std::to_string(files.total()) +
           R"(", "download": ")" + files.url() + R"(", "md5": "", })";
}

// What a new start of the program reads from the settings file.
QString settings_read_at_start() {
    const qm::WindowSettings s = qm::load_window_settings();
    const QString limit = s.limit_kb > 0 ? QStringLiteral(" limit %1").arg(s.limit_kb) : QString();
    const QString connections = s.connections == qm::auto_connections_setting
                                    ? QStringLiteral("auto")
                                    : QString::number(s.connections);
    return QStringLiteral("%1 %2 %3").arg(connections, s.resolver, qm::folder_in_force()) + limit;
}

// The same answer for the file at url.
std::string resolver_answer_at(const std::string& url, std::int64_t total) {
    return R"({"name": "file.bin", "size": ")" + std::to_string(total) + R"(", "download": ")" +
           url + R"(", "md5": "", })";
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

    QTemporaryDir downloads_;
    std::unique_ptr<RangeServer> files_;
    std::unique_ptr<RawHttpServer> resolver_;
    QString resolver_host_;
    std::unique_ptr<qm::testing::MessageBoxes> boxes_;

    // Resolves and downloads into a fresh folder; returns the finish box's text.
    QString resolve_and_download(qm::MainWindow& w, const QString& folder) {
        boxes_->clear();
        qm::testing::click_resolve(w);
        qm::testing::click_download(w, qm::testing::folder_in(downloads_, folder));
        return boxes_->last();
    }

    // Through the right click menu of the download button into the dialog, where choose acts.
    void choose_in_dialog(qm::MainWindow& w, std::function<void(qm::SettingsDialog&)> choose) {
        bool reached = false;
        when_shown([&](QWidget* popup) {
            auto* menu = qobject_cast<QMenu*>(popup);
            QVERIFY(menu != nullptr);
            QCOMPARE(menu->actions().size(), 1);
            QCOMPARE(menu->actions()[0]->text(), QStringLiteral("下载设置…"));
            when_shown([&](QWidget* modal) {
                auto* dialog = qobject_cast<qm::SettingsDialog*>(modal);
                QVERIFY(dialog != nullptr);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("下载设置"));
                reached = true;
                choose(*dialog);
                if (dialog->isVisible()) {
                    dialog->reject();
                }
            });
            menu->actions()[0]->trigger();
            menu->close();
        });
        auto* button = child<QPushButton>(w, "下载");
        const QRect before = button->geometry();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                button->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(button, &event);
        QVERIFY(reached);
        QCOMPARE(button->geometry(), before);
    }

    static void set_dialog(qm::SettingsDialog& dialog, int connections, const QString& resolver) {
        child<QSpinBox>(dialog, "connections")->setValue(connections);
        qm::testing::set_box(dialog, "resolver", resolver);
    }

private slots:
    void initTestCase() {
        QVERIFY(downloads_.isValid());
        // Each connection is capped, so that a transfer over several connections has them
        // all at work however fast the machine.
        qm::testing::RangeServerOptions capped;
        capped.bytes_per_second = 1024 * 1024;
        files_ = std::make_unique<RangeServer>(content_of_size(1024 * 1024 + 321), capped);
        const std::string answer = resolver_answer(*files_);
        resolver_ = std::make_unique<RawHttpServer>([answer](const qm::testing::RawRequest&) {
            RawAnswer a;
            a.body = answer;
            return RawHttpServer::Answer(a);
        });
        resolver_host_ = QStringLiteral("127.0.0.1:%1").arg(resolver_->port());
        boxes_ = std::make_unique<qm::testing::MessageBoxes>();
    }
    void cleanupTestCase() { boxes_.reset(); }
    void init() { qm::create_globals(); }
    void cleanup() {
        qm::release_globals();
        qunsetenv("QUILLMOOR_CONNECTIONS");
        qunsetenv("QUILLMOOR_RESOLVER");
    }

    // With nothing chosen: the local resolver, one connection, blocks of 20 KB, the default
    // folder.
    void nothing_chosen_is_one_connection_of_20_kb_blocks() {
        QVERIFY(!QFile::exists(
            QDir(qm::testing::config_home()).filePath(QStringLiteral("quillmoor/quillmoor.conf"))));
        const qm::WindowSettings none = qm::load_window_settings();
        QCOMPARE(qm::connections_in_force(none), 1);
        QCOMPARE(qm::resolver_in_force(none), qm::Text("127.0.0.1:18936"));
        QCOMPARE(qm::folder_in_force(), qm::default_download_folder());
        // The resolver from the environment here: nothing listens on the default port.
        qputenv("QUILLMOOR_RESOLVER", resolver_host_.toUtf8());
        const int connections_before = files_->connections();
        const std::size_t requests_before = files_->requests().size();
        qm::MainWindow w;
        QCOMPARE(qm::testing::text_of(w, "编辑框_路径"), qm::default_download_folder());
        QCOMPARE(resolve_and_download(w, QStringLiteral("default")), QStringLiteral("下载完毕"));
        QCOMPARE(files_->connections() - connections_before, 1);
        const auto requests = files_->requests();
        for (std::size_t i = requests_before; i < requests.size(); ++i) {
            QVERIFY(requests[i].last - requests[i].first + 1 <= 20480);
        }
        QCOMPARE(requests[requests_before].last, 20479);
        // A folder the program put into the box is not the user's choice: not kept.
        QCOMPARE(qm::load_download_folder(), QString());
    }

    // Chosen in the dialog: the next resolve asks the chosen resolver, the next download runs
    // over the chosen connections; the choice is in the configuration file.
    void chosen_settings_are_used_by_the_next_commands() {
        qm::MainWindow w;
        choose_in_dialog(w, [this](qm::SettingsDialog& dialog) {
            QCOMPARE(child<QSpinBox>(dialog, "connections")->minimum(), 1);
            QCOMPARE(child<QSpinBox>(dialog, "connections")->maximum(), 64);
            set_dialog(dialog, 4, resolver_host_);
            dialog.accept();
            QVERIFY(!dialog.isVisible());
        });
        const qm::WindowSettings saved = qm::load_window_settings();
        QCOMPARE(saved.connections, 4);
        QCOMPARE(saved.resolver, resolver_host_);
        const int connections_before = files_->connections();
        QCOMPARE(resolve_and_download(w, QStringLiteral("four")), QStringLiteral("下载完毕"));
        QVERIFY2(files_->connections() - connections_before > 1,
                 qPrintable(QString::number(files_->connections() - connections_before)));
        QVERIFY(qm::testing::read_file(qm::testing::folder_in(downloads_, QStringLiteral("four")) +
                                       QStringLiteral("file.bin")) ==
                files_->bytes(0, files_->total()));
    }

    // A new process of the program reads what the last one saved.
    void settings_survive_a_restart() {
        QCOMPARE(qm::testing::restarted_output(),
                 QStringLiteral("4 %1 %2").arg(resolver_host_, qm::default_download_folder()));
    }

    // What the user types into the folder box is there again in the next window and after a
    // restart, while the dialog's settings stay as they were.
    void typed_folder_is_kept() {
        const QString typed = qm::testing::folder_in(downloads_, QStringLiteral("typed folder"));
        {
            qm::MainWindow w;
            auto* box = child<QLineEdit>(w, "编辑框_路径");
            box->selectAll();
            QTest::keyClicks(box, typed);
            QCOMPARE(box->text(), typed);
        }
        qm::MainWindow again;
        QCOMPARE(qm::testing::text_of(again, "编辑框_路径"), typed);
        QCOMPARE(qm::testing::restarted_output(),
                 QStringLiteral("4 %1 %2").arg(resolver_host_, typed));
        // Emptied by the user: the default again.
        auto* box = child<QLineEdit>(again, "编辑框_路径");
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QCOMPARE(qm::folder_in_force(), qm::default_download_folder());
    }

    // Each setting at its smallest and its largest value is kept across a restart; one past
    // them is refused: the next start reads it as not chosen.
    void limits_across_a_restart_data() {
        QTest::addColumn<int>("connections");
        QTest::addColumn<QString>("resolver");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("at_start");
        const QString fallback = qm::default_download_folder();
        const QString longest =
            QStringLiteral("/") + QString(qm::longest_folder_text - 1, QLatin1Char('d'));
        QTest::newRow("smallest") << 1 << QStringLiteral("h:1") << QStringLiteral("/")
                                  << QStringLiteral("1 h:1 /");
        QTest::newRow("largest") << 64 << QStringLiteral("h:65535") << longest
                                 << QStringLiteral("64 h:65535 ") + longest;
        QTest::newRow("one below")
            << 0 << QStringLiteral("h:0") << QString() << QStringLiteral("0  ") + fallback;
        QTest::newRow("one above") << 65 << QStringLiteral("h:65536") << longest + QLatin1Char('d')
                                   << QStringLiteral("0  ") + fallback;
        QTest::newRow("auto") << qm::auto_connections_setting << QStringLiteral("h:1")
                              << QStringLiteral("/") << QStringLiteral("auto h:1 /");
        QTest::newRow("control character")
            << 64 << QStringLiteral("h\n:1") << QStringLiteral("/a\nb/")
            << QStringLiteral("64  ") + fallback;
    }
    void limits_across_a_restart() {
        QFETCH(int, connections);
        QFETCH(QString, resolver);
        QFETCH(QString, folder);
        QFETCH(QString, at_start);
        qm::save_download_folder(QStringLiteral("/before/"));
        qm::save_window_settings({connections, resolver, {}, {}});
        qm::save_download_folder(folder);
        QCOMPARE(qm::testing::restarted_output(), at_start);
    }

    // The environment wins over the saved choice.
    void environment_wins() {
        qm::save_window_settings({4, resolver_host_, {}, {}});
        qputenv("QUILLMOOR_CONNECTIONS", "1");
        const int connections_before = files_->connections();
        qm::MainWindow w;
        QCOMPARE(resolve_and_download(w, QStringLiteral("env")), QStringLiteral("下载完毕"));
        QCOMPARE(files_->connections() - connections_before, 1);

        const QString nobody = QStringLiteral("127.0.0.1:%1").arg(qm::testing::unused_local_port());
        qputenv("QUILLMOOR_RESOLVER", nobody.toUtf8());
        qm::testing::click_resolve(w);
        QVERIFY(qm::testing::results(w).endsWith(
            QStringLiteral("无法连接解析服务 %1。").arg(nobody) +
            QStringLiteral("启动本机的解析服务：systemctl --user start "
                           "quillmoor-share，或 quillmoor-share 文件夹。\n")));
    }

    // A bad address keeps the dialog open with a reason; Cancel keeps the saved choice.
    void bad_address_is_refused() {
        qm::MainWindow w;
        choose_in_dialog(w, [](qm::SettingsDialog& dialog) {
            for (const QString& bad : {QStringLiteral("bad host"), QStringLiteral("h:0"),
                                       QStringLiteral("h:65536"), QStringLiteral("::1")}) {
                set_dialog(dialog, 8, bad);
                dialog.accept();
                QVERIFY2(dialog.isVisible(), qPrintable(bad));
                QVERIFY(child<QLabel>(dialog, "problem")->isVisible());
            }
            dialog.reject();
        });
        QCOMPARE(qm::load_window_settings().connections, 4);
    }

    // A file behind HTTPS whose certificate a private CA signed: refused in words until the CA
    // is named in the dialog (a file that cannot be read is refused there), then downloaded.
    void private_ca_file() {
        const qm::testing::TestCertificates certificates = qm::testing::make_test_certificates();
        qm::testing::TlsFront front(files_->url(), certificates);
        QVERIFY(front.ready());
        const std::filesystem::path ca = certificates.write_ca(downloads_.path().toStdString());
        const std::string answer = resolver_answer_at(front.url(), files_->total());
        RawHttpServer resolver([answer](const qm::testing::RawRequest&) {
            RawAnswer a;
            a.body = answer;
            return RawHttpServer::Answer(a);
        });
        qputenv("QUILLMOOR_RESOLVER", QStringLiteral("127.0.0.1:%1").arg(resolver.port()).toUtf8());
        qm::MainWindow w;
        const QString refused = resolve_and_download(w, QStringLiteral("untrusted"));
        QVERIFY2(refused.startsWith(QStringLiteral("服务器证书未通过验证：")), qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("签发者未知")), qPrintable(refused));

        const QString ca_path = QString::fromStdString(ca.string());
        choose_in_dialog(w, [&ca_path](qm::SettingsDialog& dialog) {
            auto* box = dialog.findChild<QLineEdit*>(QStringLiteral("ca_file"));
            box->setText(ca_path + QStringLiteral(".missing"));
            dialog.accept();
            QVERIFY(dialog.isVisible());
            QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("problem"))->isVisible());
            box->setText(ca_path);
            dialog.accept();
            QVERIFY(!dialog.isVisible());
        });
        QCOMPARE(qm::load_window_settings().ca_file, ca_path);
        QCOMPARE(resolve_and_download(w, QStringLiteral("trusted")), QStringLiteral("下载完毕"));
        QFile file(QDir(downloads_.path()).filePath(QStringLiteral("trusted/file.bin")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().toStdString() == files_->bytes(0, files_->total()));
        QVERIFY(front.handshakes() >= 1);
    }

    // The speed limit chosen in the dialog holds the next download to it (1 MiB at 256 KB/s:
    // never sooner than the limit allows) and is kept across a restart; 0 is no limit.
    void speed_limit() {
        qputenv("QUILLMOOR_RESOLVER", resolver_host_.toUtf8());
        qm::MainWindow w;
        choose_in_dialog(w, [](qm::SettingsDialog& dialog) {
            auto* box = child<QSpinBox>(dialog, "limit_kb");
            QCOMPARE(box->value(), 0);
            QCOMPARE(box->text(), QStringLiteral("不限速"));
            QCOMPARE(box->maximum(), qm::most_limit_kb);
            box->setValue(256);
            dialog.accept();
            QVERIFY(!dialog.isVisible());
        });
        QCOMPARE(qm::load_window_settings().limit_kb, 256);
        QVERIFY2(qm::testing::restarted_output().endsWith(QStringLiteral(" limit 256")),
                 qPrintable(qm::testing::restarted_output()));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(resolve_and_download(w, QStringLiteral("limited")), QStringLiteral("下载完毕"));
        QVERIFY2(timer.elapsed() >= 3600, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(qm::testing::read_file(
                    qm::testing::folder_in(downloads_, QStringLiteral("limited")) +
                    QStringLiteral("file.bin")) == files_->bytes(0, files_->total()));
        choose_in_dialog(w, [](qm::SettingsDialog& dialog) {
            auto* box = child<QSpinBox>(dialog, "limit_kb");
            QCOMPARE(box->value(), 256);
            box->setValue(0);
            dialog.accept();
        });
        QCOMPARE(qm::load_window_settings().limit_kb, 0);
        QVERIFY(!qm::testing::restarted_output().contains(QStringLiteral("limit")));
    }

    // 自动 in the dialog: checked, the count is shown disabled, the choice is kept as auto across
    // a restart and the next download finds its own number (more than one connection); opened
    // again the dialog shows it, and unchecked the count is used again.
    void auto_connections_in_the_dialog() {
        qputenv("QUILLMOOR_RESOLVER", resolver_host_.toUtf8());
        qm::save_window_settings({4, resolver_host_, {}, {}});
        qm::MainWindow w;
        choose_in_dialog(w, [](qm::SettingsDialog& dialog) {
            auto* box = child<QCheckBox>(dialog, "connections_auto");
            auto* count = child<QSpinBox>(dialog, "connections");
            QCOMPARE(box->text(), QStringLiteral("自动"));
            QVERIFY(!box->isChecked());
            QCOMPARE(count->value(), 4);
            QVERIFY(count->isEnabled());
            box->setChecked(true);
            QVERIFY(!count->isEnabled());
            dialog.accept();
            QVERIFY(!dialog.isVisible());
        });
        const qm::WindowSettings saved = qm::load_window_settings();
        QCOMPARE(saved.connections, qm::auto_connections_setting);
        QCOMPARE(qm::connections_in_force(saved), qm::TransferRequest::auto_connections);
        QCOMPARE(QSettings(QSettings::NativeFormat, QSettings::UserScope,
                           QStringLiteral("quillmoor"), QStringLiteral("quillmoor"))
                     .value(QStringLiteral("download/connections"))
                     .toString(),
                 QStringLiteral("auto"));
        QVERIFY2(qm::testing::restarted_output().startsWith(
                     QStringLiteral("auto %1 ").arg(resolver_host_)),
                 qPrintable(qm::testing::restarted_output()));
        const int connections_before = files_->connections();
        QCOMPARE(resolve_and_download(w, QStringLiteral("auto")), QStringLiteral("下载完毕"));
        QVERIFY2(files_->connections() - connections_before > 1,
                 qPrintable(QString::number(files_->connections() - connections_before)));
        QVERIFY(qm::testing::read_file(qm::testing::folder_in(downloads_, QStringLiteral("auto")) +
                                       QStringLiteral("file.bin")) ==
                files_->bytes(0, files_->total()));
        choose_in_dialog(w, [](qm::SettingsDialog& dialog) {
            auto* box = child<QCheckBox>(dialog, "connections_auto");
            auto* count = child<QSpinBox>(dialog, "connections");
            QVERIFY(box->isChecked());
            QVERIFY(!count->isEnabled());
            box->setChecked(false);
            QVERIFY(count->isEnabled());
            count->setValue(8);
            dialog.accept();
        });
        QCOMPARE(qm::load_window_settings().connections, 8);
    }

    // What the settings file holds for the connections, as a new start reads it: a count from 1
    // to 64 or the word auto, anything else not chosen (one connection).
    void kept_connections_data() {
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("at_start");
        QTest::newRow("auto") << QStringLiteral("auto") << QStringLiteral("auto");
        QTest::newRow("Auto") << QStringLiteral("Auto") << QStringLiteral("0");
        QTest::newRow("automatic") << QStringLiteral("automatic") << QStringLiteral("0");
        QTest::newRow("-1") << QStringLiteral("-1") << QStringLiteral("0");
        QTest::newRow("0") << QStringLiteral("0") << QStringLiteral("0");
        QTest::newRow("64") << QStringLiteral("64") << QStringLiteral("64");
        QTest::newRow("empty") << QString() << QStringLiteral("0");
    }
    void kept_connections() {
        QFETCH(QString, kept);
        QFETCH(QString, at_start);
        {
            QSettings file(QSettings::NativeFormat, QSettings::UserScope,
                           QStringLiteral("quillmoor"), QStringLiteral("quillmoor"));
            file.setValue(QStringLiteral("download/connections"), kept);
        }
        QVERIFY2(qm::testing::restarted_output().startsWith(at_start + QLatin1Char(' ')),
                 qPrintable(qm::testing::restarted_output()));
    }
};

int main(int argc, char** argv) {
    return qm::testing::window_test_main(
        argc, argv, [] { return std::make_unique<SettingsTest>(); }, settings_read_at_start);
}

#include "settings_test.moc"
