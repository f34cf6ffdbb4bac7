// The proxy field of the settings dialog: refused in words when it names no proxy, then used by
// the next resolve and download (the proxy's count shows it); a dead proxy, or one of another
// protocol than its scheme, is named in the results box and in the finish box; without the field
// the window connects directly, whatever the environment's proxy variables say.
#include "app/main_window.h"
#include "app/settings_dialog.h"
#include "app/window_settings.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "proxy_server.h"
#include "range_server.h"
#include "raw_http_server.h"
#endif

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace qm = quillmoor;
using qm::testing::child;

namespace {

// Through the right click menu of the download button into the dialog: puts proxy into its
// field and presses OK; true when the dialog accepted it.
bool choose_proxy(qm::MainWindow& w, const QString& proxy, QString* problem = nullptr) {
    bool accepted = false;
    qm::testing::when_shown([&](QWidget* popup) {
        auto* menu = qobject_cast<QMenu*>(popup);
        qm::testing::when_shown([&](QWidget* modal) {
            auto* dialog = qobject_cast<qm::SettingsDialog*>(modal);
            qm::testing::set_box(*dialog, "proxy", proxy);
            dialog->accept();
            accepted = !dialog->isVisible();
            if (problem != nullptr) {
                *problem = child<QLabel>(*dialog, "problem")->text();
            }
            if (dialog->isVisible()) {
                dialog->reject();
            }
        });
        menu->actions()[0]->trigger();
        menu->close();
    });
    auto* button = child<QPushButton>(w, "下载");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            button->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(button, &event);
    return accepted;
}

// The resolver's answer for the file of the range server; no MD5 to check.
std::string resolver_answer(const qm::testing::RangeServer& files) {
    return R"({"name": "file.bin", "size": ")" + std::to_string(files.total()) +
           R"(", "download": ")" + files.url() + R"(", "md5": "", })";
}

} // namespace

class ProxyWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir downloads_;
    std::unique_ptr<qm::testing::RangeServer> files_;
    std::unique_ptr<qm::testing::RawHttpServer> resolver_;
    std::unique_ptr<qm::testing::ProxyServer> proxy_;
    std::unique_ptr<qm::testing::MessageBoxes> boxes_;

    QString resolve_and_download(qm::MainWindow& w, const QString& folder) {
        boxes_->clear();
        qm::testing::click_resolve(w);
        qm::testing::click_download(w, qm::testing::folder_in(downloads_, folder));
        return boxes_->last();
    }

private slots:
    void initTestCase() {
        QVERIFY(downloads_.isValid());
        files_ = std::make_unique<qm::testing::RangeServer>(std::string(300000, 'q'));
        const std::string answer = resolver_answer(*files_);
        resolver_ =
            std::make_unique<qm::testing::RawHttpServer>([answer](const qm::testing::RawRequest&) {
                qm::testing::RawAnswer a;
                a.body = answer;
                return qm::testing::RawHttpServer::Answer(a);
            });
        proxy_ = std::make_unique<qm::testing::ProxyServer>();
        boxes_ = std::make_unique<qm::testing::MessageBoxes>();
        qputenv("QUILLMOOR_RESOLVER",
                QStringLiteral("127.0.0.1:%1").arg(resolver_->port()).toUtf8());
        // The window never reads the proxy variables.
        qputenv("http_proxy", "http://127.0.0.1:1");
        qputenv("all_proxy", "http://127.0.0.1:1");
    }
    void cleanupTestCase() { boxes_.reset(); }
    void init() { qm::create_globals(); }
    void cleanup() { qm::release_globals(); }

    void direct_without_the_field() {
        qm::MainWindow w;
        QCOMPARE(resolve_and_download(w, QStringLiteral("direct")), QStringLiteral("下载完毕"));
        QCOMPARE(proxy_->forwarded(), 0);
    }

    void what_is_no_proxy_address_is_refused() {
        qm::MainWindow w;
        for (const QString& bad :
             {QStringLiteral("ftp://127.0.0.1:21"), QStringLiteral("http://"),
              QStringLiteral("http://127.0.0.1:3128/path"), QStringLiteral("127.0.0.1:3128/path"),
              QStringLiteral(":3128")}) {
            QString problem;
            QVERIFY2(!choose_proxy(w, bad, &problem), qPrintable(bad));
            QVERIFY2(problem.startsWith(QStringLiteral("代理地址应为")), qPrintable(problem));
        }
        QCOMPARE(qm::load_window_settings().proxy, QString());
    }

    // Named with its scheme or, as with curl, without one (an HTTP proxy).
    void the_field_carries_the_next_resolve_and_download() {
        qm::MainWindow w;
        const QString at = QStringLiteral("127.0.0.1:%1").arg(proxy_->port());
        for (const QString& named : {QString::fromStdString(proxy_->url()), at}) {
            const std::size_t before = proxy_->targets().size();
            const QString folder = QStringLiteral("proxied-%1").arg(named.size());
            QVERIFY2(choose_proxy(w, named), qPrintable(named));
            QCOMPARE(qm::load_window_settings().proxy, named);
            QCOMPARE(resolve_and_download(w, folder), QStringLiteral("下载完毕"));
            QVERIFY(qm::testing::read_file(qm::testing::folder_in(downloads_, folder) +
                                           QStringLiteral("file.bin")) == std::string(300000, 'q'));
            const std::vector<std::string> targets = proxy_->targets();
            QVERIFY2(targets.size() >= before + 2, qPrintable(QString::number(targets.size())));
            QVERIFY(targets[before].find("/baidu/?url=") != std::string::npos);
            QCOMPARE(targets.back(), files_->url());
        }
        QVERIFY(choose_proxy(w, QString()));
    }

    void a_dead_proxy_is_named() {
        qm::MainWindow w;
        // A good resolve first, so that the download has an address to fail on.
        QVERIFY(choose_proxy(w, QString::fromStdString(proxy_->url())));
        qm::testing::click_resolve(w);
        const int port = qm::testing::unused_local_port();
        const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(port);
        QVERIFY(choose_proxy(w, QStringLiteral("http://me:secret@127.0.0.1:%1").arg(port)));
        // The settings file holds the password now: its owner's alone.
        const QFile::Permissions kept = QFile::permissions(
            QDir(qm::testing::config_home()).filePath(QStringLiteral("quillmoor/quillmoor.conf")));
        QCOMPARE(kept & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        boxes_->clear();
        qm::testing::click_download(w, qm::testing::folder_in(downloads_, QStringLiteral("dead")));
        QCOMPARE(boxes_->last(), QStringLiteral("无法连接代理服务器 %1。").arg(dead));
        qm::testing::click_resolve(w);
        const QString results = qm::testing::results(w);
        QVERIFY2(results.contains(QStringLiteral("解析失败：无法连接代理服务器 %1。").arg(dead)),
                 qPrintable(results.right(200)));
        QVERIFY(!results.contains(QStringLiteral("secret")));
        // Emptied, the field is a direct connection again.
        QVERIFY(choose_proxy(w, QString()));
        QCOMPARE(qm::load_window_settings().proxy, QString());
        const int before = proxy_->forwarded();
        QCOMPARE(resolve_and_download(w, QStringLiteral("again")), QStringLiteral("下载完毕"));
        QCOMPARE(proxy_->forwarded(), before);
    }

    // An HTTP proxy named socks5:// or https:// answers the greeting in HTTP: the resolve's line
    // and the download's box name it.
    void a_proxy_of_another_protocol_is_named() {
        qm::MainWindow w;
        const QString at = QStringLiteral("127.0.0.1:%1").arg(proxy_->port());
        for (const QString& scheme : {QStringLiteral("socks5"), QStringLiteral("https")}) {
            const QString named = QStringLiteral("代理服务器 %1://%2 的回答不是其协议的回答（请检查"
                                                 "代理地址的协议：HTTP 代理写作 http://）。")
                                      .arg(scheme, at);
            // A good resolve first, so that the download has an address to fail on.
            QVERIFY(choose_proxy(w, QString::fromStdString(proxy_->url())));
            qm::testing::click_resolve(w);
            QVERIFY(choose_proxy(w, QStringLiteral("%1://me:secret@%2").arg(scheme, at)));
            boxes_->clear();
            qm::testing::click_download(w, qm::testing::folder_in(downloads_, scheme));
            QCOMPARE(boxes_->last(), named);
            qm::testing::click_resolve(w);
            const QString results = qm::testing::results(w);
            QVERIFY2(results.endsWith(QStringLiteral("\n解析失败：") + named + QLatin1Char('\n')),
                     qPrintable(results.right(200)));
            QVERIFY(!results.contains(QStringLiteral("secret")));
        }
        QVERIFY(choose_proxy(w, QString()));
    }
};

int main(int argc, char** argv) {
    return qm::testing::window_test_main(
        argc, argv, [] { return std::make_unique<ProxyWindowTest>(); },
        [] { return qm::load_window_settings().proxy; });
}

#include "proxy_window_test.moc"
