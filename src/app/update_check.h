// The update check: once per start, on a background thread, asks the service for the newest
// client version for Windows and, when it differs from this client's own, shows a tray message
// pointing to the download page. It never delays start-up or exit.
#pragma once

#include "json/json_form.h"

#include <QPointer>
#include <QString>
#include <QThread>

namespace halvora {

class Tray;

// This client's own version, recorded by the build (the project version); "1.0.0" without it.
QString own_version();

// The tray text for an answer of the version endpoint, or an empty text when nothing is to be
// shown (no object, no or an empty version, or the own version).
QString update_message(const ApiResult& answer, const QString& own);

// Runs the check on a new background thread and returns it (it deletes itself when done). The
// message is shown on the interface thread, and only while tray still exists.
QPointer<QThread> _check_update(Tray* tray);

} // namespace halvora
