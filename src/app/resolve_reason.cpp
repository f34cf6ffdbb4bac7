#include "app/resolve_reason.h"

#include "app/qtext.h"
#include "app/window_settings.h"
#include "download/block_checks.h"

#include <QStringList>

#include <algorithm>

namespace quillmoor {

namespace {

// A reason phrase is a few words; a longer one is cut.
constexpr qsizetype longest_reason = 100;
constexpr qsizetype longest_host = 100;

// The host without its port and brackets.
QString host_name(const QString& host) {
    if (host.startsWith(QLatin1Char('['))) {
        return host.mid(1, host.indexOf(QLatin1Char(']')) - 1);
    }
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? host : host.left(colon);
}

// An IPv4 address of the loopback network 127.0.0.0/8 in dotted form; not a name such as
// "127.example.com".
bool is_loopback_ipv4(const QString& name) {
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[0] != QStringLiteral("127")) {
        return false;
    }
    return std::all_of(parts.begin(), parts.end(), [](const QString& part) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        return ok && part.size() <= 3 && !part.startsWith(QLatin1Char('+')) && value >= 0 &&
               value <= 255;
    });
}

bool is_this_computer(const QString& host) {
    const QString name = host_name(host).toLower();
    return name == QStringLiteral("localhost") || name == QStringLiteral("::1") ||
           is_loopback_ipv4(name);
}

QString seconds(long ms) {
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0);
}

} // namespace

QString one_line(const QString& text, qsizetype limit) {
    QString line;
    line.reserve(std::min(text.size(), limit + 1));
    for (const QChar c : text) {
        if (line.size() >= limit) {
            line += QChar(0x2026);
            break;
        }
        const bool control = c.category() == QChar::Other_Control ||
                             c.category() == QChar::Other_Format || c == QChar::LineSeparator ||
                             c == QChar::ParagraphSeparator;
        line += control ? QLatin1Char('?') : c;
    }
    return line;
}

QString resolve_reason_line(const ShareFacts& facts, const QString& host) {
    const QString where = one_line(host, longest_host);
    QString reason;
    // A resolve that failed at the proxy says so, whatever the request's failure was.
    if (const Text proxy = proxy_message(facts.proxy_failure); !proxy.empty()) {
        return QStringLiteral("\n解析失败：") + to_qstring(proxy) + QStringLiteral("\n");
    }
    switch (facts.failure) {
    case ResolveFailure::none:
    case ResolveFailure::stopped:
        return {};
    case ResolveFailure::unreachable:
        reason = QStringLiteral("无法连接解析服务 %1。").arg(where);
        if (is_this_computer(host)) {
            reason += QStringLiteral("启动本机的解析服务：systemctl --user start "
                                     "quillmoor-share，或 quillmoor-share 文件夹。");
        }
        break;
    case ResolveFailure::error: {
        const Text phrase = shown_reason_phrase(facts.resolver_status, facts.resolver_reason);
        reason = QStringLiteral("解析服务 %1 回答了错误：%2")
                     .arg(where, one_line(to_qstring(phrase), longest_reason));
        if (facts.resolver_status == 404) {
            reason += QStringLiteral("（它不认识这个分享链接）");
        }
        reason += QStringLiteral("。");
        break;
    }
    case ResolveFailure::too_slow:
        reason = QStringLiteral("解析服务 %1 回答得太慢：%2 秒内没有答完，或中途停顿太久。")
                     .arg(where, seconds(facts.deadline_ms));
        break;
    case ResolveFailure::too_large:
        reason = QStringLiteral("解析服务 %1 的回答超过 %2 MiB，不是解析结果。")
                     .arg(where)
                     .arg(resolve_answer_limit / (1024 * 1024));
        break;
    case ResolveFailure::no_address:
        reason =
            QStringLiteral("解析服务 %1 的回答里没有下载地址（它不认识这个分享链接）。").arg(where);
        break;
    case ResolveFailure::failed:
        // A resolver address that cannot be used (from QUILLMOOR_RESOLVER) fails the same way.
        reason =
            is_resolver_address(host)
                ? QStringLiteral("解析服务 %1 的回答无法读取。").arg(where)
                : QStringLiteral("解析服务地址“%1”不可用：应为 主机 或 主机:端口。").arg(where);
        break;
    }
    return QStringLiteral("\n解析失败：") + reason + QStringLiteral("\n");
}

} // namespace quillmoor
