// The two style sheets of the interface: QSS for the main window, its pages and the account
// dialogs; SCANNER_QSS for the scanner window. Widgets pick their rule by class and object name.
#pragma once

#include <QString>

class QAbstractScrollArea;
class QWidget;

namespace halvora {

extern const QString QSS;
extern const QString SCANNER_QSS;

// Sheets of single widgets on the VPN page, laid over QSS where the general rules do not fit.
// The four shortcut buttons in one row (Account, Devices, Scanner, Log).
extern const QString SHORTCUT_BUTTON_QSS;
// The account card: its frame, title, "Manage →" link and summary lines.
extern const QString ACCOUNT_CARD_QSS;
extern const QString ACCOUNT_TITLE_QSS;
extern const QString ACCOUNT_LINK_QSS;
extern const QString ACCOUNT_LINE_QSS;
// The round 24 x 24 "?" badge under a feature button, filled with the feature's colour.
QString info_badge_qss(QLatin1String colour);

// The feature buttons' badge colours. Plain characters, so tables built before main may hold
// them without depending on the order in which files initialise their objects.
inline constexpr char PARENTAL_COLOUR[] = "#f59e0b";
inline constexpr char SMART_HOME_COLOUR[] = "#10b981";
inline constexpr char CAMERA_COLOUR[] = "#ef4444";

// Sheets of the parts of a device card in the scanner window, laid over SCANNER_QSS.
extern const QString CARD_ICON_QSS;
extern const QString CARD_NAME_QSS;
extern const QString CARD_IP_QSS;
extern const QString GUEST_BADGE_QSS;
extern const QString CARD_VENDOR_QSS;
extern const QString CARD_PORTS_QSS;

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
