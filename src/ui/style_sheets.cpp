#include "ui/style_sheets.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>

namespace halvora {

const QString QSS = QStringLiteral(R"(QMainWindow, QWidget { background: #0f172a; color: #f1f5f9; }
QLabel { color: #f1f5f9; font-size: 13px; }
QLabel#h1 { font-size: 20px; font-weight: bold; }
QLabel#h2 { font-size: 15px; font-weight: bold; }
QLabel#sub { color: #64748b; font-size: 12px; }
QLabel#ok { color: #22c55e; font-weight: bold; }
QLabel#err { color: #f87171; font-size: 12px; }
QLabel#con { color: #22c55e; font-size: 16px; font-weight: bold; }
QLabel#dis { color: #ef4444; font-size: 16px; font-weight: bold; }
QLabel#srv { color: #38bdf8; font-size: 13px; }
QLineEdit { background: #1e293b; color: #f1f5f9; border: 1px solid #334155; border-radius: 6px; padding: 8px 12px; font-size: 13px; }
QLineEdit:focus { border-color: #c9a227; }
QPushButton { background: #c9a227; color: #0f172a; border: none; border-radius: 8px; font-size: 13px; font-weight: bold; padding: 8px 20px; min-height: 40px; }
QPushButton:hover { background: #e0b840; }
QPushButton:disabled { background: #1e293b; color: #475569; }
QPushButton#green { background: #22c55e; color: #0f172a; font-size: 16px; min-height: 56px; border-radius: 12px; }
QPushButton#green:hover { background: #4ade80; }
QPushButton#red { background: #ef4444; color: #fff; font-size: 16px; min-height: 56px; border-radius: 12px; }
QPushButton#red:hover { background: #f87171; }
QPushButton#flat { background: transparent; color: #64748b; font-size: 12px; min-height: 32px; font-weight: normal; }
QPushButton#flat:hover { color: #94a3b8; }
QPushButton#link { background: transparent; color: #c9a227; font-size: 12px; min-height: 28px; font-weight: normal; text-decoration: underline; }
QTabWidget::pane { border: 1px solid #1e293b; border-radius: 8px; background: #111827; }
QTabBar::tab { background: #1e293b; color: #94a3b8; padding: 8px 20px; border-radius: 6px 6px 0 0; font-size: 13px; min-width: 100px; }
QTabBar::tab:selected { background: #c9a227; color: #0f172a; font-weight: bold; }
QFrame#card { background: #111827; border-radius: 10px; border: 1px solid #1e293b; }
QScrollArea { border: none; background: transparent; }
QTableWidget { background: #111827; color: #f1f5f9; border: 1px solid #1e293b; gridline-color: #1e293b; }
QTableWidget QHeaderView::section { background: #0f172a; color: #94a3b8; border: none; padding: 6px 10px; }
)");

const QString SCANNER_QSS =
    QStringLiteral(R"(QDialog, QWidget { background-color: #0f172a; color: #f1f5f9; }
QLabel { color: #f1f5f9; font-size: 13px; }
QLabel#title { font-size: 16px; font-weight: bold; }
QLabel#sub { color: #64748b; font-size: 12px; }
QLabel#camera { color: #ef4444; font-size: 11px; font-weight: bold; }
QPushButton { background-color: #c9a227; color: #0f172a; border: none; border-radius: 6px; font-size: 12px; font-weight: bold; padding: 6px 14px; min-height: 32px; }
QPushButton:hover { background-color: #e0b840; }
QPushButton:disabled { background-color: #1e293b; color: #475569; }
QPushButton#scan { min-height: 40px; font-size: 13px; }
QPushButton#vpn { background-color: #1d4ed8; color: #fff; }
QPushButton#vpn:hover { background-color: #2563eb; }
QPushButton#close { background-color: #1e293b; color: #94a3b8; font-weight: normal; min-height: 32px; }
QPushButton#close:hover { background-color: #334155; color: #f1f5f9; }
QFrame#card { background-color: #111827; border-radius: 10px; border: 1px solid #1e293b; }
QFrame#card_camera { background-color: #1a0a0a; border-radius: 10px; border: 1px solid #7f1d1d; }
QFrame#card_guest { background-color: #0f1d1a; border-radius: 10px; border: 1px solid #14532d; }
QProgressBar { background-color: #1e293b; border-radius: 4px; height: 6px; text-align: center; }
QProgressBar::chunk { background-color: #c9a227; border-radius: 4px; }
QScrollArea { border: none; background: transparent; }
)");

// Four to a row in the 420 px window: the general button's 20 px side padding would leave too
// little room for the captions, so these keep only a little of it.
const QString SHORTCUT_BUTTON_QSS = QStringLiteral("padding: 4px 2px;");

// The account card carries its own frame rule in place of the sheet's card look.
const QString ACCOUNT_CARD_QSS = QStringLiteral(
    "QFrame#card { border: 1px solid #334155; border-radius: 8px; padding: 12px; background: "
    "#111827; }");
const QString ACCOUNT_TITLE_QSS =
    QStringLiteral("font-weight: bold; font-size: 14px; color: #e2e8f0;");
const QString ACCOUNT_LINK_QSS = QStringLiteral("color: #3b82f6; font-size: 12px; border: none;");
const QString ACCOUNT_LINE_QSS = QStringLiteral("color: #94a3b8; font-size: 12px;");

// A style sheet's sizes outrank the widget's own, and the general button's minimum height and
// padding would stretch the circle into a pill; the sizes are restated here so the 24 x 24 holds.
QString info_badge_qss(QLatin1String colour) {
    return QStringLiteral("border-radius: 12px; background: %1; color: #fff; font-weight: bold; "
                          "font-size: 11px; border: none; padding: 0px; min-width: 24px; "
                          "max-width: 24px; min-height: 24px; max-height: 24px;")
        .arg(colour);
}

const QString CARD_ICON_QSS = QStringLiteral("font-size: 24px;");
const QString CARD_NAME_QSS = QStringLiteral("font-size: 13px; font-weight: bold;");
const QString CARD_IP_QSS =
    QStringLiteral("font-size: 11px; font-family: monospace; color: #38bdf8;");
const QString GUEST_BADGE_QSS =
    QStringLiteral("color: #22c55e; font-size: 10px; font-weight: bold; background: #052e16; "
                   "border-radius: 3px; padding: 2px 5px;");
const QString CARD_VENDOR_QSS = QStringLiteral("font-size: 11px; color: #64748b;");
const QString CARD_PORTS_QSS =
    QStringLiteral("font-size: 10px; font-family: monospace; color: #475569;");

void clear_label_backgrounds(QWidget* container) {
    if (!container)
        return;
    const auto labels = container->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        const QString own = label->styleSheet();
        if (own.contains(QLatin1String("background")))
            continue;
        label->setStyleSheet(own.isEmpty() ? QStringLiteral("background: transparent;")
                                           : own + QStringLiteral("; background: transparent;"));
    }
}

void style_scroll_bars(QAbstractScrollArea* area) {
    if (!area)
        return;
    area->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0px; }"
        "QScrollBar::handle:vertical { background: #334155; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::handle:vertical:hover { background: #475569; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
}

void repolish(QWidget* widget) {
    if (!widget)
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void set_object_name_and_repolish(QWidget* widget, const QString& name) {
    if (!widget)
        return;
    widget->setObjectName(name);
    repolish(widget);
}

} // namespace halvora
