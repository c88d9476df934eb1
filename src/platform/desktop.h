// What the user opens from the client: a page of the service's site in their browser, a folder in
// their file manager. The client runs elevated, and a browser or Explorer it started itself would
// run elevated too (with every page and download the user then opens). On Windows they are
// started through the desktop's own shell, Explorer, which runs with the user's ordinary rights,
// and never directly (win/shell_open.h). Here QDesktopServices opens them, and tests record the
// addresses with QDesktopServices::setUrlHandler.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QObject;

namespace halvora::platform {

// Hands TARGET (an https address, or a local folder as a file: address) to the user's desktop.
// Returns at once; done(opened, why) follows on context's thread, and not at all once context is
// gone. opened is false when no desktop shell took it (on Windows before Explorer is up, as when
// the log-on task starts the client): nothing was started then, and why says which step failed,
// for the log.
void open_for_user(const QUrl& target, QObject* context,
                   std::function<void(bool opened, const QString& why)> done);

} // namespace halvora::platform
