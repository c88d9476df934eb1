#include "app/update_check.h"

#include "app/tray.h"
#include "service/api_client.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>

namespace halvora {

QString own_version() {
#ifdef HALVORA_VERSION
    static const QString version = QStringLiteral(HALVORA_VERSION);
#else
    static const QString version = QStringLiteral("1.0.0");
#endif
    return version.isEmpty() ? QStringLiteral("1.0.0") : version;
}

QString update_message(const ApiResult& answer, const QString& own) {
    if (!answer.is_object() || answer.empty())
        return {};
    // Plain inequality: an older or differently written version also gives the message.
    const Json& value = json_member(answer, "version");
    const QString latest = value.is_string() || value.is_number() ? json_display(value) : QString();
    if (latest.isEmpty() || latest == own)
        return {};
    const QString host = QUrl(web_base()).host();
    return QStringLiteral("Update available: v") + latest + QStringLiteral(" — visit ") + host +
           QStringLiteral("/download");
}

QPointer<QThread> _check_update(Tray* tray) {
    QPointer<Tray> target(tray);
    QThread* thread = QThread::create([target] {
        const ApiResult answer = api_get(QStringLiteral("version?platform=windows"), QString());
        const QString text = update_message(answer, own_version());
        if (text.isEmpty())
            return;
        // The tray lives on the interface thread: the message is shown there, and dropped when
        // the tray is gone by then.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, text] {
                if (target)
                    target->showMessage(TRAY_TITLE, text, QSystemTrayIcon::Information, 5000);
            },
            Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}

} // namespace halvora
