// The two style sheets of the interface: QSS for the main window, its pages and the account
// dialogs; SCANNER_QSS for the scanner window. Widgets pick their rule by class and object name.
#pragma once

#include <QString>

class QAbstractScrollArea;
class QWidget;

namespace halvora {

extern const QString QSS;
extern const QString SCANNER_QSS;

// Re-applies the style sheet to a widget whose object name has changed, so that the rule for the
// new name takes effect at once.
void repolish(QWidget* widget);

// The sheets paint every widget, labels included, with the page background; labels inside a card
// take the card's colour instead. Labels that carry their own background keep it.
void clear_label_backgrounds(QWidget* container);

// Slim dark scroll bars that match both sheets, for the scroll areas of the pages and windows.
void style_scroll_bars(QAbstractScrollArea* area);

// Sets a widget's object name and re-polishes it.
void set_object_name_and_repolish(QWidget* widget, const QString& name);

} // namespace halvora
