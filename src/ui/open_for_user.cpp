#include "ui/open_for_user.h"

#include "log/hv_logger.h"
#include "platform/desktop.h"
#include "ui/message_box.h"

#include <QDir>
#include <QUrl>
#include <QWidget>

namespace halvora {

namespace {

// The answer comes later, once the desktop has been asked: the box goes on PARENT when it is still
// there (the answer is dropped with it otherwise).
void open(QWidget* parent, const QUrl& target, const QString& instead) {
    platform::open_for_user(target, parent,
                            [parent, target, instead](bool opened, const QString& why) {
                                if (opened)
                                    return;
                                hv_logger::warn(QStringLiteral("The desktop did not open %1: %2")
                                                    .arg(target.toDisplayString(), why));
                                inform_selectable(parent, OPEN_BOX_TITLE, instead);
                            });
}

} // namespace

void open_web_page(QWidget* parent, const QString& url) {
    open(parent, QUrl(url), QStringLiteral("Open %1 in your browser.").arg(url));
}

void open_folder_for_user(QWidget* parent, const QString& dir) {
    open(parent, QUrl::fromLocalFile(dir),
         QStringLiteral("Open %1 in File Explorer.").arg(QDir::toNativeSeparators(dir)));
}

} // namespace halvora
