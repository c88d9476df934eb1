#include "ui/log_page.h"

#include "log/hv_logger.h"
#include "ui/open_for_user.h"
#include "ui/widget_role.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace halvora {

namespace {

// How many of the newest log lines the view holds.
constexpr int SHOWN_LINES = 300;

const QString TEXT_QSS = QStringLiteral(
    "QPlainTextEdit { background: #0a0f1e; color: #a8d8a8; font-family: Consolas, monospace; "
    "font-size: 11px; border: 1px solid #1e293b; border-radius: 6px; }");

} // namespace

LogPage::LogPage(QWidget* parent, int interval_ms) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout();
    back_btn = new QPushButton(QStringLiteral("← Back"), this);
    back_btn->setObjectName(QStringLiteral("flat"));
    set_role(back_btn, "back_button");
    auto* title = new QLabel(QStringLiteral("📋  App Log"), this);
    title->setObjectName(QStringLiteral("h2"));
    header->addWidget(back_btn);
    header->addWidget(title, 1);
    layout->addLayout(header);

    // The path is fixed for the life of the process, so it is read once here.
    path_lbl = new QLabel(hv_logger::get_log_path(), this);
    set_role(path_lbl, "path_label");
    path_lbl->setObjectName(QStringLiteral("sub"));
    path_lbl->setTextFormat(Qt::PlainText);
    path_lbl->setWordWrap(true);
    layout->addWidget(path_lbl);

    text = new QPlainTextEdit(this);
    set_role(text, "view");
    text->setReadOnly(true);
    text->setAccessibleName(QStringLiteral("App log"));
    text->setStyleSheet(TEXT_QSS);
    layout->addWidget(text, 1);

    auto* buttons = new QHBoxLayout();
    refresh_btn = new QPushButton(QStringLiteral("🔄 Refresh"), this);
    set_role(refresh_btn, "refresh_button");
    clear_btn = new QPushButton(QStringLiteral("🗑 Clear Log"), this);
    set_role(clear_btn, "clear_button");
    clear_btn->setObjectName(QStringLiteral("flat"));
    folder_btn = new QPushButton(QStringLiteral("📂 Open Folder"), this);
    set_role(folder_btn, "folder_button");
    folder_btn->setObjectName(QStringLiteral("flat"));
    buttons->addWidget(refresh_btn);
    buttons->addWidget(clear_btn);
    buttons->addWidget(folder_btn);
    buttons->addStretch();
    layout->addLayout(buttons);

    _timer = new QTimer(this);
    set_role(_timer, "refresh_timer");
    _timer->setInterval(interval_ms);

    connect(back_btn, &QPushButton::clicked, this, &LogPage::back);
    connect(refresh_btn, &QPushButton::clicked, this, &LogPage::refresh);
    connect(clear_btn, &QPushButton::clicked, this, &LogPage::_clear);
    connect(folder_btn, &QPushButton::clicked, this, &LogPage::_open_folder);
    connect(_timer, &QTimer::timeout, this, &LogPage::refresh);
}

LogPage::~LogPage() = default;

void LogPage::refresh() {
    text->setPlainText(hv_logger::read_log(SHOWN_LINES));
    QScrollBar* bar = text->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    _timer->start();
}

void LogPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _timer->stop();
}

void LogPage::_clear() {
    // A failed clear is silent; the refresh shows whatever the log then holds.
    hv_logger::clear_log();
    refresh();
}

void LogPage::_open_folder() {
    open_folder_for_user(this, QFileInfo(hv_logger::get_log_path()).absolutePath());
}

} // namespace halvora
