// Message boxes that never block: each is built on the heap, shown application-modal (as Qt's
// static boxes are) but without an event loop of its own, and deletes itself when closed, so no
// nested event loop runs on the interface thread while the user reads it. What follows an answer
// runs from the box's finished signal. Texts are shown as plain text. Each kind carries a fixed
// object name, so tests and tools find an open box by name.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace halvora {

// The object names of the open boxes.
inline constexpr char INFORM_BOX_NAME[] = "inform_box";
inline constexpr char ASK_BOX_NAME[] = "ask_box";

// An information box with OK (the default button; Escape closes it too). Returns at once.
void inform(QWidget* parent, const QString& title, const QString& text);

// inform, with the text selectable by mouse and keyboard, so that an address in it can be
// copied.
void inform_selectable(QWidget* parent, const QString& title, const QString& text);

// A question box with Yes and No, no default button; Escape and closing the box count as No.
// Returns at once. on_yes runs on the interface thread after Yes, and only while parent still
// exists; the box is parent's child, so it goes away with it. Every other answer does nothing.
void ask(QWidget* parent, const QString& title, const QString& text, std::function<void()> on_yes);

} // namespace halvora
