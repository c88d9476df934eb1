#include "app/update_check.h"

#include "app/tray.h"
#include "service/api_client.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

namespace halvora {

namespace {

// Starts the thread once the window has been painted for the first time, or when longest_wait has
// passed. A child of the window: gone with it, and with it the unstarted thread.
class PaintGate final : public QObject {
public:
    PaintGate(QWidget* window, QThread* thread, std::chrono::milliseconds longest_wait)
        : QObject(window), _window(window), _thread(thread) {
        QTimer::singleShot(longest_wait, this, &PaintGate::open);
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &PaintGate::skip);
        if (window->isVisible() && window->windowHandle())
            watch_handle();
        else
            window->installEventFilter(this);
    }

    ~PaintGate() override { skip(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _window && event->type() == QEvent::Show && _window->windowHandle()) {
            _window->removeEventFilter(this);
            watch_handle();
        } else if (event->type() == QEvent::Expose && watched == _window->windowHandle() &&
                   _window->windowHandle()->isExposed()) {
            // The window paints while it handles this event: the thread starts right after.
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, &PaintGate::open);
        }
        return false;
    }

private:
    void watch_handle() {
        QWindow* handle = _window->windowHandle();
        if (handle->isExposed())
            QTimer::singleShot(0, this, &PaintGate::open);
        else
            handle->installEventFilter(this);
    }

    bool unstarted() const { return _thread && !_thread->isRunning() && !_thread->isFinished(); }

    void open() {
        if (unstarted())
            _thread->start();
        _thread = nullptr;
        deleteLater();
    }

    // The application ends, or the window goes, before the first paint: no check this time.
    void skip() {
        if (unstarted())
            delete _thread.data();
        _thread = nullptr;
    }

    QWidget* _window;
    QPointer<QThread> _thread;
};

} // namespace

QString recorded_version() {
#ifdef HALVORA_VERSION
    return QStringLiteral(HALVORA_VERSION);
#else
    return {};
#endif
}

QString own_version_of(const QString& recorded) {
    return recorded.isEmpty() ? QStringLiteral("1.0.0") : recorded;
}

QString own_version() {
    static const QString version = own_version_of(recorded_version());
    return version;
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

QPointer<QThread> _check_update(Tray* tray, QWidget* window,
                                std::chrono::milliseconds longest_wait) {
    QPointer<Tray> target(tray);
    QThread* thread = QThread::create([target] {
        int status = 0;
        const ApiResult answer =
            api_get(QStringLiteral("version?platform=windows"), QString(), &status);
        // An HTTP error is no news of a version, whatever its body holds.
        if (status < 200 || status > 299)
            return;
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
    if (window)
        new PaintGate(window, thread, longest_wait);
    else
        thread->start();
    return thread;
}

} // namespace halvora
