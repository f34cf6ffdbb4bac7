// The window's two commands against a real resolver service: resolve a share link, then
// download the shared file; closing the window stops a transfer without losing a block.
#include "app/main_window.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "net/wait_hook.h"
#include "raw_http_server.h"
#include "share/share_catalog.h"
#include "share/share_server.h"

#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace qm = quillmoor;
using qm::testing::child;
using qm::testing::read_file;

namespace {

QByteArray random_bytes(int n) {
    QByteArray bytes(n, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char& b : bytes) {
        b = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

} // namespace

class CommandsTest : public QObject {
    Q_OBJECT

    QTemporaryDir temp_;
    QString shared_;
    std::unique_ptr<qm::share::ShareServer> server_;
    int port_ = 0;
    qm::testing::MessageBoxes boxes_;

    // The share link of a shared file with its pass code, by its name.
    QString link_of(const QString& name) {
        return QString::fromStdString(
            server_->catalog().link_of(name.toStdString()).value_or(std::string()));
    }
    qm::share::ShareEntry entry_of(const QString& name) {
        for (const auto& [code, entry] : server_->catalog().entries()) {
            if (QString::fromStdString(entry.name) == name) {
                return entry;
            }
        }
        return {};
    }
    // The download address a resolve hands out for it.
    QString address_of(const QString& name) {
        return QString::fromStdString(server_->address_of(name.toStdString()));
    }
    void put(const QString& name, const QByteArray& content) {
        QFile file(QDir(shared_).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    void resolve(qm::MainWindow& w, const QString& name) {
        qm::testing::click_resolve(w, link_of(name));
    }
    void click_download(qm::MainWindow& w) { qm::testing::click(w, "下载"); }
    QString download_folder(const char* sub) {
        return QDir(temp_.path()).filePath(QString::fromUtf8(sub)) + QLatin1Char('/');
    }

private slots:
    void initTestCase() {
        QVERIFY(temp_.isValid());
        shared_ = QDir(temp_.path()).filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared_));
        put(QStringLiteral("快速入门.txt"), QStringLiteral("欢迎使用 Quillmoor！\n").toUtf8());
        put(QStringLiteral("Tarrowin's notes.txt"), QByteArray("Notes about the demo share.\n"));
        // 15 whole blocks of 20 KB and a part block.
        put(QStringLiteral("demo.bin"), random_bytes(15 * 20480 + 1234));
        put(QStringLiteral("big.bin"), random_bytes(3 * 1024 * 1024));
        server_ = std::make_unique<qm::share::ShareServer>(
            qm::share::ShareCatalog::scan(shared_.toStdString()));
        port_ = server_->start("127.0.0.1", 0);
        QVERIFY(port_ > 0);
        qputenv("QUILLMOOR_RESOLVER", QByteArray("127.0.0.1:") + QByteArray::number(port_));
    }
    void cleanupTestCase() { server_->stop(); }
    void init() {
        boxes_.clear();
        qm::create_globals();
    }
    void cleanup() { qm::release_globals(); }

    // While a command waits for the network, the window goes on handling its own events.
    void waiting_keeps_the_window_painting() {
        {
            qm::MainWindow w;
            QTest::qWait(20);
            bool ran = false;
            QTimer::singleShot(0, &w, [&] { ran = true; });
            qm::call_wait_hook();
            QVERIFY(ran);
        }
        // The window takes its hook away with it.
        QVERIFY(!qm::set_wait_hook({}));
    }

    void resolve_shows_the_facts_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("chinese name") << QStringLiteral("快速入门.txt");
        QTest::newRow("apostrophe and space") << QStringLiteral("Tarrowin's notes.txt");
        QTest::newRow("binary file") << QStringLiteral("demo.bin");
    }
    void resolve_shows_the_facts() {
        QFETCH(QString, name);
        const qm::share::ShareEntry& entry = entry_of(name);
        const QString block =
            QStringLiteral("\n文件名称：%1\n\n文件尺寸：%2\n\n文件 MD5：%3\n\n文件地址：%4\n")
                .arg(name)
                .arg(entry.size)
                .arg(QString::fromStdString(entry.md5))
                .arg(address_of(name));
        qm::MainWindow w;
        auto* results = child<QPlainTextEdit>(w, "编辑框_解析");
        resolve(w, name);
        QCOMPARE(results->toPlainText(), block);
        QCOMPARE(child<QLineEdit>(w, "编辑框_名称")->text(), name);
        QCOMPARE(results->textCursor().position(), results->toPlainText().size());
        // A second click appends a second block; the first one stays.
        resolve(w, name);
        QCOMPARE(results->toPlainText(), block + block);
        QCOMPARE(child<QLineEdit>(w, "编辑框_名称")->text(), name);
        QVERIFY(!qm::download_url.empty());
    }

    void unknown_link_empties_the_facts() {
        qm::MainWindow w;
        resolve(w, QStringLiteral("demo.bin"));
        QVERIFY(!qm::download_url.empty());
        qm::testing::click_resolve(w, QStringLiteral("http://pan.baidu.com/s/00000000"));
        QVERIFY(qm::testing::results(w).endsWith(
            QStringLiteral("\n文件名称：\n\n文件尺寸：\n\n文件 MD5：\n\n文件地址：\n"
                           "\n解析失败：解析服务 127.0.0.1:%1 不认识这个分享链接（请检查链接是否"
                           "完整、分享是否已取消）。\n")
                .arg(port_)));
        QVERIFY(child<QLineEdit>(w, "编辑框_名称")->text().isEmpty());
        QVERIFY(qm::download_url.empty());
        // Without an address the download command only warns.
        click_download(w);
        QCOMPARE(boxes_.size(), 1u);
        QCOMPARE(boxes_[0].title, QStringLiteral("友情提醒："));
    }

    void download_before_resolve_warns() {
        qm::MainWindow w;
        const QString folder = download_folder("never-resolved");
        qm::testing::set_box(w, "编辑框_路径", folder);
        click_download(w);
        QVERIFY(QDir(folder).exists()); // made before the warning
        QCOMPARE(boxes_.size(), 1u);
        QCOMPARE(boxes_[0].text, QStringLiteral("下载地址不正确，请检查地址是否已经解析！"));
        QCOMPARE(boxes_[0].title, QStringLiteral("友情提醒："));
        QCOMPARE(child<QProgressBar>(w, "进度条1")->value(), 0);
        QVERIFY(child<QLabel>(w, "透明标签1")->text().isEmpty());
    }

    void download_fetches_the_whole_file() {
        const QString name = QStringLiteral("demo.bin");
        const std::string original = read_file(QDir(shared_).filePath(name));
        const QString folder = download_folder("下载");
        const QString path = folder + name;
        qm::MainWindow w;
        resolve(w, name);
        qm::testing::set_box(w, "编辑框_路径", folder);

        click_download(w);
        QCOMPARE(boxes_.size(), 1u);
        QCOMPARE(boxes_[0].text, QStringLiteral("下载完毕"));
        QCOMPARE(boxes_[0].title, QStringLiteral("信息："));
        QVERIFY(read_file(path) == original);
        QCOMPARE(child<QProgressBar>(w, "进度条1")->value(), 100);
        const QStringList lines = child<QLabel>(w, "透明标签1")->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        // The path line shows whole, or without its middle when it is too long for the label.
        const QStringList ends = lines[0].split(QStringLiteral("…"));
        QVERIFY(ends.size() <= 2);
        QVERIFY2(path.startsWith(ends.first()) && path.endsWith(ends.last()), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("文件尺寸：%1Bit").arg(original.size()));
        QCOMPARE(lines[2], QStringLiteral("下载进度：100%"));
        QVERIFY(lines[3].startsWith(QStringLiteral("下载速度：")));
        QVERIFY(lines[3].endsWith(QStringLiteral(" KB/S")));

        // The file is already whole: the server answers 416 and the file stays as it is.
        boxes_.clear();
        click_download(w);
        QCOMPARE(boxes_.size(), 1u);
        QCOMPARE(boxes_[0].text, QStringLiteral("下载完毕"));
        QVERIFY(read_file(path) == original);
    }

    // QUILLMOOR_CONNECTIONS above 1: the same click, the same boxes and label, over several
    // connections; the resolver's MD5 is checked as the file grows.
    void download_over_several_connections_when_the_setting_asks() {
        const QString name = QStringLiteral("big.bin");
        const std::string original = read_file(QDir(shared_).filePath(name));
        const QString folder = download_folder("多连接");
        qm::MainWindow w;
        resolve(w, name);
        qm::testing::set_box(w, "编辑框_路径", folder);
        qputenv("QUILLMOOR_CONNECTIONS", "4");
        click_download(w);
        qunsetenv("QUILLMOOR_CONNECTIONS");
        QCOMPARE(boxes_.size(), 1u);
        QCOMPARE(boxes_[0].text, QStringLiteral("下载完毕"));
        QVERIFY(read_file(folder + name) == original);
        QCOMPARE(child<QProgressBar>(w, "进度条1")->value(), 100);
        const QStringList lines = child<QLabel>(w, "透明标签1")->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[1], QStringLiteral("文件尺寸：%1Bit").arg(original.size()));
        QCOMPARE(lines[2], QStringLiteral("下载进度：100%"));
    }

    // Closing the window during a transfer over several connections stops it after the block
    // it showed: no box, and the file is an exact prefix that the next click completes.
    void closing_stops_a_transfer_over_several_connections() {
        const QString name = QStringLiteral("big.bin");
        const std::string original = read_file(QDir(shared_).filePath(name));
        const QString folder = download_folder("多连接关闭");
        qputenv("QUILLMOOR_CONNECTIONS", "4");
        {
            qm::MainWindow w;
            w.show();
            resolve(w, name);
            qm::testing::set_box(w, "编辑框_路径", folder);
            connect(child<QProgressBar>(w, "进度条1"), &QProgressBar::valueChanged, &w,
                    [&w](int value) {
                        if (value >= 10 && !w.closing()) {
                            w.close();
                        }
                    });
            click_download(w);
            QVERIFY(w.closing());
            QVERIFY(boxes_.empty());
        }
        const std::string part = read_file(folder + name);
        QVERIFY(part.size() > 0);
        QVERIFY(part.size() < original.size());
        QVERIFY(original.compare(0, part.size(), part) == 0);

        qm::MainWindow again;
        resolve(again, name);
        qm::testing::set_box(again, "编辑框_路径", folder);
        click_download(again);
        qunsetenv("QUILLMOOR_CONNECTIONS");
        QCOMPARE(boxes_.size(), 1u);
        QCOMPARE(boxes_[0].text, QStringLiteral("下载完毕"));
        QVERIFY(read_file(folder + name) == original);
    }

    // A resolver whose MD5 is not the file's: after "下载完毕" a warning names both values; the
    // file is kept.
    void md5_mismatch_warns_after_the_finish_box() {
        const QString name = QStringLiteral("demo.bin");
        const std::string original = read_file(QDir(shared_).filePath(name));
        const std::string address = address_of(name).toStdString();
        const std::string wrong = "0123456789ABCDEF0123456789abcdef";
        qm::testing::RawHttpServer resolver([&](const qm::testing::RawRequest&) {
            return qm::testing::RawAnswer{200,
                                          "OK",
                                          {},
                                          "{\"name\": \"demo.bin\", \"size\": \"308434\", "
                                          "\"download\": \"" +
                                              address + "\", \"md5\": \"" + wrong +
                                              "\", \"ok\": 1}",
                                          0};
        });
        const QByteArray own_resolver = qgetenv("QUILLMOOR_RESOLVER");
        qputenv("QUILLMOOR_RESOLVER",
                QByteArray("127.0.0.1:") + QByteArray::number(resolver.port()));
        const QString folder = download_folder("mismatch");
        qm::MainWindow w;
        resolve(w, name);
        qputenv("QUILLMOOR_RESOLVER", own_resolver);
        qm::testing::set_box(w, "编辑框_路径", folder);

        click_download(w);
        QCOMPARE(boxes_.size(), 2u);
        QCOMPARE(boxes_[0].text, QStringLiteral("下载完毕"));
        QCOMPARE(boxes_[0].title, QStringLiteral("信息："));
        QCOMPARE(boxes_[1].title, QStringLiteral("友情提醒："));
        QCOMPARE(boxes_[1].text,
                 QStringLiteral(
                     "文件 MD5 与解析结果不一致，文件可能已损坏！\n解析结果：%1，本地文件：%2")
                     .arg(QString::fromStdString(wrong))
                     .arg(QString::fromStdString(entry_of(name).md5)));
        QVERIFY(read_file(folder + name) == original);
    }

    // Names with characters outside code page 936 reach the file system as typed: an existing
    // folder "Ärger" is used, and names that differ only in such characters are different files.
    void names_outside_code_page_936_stay_apart() {
        const QString name = QStringLiteral("demo.bin");
        const std::string original = read_file(QDir(shared_).filePath(name));
        const QString folder = QDir(temp_.path()).filePath(QStringLiteral("Ärger")) + u'/';
        QVERIFY(QDir().mkpath(folder));
        const QStringList names = {QStringLiteral("\U0001F600 demo.bin"),
                                   QStringLiteral("\U0001F601 demo.bin"),
                                   QStringLiteral("한국 demo.bin"), QStringLiteral("€ demo.bin")};
        qm::MainWindow w;
        resolve(w, name);
        qm::testing::set_box(w, "编辑框_路径", folder);
        for (const QString& file : names) {
            boxes_.clear();
            qm::testing::set_box(w, "编辑框_名称", file);
            click_download(w);
            QCOMPARE(boxes_.size(), 1u);
            QCOMPARE(boxes_[0].text, QStringLiteral("下载完毕"));
            QVERIFY2(read_file(folder + file) == original, qPrintable(file));
            // The status label shows the path as typed.
            QVERIFY(child<QLabel>(w, "透明标签1")->text().contains(file));
        }
        QStringList on_disk = QDir(folder).entryList(QDir::Files);
        QStringList expected = names;
        on_disk.sort();
        expected.sort();
        QCOMPARE(on_disk, expected);
    }

    void closing_stops_the_transfer_and_keeps_its_blocks() {
        const QString name = QStringLiteral("big.bin");
        const std::string original = read_file(QDir(shared_).filePath(name));
        const QString folder = download_folder("closed");
        const QString path = folder + name;
        {
            qm::MainWindow w;
            w.show();
            resolve(w, name);
            qm::testing::set_box(w, "编辑框_路径", folder);
            auto* bar = child<QProgressBar>(w, "进度条1");
            // The user closes the window a little way into the transfer.
            connect(bar, &QProgressBar::valueChanged, &w, [&w](int value) {
                if (value >= 10 && !w.closing()) {
                    w.close();
                }
            });
            click_download(w);
            QVERIFY(w.closing());
            QVERIFY(!w.isVisible());
            QVERIFY(!qm::downloader->downloading());
            QVERIFY(boxes_.empty());
        }
        const std::string part = read_file(path);
        QVERIFY(part.size() > 0);
        QVERIFY(part.size() < original.size());
        QVERIFY(original.compare(0, part.size(), part) == 0);

        // A later start of the program (new globals, as after a restart: resolve, then download)
        // resumes after the blocks already in the file.
        qm::release_globals();
        qm::create_globals();
        qm::MainWindow again;
        resolve(again, name);
        qm::testing::set_box(again, "编辑框_路径", folder);
        click_download(again);
        QCOMPARE(boxes_.size(), 1u);
        QCOMPARE(boxes_[0].text, QStringLiteral("下载完毕"));
        QVERIFY(read_file(path) == original);
    }
};

QUILLMOOR_WINDOW_TEST_MAIN(CommandsTest)

#include "commands_test.moc"
