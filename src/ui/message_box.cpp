#include "ui/message_box.h"

#include <QMessageBox>
#include <QPointer>

#include <utility>

namespace halvora {

namespace {

// Built as QMessageBox's own static functions build theirs (same constructor and flags) and, like
// theirs, application-modal; but shown without an event loop of its own.
QMessageBox* new_box(QMessageBox::Icon icon, const char* name, QWidget* parent,
                     const QString& title, const QString& text,
                     QMessageBox::StandardButtons buttons) {
    auto* box = new QMessageBox(icon, title, text, buttons, parent);
    box->setObjectName(QLatin1String(name));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

} // namespace

void inform(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox* box =
        new_box(QMessageBox::Information, INFORM_BOX_NAME, parent, title, text, QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    box->show();
}

void inform_selectable(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox* box =
        new_box(QMessageBox::Information, INFORM_BOX_NAME, parent, title, text, QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->show();
}

void ask(QWidget* parent, const QString& title, const QString& text, std::function<void()> on_yes) {
    QMessageBox* box = new_box(QMessageBox::Question, ASK_BOX_NAME, parent, title, text,
                               QMessageBox::Yes | QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    // The box dies with its parent without finishing; the guard covers the answer that comes in
    // while the parent is being torn down.
    const QPointer<QWidget> owner(parent);
    const bool owned = parent != nullptr;
    QObject::connect(
        box, &QDialog::finished, box, [box, owner, owned, on_yes = std::move(on_yes)](int) {
            if (owned && !owner)
                return;
            // Escape and the window's close button leave No as the clicked button.
            if (box->standardButton(box->clickedButton()) == QMessageBox::Yes && on_yes)
                on_yes();
        });
    box->show();
}

} // namespace halvora
