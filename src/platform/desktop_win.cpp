// What the user opens, on Windows: through the desktop's Explorer (win/shell_open.h), on a thread
// of its own, since the call goes to another process and takes as long as Explorer does.
#include "platform/desktop.h"

#include "platform/win/shell_open.h"

#include <QDir>
#include <QObject>
#include <QThread>

#include <memory>
#include <string>
#include <utility>

namespace halvora::platform {

void open_for_user(const QUrl& target, QObject* context,
                   std::function<void(bool opened, const QString& why)> done) {
    const std::wstring what = target.isLocalFile()
                                  ? QDir::toNativeSeparators(target.toLocalFile()).toStdWString()
                                  : target.toString(QUrl::FullyEncoded).toStdWString();
    struct Answer {
        bool opened = false;
        std::string why;
    };
    auto answer = std::make_shared<Answer>();
    QThread* thread = QThread::create(
        [what, answer] { answer->opened = win::open_through_desktop(what, &answer->why); });
    // finished comes from the thread once the call has returned; queued, done runs on context's
    // thread, and Qt drops it when context is gone first. A call Explorer never answers leaves
    // the thread waiting; the process does not wait for it at its end.
    QObject::connect(
        thread, &QThread::finished, context,
        [answer, done = std::move(done)] {
            done(answer->opened, QString::fromStdString(answer->why));
        },
        Qt::QueuedConnection);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace halvora::platform
