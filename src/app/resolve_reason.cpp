/*
 * Builds the line that tells why a resolve gave no download address. The proxy's failure is
 * checked first and wins over everything else; otherwise resolve_cause sorts the facts into one
 * case, and each case picks its own sentence. Every text that comes from outside (the host, the
 * resolver's reason phrase, the proxy message) goes through one_line before it is put into a
 * sentence, so it is cut to its own limit and escaped. All failure lines are wrapped the same way,
 * with a leading "\n解析失败：" and a trailing line break.
 */
#include "app/resolve_reason.h"

#include "app/qtext.h"
#include "app/window_settings.h"
#include "download/common/block_checks.h"
#include "resolve/local_resolver.h"
#include "resolve/resolve_cause.h"
#include "text/shown_text.h"

#include <algorithm>

namespace quillmoor {

namespace {

// A reason phrase is a few words; a longer one is cut.
constexpr qsizetype longest_reason = 100;
constexpr qsizetype longest_host = 100;
// The proxy's sentence, its address included.
constexpr qsizetype longest_proxy_words = 400;

// Whole seconds are shown without a fraction: 30000 ms gives "30", and 1500 ms gives "1.5".
QString seconds(long ms) {
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0);
}

} // namespace

// The limit counts UTF-16 units, not characters. The text is cut first and then escaped, so
// escapes can make the line longer than limit. The "…" is added after shown_text and is not
// escaped itself. For example, "abcdef" with a limit of 3 gives "abc…". With a limit of 3 and a
// high surrogate as the third unit, only 2 units are kept.
QString one_line(const QString& text, qsizetype limit) {
    QString kept = text;
    const bool cut = kept.size() > limit;
    if (cut) {
        // Not between the two halves of a character beyond U+FFFF.
        kept.truncate(limit > 0 && kept.at(limit - 1).isHighSurrogate() ? limit - 1 : limit);
    }
    // shown_text works on UTF-8 bytes, so the text goes through UTF-8 and back.
    QString line = QString::fromStdString(shown_text(kept.toStdString()));
    if (cut) {
        line += QChar(0x2026);
    }
    return line;
}

QString resolve_reason_line(const ShareFacts& facts, const QString& host) {
    const QString where = one_line(host, longest_host);
    QString reason;
    // A resolve that failed at the proxy says so, whatever the request's failure was.
    if (const Text proxy = proxy_message(facts.proxy_failure); !proxy.empty()) {
        return QStringLiteral("\n解析失败：") + one_line(to_qstring(proxy), longest_proxy_words) +
               QStringLiteral("\n");
    }
    switch (resolve_cause(facts)) {
    case ResolveCause::none:
    case ResolveCause::stopped:
        return {};
    case ResolveCause::unreachable:
        reason = QStringLiteral("无法连接解析服务 %1。").arg(where);
        // The raw host is tested, not the cut one, so a long name for this computer is still
        // recognised. The hint to start the service is given only when the resolver is on this
        // computer.
        if (names_this_computer(host.toStdString())) {
            reason += QStringLiteral("启动本机的解析服务：systemctl --user start "
                                     "quillmoor-share，或 quillmoor-share 文件夹。");
        }
        break;
    case ResolveCause::error_status: {
        const Text phrase = shown_reason_phrase(facts.resolver_status, facts.resolver_reason);
        reason = QStringLiteral("解析服务 %1 回答了错误：%2")
                     .arg(where, one_line(to_qstring(phrase), longest_reason));
        // Of the error statuses, only 404 gets an added note.
        if (facts.resolver_status == 404) {
            reason += QStringLiteral("（它不认识这个分享链接）");
        }
        reason += QStringLiteral("。");
        break;
    }
    case ResolveCause::too_slow:
        reason = QStringLiteral("解析服务 %1 回答得太慢：%2 秒内没有答完，或中途停顿太久。")
                     .arg(where, seconds(facts.deadline_ms));
        break;
    case ResolveCause::too_large:
        // Integer division, so a limit that is not a whole number of MiB is shown rounded down.
        reason = QStringLiteral("解析服务 %1 的回答超过 %2 MiB，不是解析结果。")
                     .arg(where)
                     .arg(resolve_answer_limit / (1024 * 1024));
        break;
    case ResolveCause::unknown_link:
        // Both branches blame the link; facts.failure decides whether the answer came back without
        // an address or refused the link outright.
        reason = facts.failure == ResolveFailure::no_address
                     ? QStringLiteral("解析服务 %1 的回答里没有下载地址（它不认识这个分享链接）。")
                           .arg(where)
                     : QStringLiteral("解析服务 %1 不认识这个分享链接（请检查链接是否完整、"
                                      "分享是否已取消）。")
                           .arg(where);
        break;
    case ResolveCause::needs_pass_code:
        reason = QStringLiteral("此链接需要提取码（在链接后加 ?pwd=提取码，或粘贴整段分享文字）。");
        break;
    case ResolveCause::wrong_pass_code:
        reason = QStringLiteral("提取码不正确（请核对分享文字里的提取码，或粘贴整段分享文字）。");
        break;
    case ResolveCause::too_many_tries:
        reason = QStringLiteral("提取码错误次数太多，解析服务 %1 暂不受理此链接，请稍后再试。")
                     .arg(where);
        break;
    case ResolveCause::unreadable:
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
