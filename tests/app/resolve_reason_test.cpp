// A resolve that gives no download address says why, in one more line after the four result
// lines: against real servers on 127.0.0.1 that answer each way a resolver can fail.
#include "app/main_window.h"
#include "app/resolve_reason.h"
#include "window_test_base.h"
// moc cannot read the C++20 standard headers these pull in.
#ifndef Q_MOC_RUN
#include "app/globals.h"
#include "raw_http_server.h"
#endif

#include <QTest>

namespace qm = quillmoor;
using qm::testing::RawAnswer;
using qm::testing::RawHttpServer;

namespace {

const QString start_hint = QStringLiteral(
    "启动本机的解析服务：systemctl --user start quillmoor-share，或 quillmoor-share 文件夹。");

const QString four_empty_lines =
    QStringLiteral("\n文件名称：\n\n文件尺寸：\n\n文件 MD5：\n\n文件地址：\n");

enum class Resolver {
    nobody,
    bad_address,
    error,
    control_reason,
    no_address,
    too_large,
    silent,
    found,
    needs_pass_code,
    wrong_pass_code,
    too_many_tries,
    unknown_link,
    spoiled_message
};

RawHttpServer::Handler handler_for(Resolver kind) {
    return [kind](const qm::testing::RawRequest&) -> RawHttpServer::Answer {
        RawAnswer answer;
        switch (kind) {
        case Resolver::error:
            answer.status = 500;
            answer.reason = "Internal Server Error";
            answer.body = "<h1>oops</h1>";
            break;
        case Resolver::control_reason:
            // A hostile reason phrase: a terminal escape and far too many words.
            answer.status = 502;
            answer.reason = "Bad\x1b[31m" + std::string(300, 'x');
            break;
        case Resolver::no_address:
            answer.body = R"({"error": "no such share", })";
            break;
        case Resolver::too_large:
            answer.body =
                R"({"name": "a.txt", "download": "http://h/a", )" + std::string(1024 * 1024, ' ');
            break;
        case Resolver::silent:
            answer.delay_ms = 5000;
            break;
        case Resolver::found:
            answer.body =
                R"({"name": "a.txt", "size": "3", "download": "http://127.0.0.1:9/a", "md5": "m", })";
            break;
        // The share service's refusals, and one spoiled by what follows it.
        case Resolver::needs_pass_code:
            answer = {403, "Forbidden", {}, R"({"error": "this link needs its pass code"})", 0};
            break;
        case Resolver::wrong_pass_code:
            answer = {403, "Forbidden", {}, R"({"error": "wrong pass code"})", 0};
            break;
        case Resolver::too_many_tries:
            answer = {429,
                      "Too Many Requests",
                      {},
                      R"({"error": "too many wrong pass codes; try again later"})",
                      0};
            break;
        case Resolver::unknown_link:
            answer = {404, "Not Found", {}, R"({"error": "unknown share link"})", 0};
            break;
        case Resolver::spoiled_message:
            answer = {403, "Forbidden", {}, R"({"error": "wrong pass code"}<script>)", 0};
            break;
        case Resolver::nobody:
        case Resolver::bad_address:
            break;
        }
        return answer;
    };
}

} // namespace

class ResolveReasonTest : public QObject {
    Q_OBJECT

private slots:
    void init() { qm::create_globals(); }
    void cleanup() { qm::release_globals(); }

    void failed_resolve_says_why_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line"); // %1 stands for the resolver's HOST:PORT
        QTest::newRow("nothing listens")
            << int(Resolver::nobody)
            << QStringLiteral("解析失败：无法连接解析服务 %1。") + start_hint;
        QTest::newRow("not a resolver address")
            << int(Resolver::bad_address)
            << QStringLiteral("解析失败：解析服务地址“%1”不可用：应为 主机 或 主机:端口。");
        QTest::newRow("500 answer")
            << int(Resolver::error)
            << QStringLiteral("解析失败：解析服务 %1 回答了错误：500 Internal Server Error。");
        QTest::newRow("hostile reason phrase")
            << int(Resolver::control_reason)
            << QStringLiteral("解析失败：解析服务 %1 回答了错误：502 Bad\\x1b[31m") +
                   QString(100 - 15, QLatin1Char('x')) + QStringLiteral("…。");
        QTest::newRow("no download address")
            << int(Resolver::no_address)
            << QStringLiteral(
                   "解析失败：解析服务 %1 的回答里没有下载地址（它不认识这个分享链接）。");
        QTest::newRow("over 1 MiB")
            << int(Resolver::too_large)
            << QStringLiteral("解析失败：解析服务 %1 的回答超过 1 MiB，不是解析结果。");
        QTest::newRow("slower than the deadline")
            << int(Resolver::silent)
            << QStringLiteral(
                   "解析失败：解析服务 %1 回答得太慢：0.3 秒内没有答完，或中途停顿太久。");
    }
    void refused_resolve_says_what_to_do_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line"); // %1 stands for the resolver's HOST:PORT
        QTest::newRow("no pass code")
            << int(Resolver::needs_pass_code)
            << QStringLiteral(
                   "解析失败：此链接需要提取码（在链接后加 ?pwd=提取码，或粘贴整段分享文字）。");
        QTest::newRow("wrong pass code")
            << int(Resolver::wrong_pass_code)
            << QStringLiteral(
                   "解析失败：提取码不正确（请核对分享文字里的提取码，或粘贴整段分享文字）。");
        QTest::newRow("too many tries")
            << int(Resolver::too_many_tries)
            << QStringLiteral(
                   "解析失败：提取码错误次数太多，解析服务 %1 暂不受理此链接，请稍后再试。");
        QTest::newRow("unknown link")
            << int(Resolver::unknown_link)
            << QStringLiteral("解析失败：解析服务 %1 不认识这个分享链接（请检查链接是否完整、"
                              "分享是否已取消）。");
        QTest::newRow("not exactly a known message")
            << int(Resolver::spoiled_message)
            << QStringLiteral("解析失败：解析服务 %1 回答了错误：403 Forbidden。");
    }
    void refused_resolve_says_what_to_do() { failed_resolve_says_why(); }

    void failed_resolve_says_why() {
        QFETCH(int, kind);
        QFETCH(QString, line);
        std::unique_ptr<RawHttpServer> server;
        int port = 0;
        if (Resolver(kind) == Resolver::nobody) {
            port = qm::testing::unused_local_port();
        } else {
            server = std::make_unique<RawHttpServer>(handler_for(Resolver(kind)));
            port = server->port();
        }
        const QString host = Resolver(kind) == Resolver::bad_address
                                 ? QStringLiteral("bad host\x1b[2J:1")
                                 : QStringLiteral("127.0.0.1:%1").arg(port);
        qputenv("QUILLMOOR_RESOLVER", host.toUtf8());

        qm::MainWindow w;
        if (Resolver(kind) == Resolver::silent) {
            w.set_resolve_deadline(300); // the others keep the whole deadline, on a busy machine
        }
        qm::testing::click_resolve(w, QStringLiteral("https://pan.baidu.com/s/K0XWRBMe"));
        // The four lines stay as they are; the reason follows them.
        const QString shown = QString(host).replace(QChar(0x1b), QStringLiteral("\\x1b"));
        const QString expected = four_empty_lines + QLatin1Char('\n') +
                                 (line.contains(QStringLiteral("%1")) ? line.arg(shown) : line) +
                                 QLatin1Char('\n');
        QCOMPARE(qm::testing::results(w), expected);
        QVERIFY(qm::download_url.empty());
    }

    // An unreachable resolver on this computer gets the hint to start the local service, in
    // every form that names this computer; another host does not.
    void start_hint_for_this_computer_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("hint");
        QTest::newRow("127.0.0.1 with port") << QStringLiteral("127.0.0.1:18936") << true;
        QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << true;
        QTest::newRow("end of 127/8") << QStringLiteral("127.255.255.254:1") << true;
        QTest::newRow("localhost with port") << QStringLiteral("localhost:18936") << true;
        QTest::newRow("LOCALHOST") << QStringLiteral("LOCALHOST") << true;
        QTest::newRow("[::1] with port") << QStringLiteral("[::1]:18936") << true;
        QTest::newRow("[::1]") << QStringLiteral("[::1]") << true;
        QTest::newRow("LAN address") << QStringLiteral("192.168.1.2:18936") << false;
        QTest::newRow("128.0.0.1") << QStringLiteral("128.0.0.1") << false;
        QTest::newRow("name beginning 127.") << QStringLiteral("127.example.com:18936") << false;
        QTest::newRow("127 with a fifth part") << QStringLiteral("127.0.0.1.5") << false;
        QTest::newRow("name beginning localhost")
            << QStringLiteral("localhost.example.com") << false;
        QTest::newRow("[::2]") << QStringLiteral("[::2]:18936") << false;
        QTest::newRow("resolver.example") << QStringLiteral("resolver.example") << false;
    }
    void start_hint_for_this_computer() {
        QFETCH(QString, host);
        QFETCH(bool, hint);
        qm::ShareFacts unreachable;
        unreachable.failure = qm::ResolveFailure::unreachable;
        const QString line = qm::resolve_reason_line(unreachable, host);
        const QString reason = QStringLiteral("\n解析失败：无法连接解析服务 %1。").arg(host);
        QCOMPARE(line, reason + (hint ? start_hint : QString()) + QLatin1Char('\n'));
    }

    // A resolve that found an address shows the four lines and nothing more.
    void found_address_adds_no_line() {
        RawHttpServer server(handler_for(Resolver::found));
        qputenv("QUILLMOOR_RESOLVER", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        qm::MainWindow w;
        qm::testing::click_resolve(w);
        QCOMPARE(qm::testing::results(w),
                 QStringLiteral("\n文件名称：a.txt\n\n文件尺寸：3\n\n文件 MD5：m\n\n文件地址："
                                "http://127.0.0.1:9/a\n"));
    }
};

QUILLMOOR_WINDOW_TEST_MAIN(ResolveReasonTest)

#include "resolve_reason_test.moc"
