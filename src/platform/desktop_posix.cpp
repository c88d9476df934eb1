// What the user opens, here: QDesktopServices on the interface thread, where it belongs.
#include "platform/desktop.h"

#include <QDesktopServices>
#include <QObject>

#include <utility>

namespace halvora::platform {

void open_for_user(const QUrl& target, QObject* context,
                   std::function<void(bool opened, const QString& why)> done) {
    const bool opened = QDesktopServices::openUrl(target);
    // Answered later, as on Windows, never from inside the call.
    QMetaObject::invokeMethod(
        context,
        [opened, done = std::move(done)] {
            done(opened, opened ? QString() : QStringLiteral("no program opens such addresses"));
        },
        Qt::QueuedConnection);
}

} // namespace halvora::platform
