// The web pages the program opens, recorded instead of opened: while a UrlRecorder lives it is
// the handler of every https address given to QDesktopServices::openUrl.
#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace halvora::test {

class UrlRecorder final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UrlRecorder)

public:
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    QList<QUrl> urls;

public slots:
    void record(const QUrl& url) { urls.append(url); }
};

} // namespace halvora::test
