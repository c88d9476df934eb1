// The update check: once per start, in the background, asks the service for the newest
// client version for Windows and, when it differs from this client's own, shows a tray message
// pointing to the download page. It never delays start-up or exit: given the main window, it
// calls the service only once the window has been painted for the first time, so that its
// connection set-up does not compete with the window's.
#pragma once

#include "json/json_form.h"

#include <QPointer>
#include <QString>

#include <chrono>

class QWidget;

namespace halvora {

class Tray;

// The version the build recorded for the package (the project version); empty when it recorded
// none.
QString recorded_version();
// The own version for a recorded one: "1.0.0" stands in for an empty one.
QString own_version_of(const QString& recorded);
// This client's own version: own_version_of(recorded_version()).
QString own_version();

// The tray text for an answer of the version endpoint, or an empty text when nothing is to be
// shown (no object, no or an empty version, or the own version).
QString update_message(const ApiResult& answer, const QString& own);

// Longest wait for the window's first paint before the check runs anyway.
inline constexpr std::chrono::milliseconds FIRST_PAINT_WAIT{5000};

// Starts the check in the background (run_then). Without a window it starts at once and the
// result is null; with one it starts after the window's first paint, or after longest_wait (tests
// pass a short one), and never when the window or the application goes first. The result is then
// the gate that holds the check back: it deletes itself once it has let the check through, and
// goes unopened with the window. The message is shown on the interface thread, and only while
// tray still exists.
QPointer<QObject> _check_update(Tray* tray, QWidget* window = nullptr,
                                std::chrono::milliseconds longest_wait = FIRST_PAINT_WAIT);

} // namespace halvora
