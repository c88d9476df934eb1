// The message boxes of ui/message_box.h as a test meets them: the box is open, not running an
// event loop of its own, so a test finds it by its object name after the press that opens it and
// answers it there; no timer has to catch it.
#pragma once

#include "ui/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace halvora::test {

// The box shown now under this object name (INFORM_BOX_NAME, ASK_BOX_NAME), waiting up to
// timeout_ms for it: a press through the accessibility interface or animateClick() lands a moment
// later. nullptr when none is shown. A box already answered is hidden and waits for its
// deletion; it does not count.
inline QMessageBox* shown_box(const char* object_name, int timeout_ms = 5000) {
    QMessageBox* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (box && box->isVisible() && box->objectName() == QLatin1String(object_name)) {
                    found = box;
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return shown ? found : nullptr;
}

// What a box showed when a test answered it.
struct BoxSeen {
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QWidget* parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    QPointer<QMessageBox> box; // null again once the answered box is deleted
};

// Presses button on the box shown under object_name and says what the box showed; seen is false
// when no such box came up.
inline BoxSeen answer_box(const char* object_name, QMessageBox::StandardButton button) {
    BoxSeen seen;
    QMessageBox* box = shown_box(object_name);
    if (!box)
        return seen;
    seen = {true,
            box->windowTitle(),
            box->text(),
            box->icon(),
            box->standardButtons(),
            box->standardButton(box->defaultButton()),
            box->parentWidget(),
            box->windowModality(),
            box};
    if (QAbstractButton* b = box->button(button))
        b->click();
    return seen;
}

} // namespace halvora::test
