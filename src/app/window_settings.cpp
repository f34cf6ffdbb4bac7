/*
 * Keeps the window's settings and folder text in a per-user native QSettings file, and merges them
 * with environment variables into the values a download uses. Loading checks each key on its own
 * and leaves the default for any value it rejects. Saving writes only chosen values and removes
 * the keys of unchosen ones, so the file never holds a default. The *_in_force functions put the
 * environment variables before the file, and fall back to the same environment readers when
 * nothing is chosen. Each function opens its own QSettings object, which writes its changes when
 * it is destroyed at the end of the call.
 */
#include "app/window_settings.h"

#include "app/platform.h"
#include "app/qtext.h"
#include "download/common/transfer_request.h"
#include "download/several/multi_transfer.h"
#include "resolve/resolve.h"
#include "resolve/resolver_address.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace quillmoor {

namespace {

const QString connections_key = QStringLiteral("download/connections");
const QString resolver_key = QStringLiteral("resolve/resolver");
const QString folder_key = QStringLiteral("download/folder");
const QString ca_file_key = QStringLiteral("download/ca_file");
const QString proxy_key = QStringLiteral("network/proxy");
const QString limit_key = QStringLiteral("download/limit_kb");
// How the settings file and QUILLMOOR_CONNECTIONS spell the connection count 自动.
const QString auto_word = QStringLiteral("auto");

// A new object on each call, so each read sees what the last save synced.
std::unique_ptr<QSettings> settings_file() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("quillmoor"), QStringLiteral("quillmoor"));
}

bool environment_sets(const char* name) {
    return !qEnvironmentVariableIsEmpty(name);
}

} // namespace

bool is_readable_file(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isReadable();
}

// A proxy named without a scheme is an HTTP proxy, as with curl and the command line.
bool is_proxy_address(const QString& text) {
    return !text.isEmpty() && proxy_url_problem(proxy_url_with_scheme(text.toStdString())).empty();
}

ProxySetting proxy_in_force(const WindowSettings& settings) {
    ProxySetting proxy;
    // An empty proxy leaves the default ProxySetting, which means direct connections.
    if (!settings.proxy.isEmpty()) {
        proxy.url = proxy_url_with_scheme(settings.proxy.toStdString());
    }
    return proxy;
}

bool is_resolver_address(const QString& text) {
    return !text.isEmpty() && resolver_address_problem(text.toStdString()).empty();
}

WindowSettings load_window_settings() {
    const auto file = settings_file();
    WindowSettings settings;
    bool ok = false;
    // A number from 1 to max_connections is tried first, then the word auto. Anything else, such
    // as "100" or "Auto", leaves 0, which means not chosen.
    const QVariant kept = file->value(connections_key);
    const int connections = kept.toInt(&ok);
    if (ok && connections >= 1 && connections <= MultiTransfer::max_connections) {
        settings.connections = connections;
    } else if (kept.toString() == auto_word) {
        settings.connections = auto_connections_setting;
    }
    const QString resolver = file->value(resolver_key).toString();
    if (is_resolver_address(resolver)) {
        settings.resolver = resolver;
    }
    // Kept as saved even when the file has gone since: the download then says it cannot be read.
    settings.ca_file = file->value(ca_file_key).toString();
    const QString proxy = file->value(proxy_key).toString();
    if (is_proxy_address(proxy)) {
        settings.proxy = proxy;
    }
    const int limit_kb = file->value(limit_key).toInt(&ok);
    // Zero, negative or too-large limits read as 0 (no limit); saving never writes 0 either.
    if (ok && limit_kb >= 1 && limit_kb <= most_limit_kb) {
        settings.limit_kb = limit_kb;
    }
    return settings;
}

void save_window_settings(const WindowSettings& settings) {
    const auto file = settings_file();
    // This mirrors loading: auto is written as the word, a positive count as a number, and 0
    // removes the key.
    if (settings.connections == auto_connections_setting) {
        file->setValue(connections_key, auto_word);
    } else if (settings.connections > 0) {
        file->setValue(connections_key, settings.connections);
    } else {
        file->remove(connections_key);
    }
    if (!settings.resolver.isEmpty()) {
        file->setValue(resolver_key, settings.resolver);
    } else {
        file->remove(resolver_key);
    }
    if (!settings.ca_file.isEmpty()) {
        file->setValue(ca_file_key, settings.ca_file);
    } else {
        file->remove(ca_file_key);
    }
    if (!settings.proxy.isEmpty()) {
        file->setValue(proxy_key, settings.proxy);
    } else {
        file->remove(proxy_key);
    }
    if (settings.limit_kb > 0) {
        file->setValue(limit_key, settings.limit_kb);
    } else {
        file->remove(limit_key);
    }
    // Synced first, so the file exists with the password in it before its permissions are changed.
    file->sync();
    // A proxy's password is kept in the file: then only its owner may read it.
    if (settings.proxy.contains(QLatin1Char('@'))) {
        QFile::setPermissions(file->fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

int connections_from_environment() {
    const char* value = std::getenv("QUILLMOOR_CONNECTIONS");
    // Unset, empty, not a number, trailing characters and out-of-range values all give 1. For
    // example, "8" gives 8, "8x" gives 1, "0" gives 1, and " 8" gives 8 because strtol skips
    // leading spaces.
    if (value == nullptr || *value == '\0') {
        return 1;
    }
    // Matched exactly, so "AUTO" falls through to the number parse and gives 1.
    if (auto_word == QLatin1String(value)) {
        return TransferRequest::auto_connections;
    }
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (*end != '\0' || n < 1 || n > MultiTransfer::max_connections) {
        return 1;
    }
    return static_cast<int>(n);
}

bool is_folder_text(const QString& text) {
    // The size counts UTF-16 units.
    if (text.isEmpty() || text.size() > longest_folder_text) {
        return false;
    }
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    });
}

QString load_download_folder() {
    const QString folder = settings_file()->value(folder_key).toString();
    return is_folder_text(folder) ? folder : QString();
}

void save_download_folder(const QString& folder) {
    const auto file = settings_file();
    // The default is never stored, so folder_in_force asks default_download_folder afresh on every
    // start.
    if (is_folder_text(folder) && folder != default_download_folder()) {
        file->setValue(folder_key, folder);
    } else {
        file->remove(folder_key);
    }
    file->sync();
}

QString folder_in_force() {
    const QString kept = load_download_folder();
    return kept.isEmpty() ? default_download_folder() : kept;
}

int connections_in_force(const WindowSettings& settings) {
    // Both an environment value and "not chosen" go through connections_from_environment, which
    // gives 1 when the variable is unset.
    if (environment_sets("QUILLMOOR_CONNECTIONS") || settings.connections == 0) {
        return connections_from_environment();
    }
    if (settings.connections == auto_connections_setting) {
        return TransferRequest::auto_connections;
    }
    return settings.connections;
}

Text resolver_in_force(const WindowSettings& settings) {
    // As with connections, a set variable and an unchosen address both go through
    // resolver_host_from_environment.
    if (environment_sets("QUILLMOOR_RESOLVER") || settings.resolver.isEmpty()) {
        return resolver_host_from_environment();
    }
    // The chosen address is converted to the program's code page bytes, losing nothing.
    return to_text(settings.resolver);
}

} // namespace quillmoor
