// What the user chose in the settings dialog, kept across starts; the environment variables
// QUILLMOOR_CONNECTIONS and QUILLMOOR_RESOLVER win when they are set. The folder box's text is
// kept in the same file.
#pragma once

// moc cannot read the C++20 standard headers this pulls in.
#ifndef Q_MOC_RUN
#include "net/proxy_setting.h"
#include "text/text.h"
#endif

#include <QString>

namespace quillmoor {

// The settings' connection count 自动 (auto): each download finds its own number.
inline constexpr int auto_connections_setting = -1;

struct WindowSettings {
    int connections = 0; // 1 to 64, or auto_connections_setting; 0 when not chosen
    QString resolver;    // "HOST" or "HOST:PORT"; empty when not chosen
    // The CA certificates (a PEM file) HTTPS download servers must be signed by, for a private
    // CA; empty: the system's. Certificates are always verified.
    QString ca_file;
    // The proxy of the resolve and the download, SCHEME://[USER:PASSWORD@]HOST[:PORT]; empty:
    // direct connections. The window never takes a proxy from the environment.
    QString proxy;
    // A speed limit for the whole download in KB a second, shared by all its connections;
    // 0: none.
    int limit_kb = 0;
};

// The largest speed limit the settings take, in KB a second (1 GB a second).
inline constexpr int most_limit_kb = 1024 * 1024;

// The saved settings (in the user's configuration folder, quillmoor/quillmoor.conf); a value
// out of range or not a resolver address reads as not chosen.
WindowSettings load_window_settings();
void save_window_settings(const WindowSettings& settings);

// The connections of the next download, as its request takes them (1 to 64, or the request's
// auto_connections): QUILLMOOR_CONNECTIONS when it is set, else the chosen number (or auto),
// else 1.
int connections_in_force(const WindowSettings& settings);
// The connection count QUILLMOOR_CONNECTIONS names when it is a number from 1 to 64 (the
// request's auto_connections for the word auto), else 1 (the one-connection transfer).
int connections_from_environment();
// QUILLMOOR_RESOLVER when it is set, else the chosen address, else the local service's.
Text resolver_in_force(const WindowSettings& settings);

// The folder box's text as the user left it; empty when the user has not changed it from the
// default, or when the kept text is not a folder text (see is_folder_text).
QString load_download_folder();
// Keeps folder for the next start; the default, or a text that cannot be kept (an empty one,
// see is_folder_text), forgets the kept one, so that the next start shows the default.
void save_download_folder(const QString& folder);
// The folder box's text at start: the kept folder, else the default.
QString folder_in_force();

// The longest folder text kept, in characters: the system's longest path.
inline constexpr qsizetype longest_folder_text = 4096;
// Whether text can be kept as the folder box's text: not empty, at most longest_folder_text
// characters, no control characters (a line break would split the settings file's line).
bool is_folder_text(const QString& text);

// Whether path names a file that can be read, as the CA file must be.
bool is_readable_file(const QString& path);

// Whether text names a proxy (see proxy_url_problem), as quillmoor-cli --proxy takes it.
bool is_proxy_address(const QString& text);
// The proxy setting the window's requests go through: the chosen proxy, or none.
ProxySetting proxy_in_force(const WindowSettings& settings);

// Whether text names a resolver ("HOST" or "HOST:PORT"), as quillmoor-cli --resolver takes it.
bool is_resolver_address(const QString& text);

} // namespace quillmoor
