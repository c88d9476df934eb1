#include "app/update_check.h"

#include "app/tray.h"
#include "service/api_client.h"
#include "service/endpoints.h"
#include "service/run_then.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <utility>

namespace halvora {

namespace {

// Lets the check start once the window has been painted for the first time, or when longest_wait
// has passed. A child of the window: gone with it, and the check with it, unstarted.
class PaintGate final : public QObject {
public:
    PaintGate(QWidget* window, std::function<void()> start, std::chrono::milliseconds longest_wait)
        : QObject(window), _window(window), _start(std::move(start)) {
        QTimer::singleShot(longest_wait, this, &PaintGate::open);
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &PaintGate::skip);
        if (window->isVisible() && window->windowHandle())
            watch_handle();
        else
            window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _window && event->type() == QEvent::Show && _window->windowHandle()) {
            _window->removeEventFilter(this);
            watch_handle();
        } else if (event->type() == QEvent::Expose && watched == _window->windowHandle() &&
                   _window->windowHandle()->isExposed()) {
            // The window paints while it handles this event: the check starts right after.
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

    void open() {
        if (std::function<void()> start = std::exchange(_start, nullptr))
            start();
        deleteLater();
    }

    // The application ends before the first paint: no check this time.
    void skip() { _start = nullptr; }

    QWidget* _window;
    std::function<void()> _start; // empty once the check has started or been skipped
};

// The call and the message on a background thread; the message is shown on the interface thread,
// while the tray lives.
void start_check(QPointer<Tray> tray) {
    QObject* context = tray ? static_cast<QObject*>(tray.data()) : QCoreApplication::instance();
    if (!context)
        return;
    run_then(
        [] {
            const api::CallResult answer = api::latest_version();
            return answer.ok ? update_message(answer.object, own_version()) : QString();
        },
        context,
        [tray](const QString& text) {
            if (tray && !text.isEmpty())
                tray->showMessage(TRAY_TITLE, text, QSystemTrayIcon::Information, 5000);
        });
}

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

QPointer<QObject> _check_update(Tray* tray, QWidget* window,
                                std::chrono::milliseconds longest_wait) {
    QPointer<Tray> target(tray);
    if (!window) {
        start_check(target);
        return nullptr;
    }
    return new PaintGate(
        window, [target] { start_check(target); }, longest_wait);
}

} // namespace halvora
