// What the user chose in the settings dialog, kept across starts; the environment variables
// QUILLMOOR_CONNECTIONS and QUILLMOOR_RESOLVER win when they are set.
#pragma once

// moc cannot read the C++20 standard headers this pulls in.
#ifndef Q_MOC_RUN
#include "text/text.h"
#endif

#include <QString>

namespace quillmoor {

struct WindowSettings {
    int connections = 0; // 1 to 64; 0 when not chosen
    QString resolver;    // "HOST" or "HOST:PORT"; empty when not chosen
    // The CA certificates (a PEM file) HTTPS download servers must be signed by, for a private
    // CA; empty: the system's. Certificates are always verified.
    QString ca_file;
};

// The saved settings (in the user's configuration folder, quillmoor/quillmoor.conf); a value
// out of range or not a resolver address reads as not chosen.
WindowSettings load_window_settings();
void save_window_settings(const WindowSettings& settings);

// QUILLMOOR_CONNECTIONS when it is set, else the chosen number, else 1.
int connections_in_force(const WindowSettings& settings);
// The connection count QUILLMOOR_CONNECTIONS names when it is a number from 1 to 64, else 1
// (the one-connection transfer).
int connections_from_environment();
// QUILLMOOR_RESOLVER when it is set, else the chosen address, else the local service's.
Text resolver_in_force(const WindowSettings& settings);

// Whether path names a file that can be read, as the CA file must be.
bool is_readable_file(const QString& path);

// Whether text names a resolver ("HOST" or "HOST:PORT"), as quillmoor-cli --resolver takes it.
bool is_resolver_address(const QString& text);

} // namespace quillmoor
