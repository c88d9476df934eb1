#include "ui/server_picker.h"

#include "json/json_form.h"
#include "service/endpoints.h"
#include "service/run_then.h"
#include "ui/style_sheets.h"
#include "ui/widget_role.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <vector>

namespace halvora {

namespace {

QString health_colour(const Json& entry) {
    const Json& health = json_member(entry, "health");
    if (health == "green")
        return QStringLiteral("#22c55e");
    if (health == "yellow")
        return QStringLiteral("#f59e0b");
    return QStringLiteral("#ef4444");
}

QString text_field(const Json& entry, const char* key) {
    const Json& v = json_member(entry, key);
    if (v.is_null())
        return {};
    return json_display(v);
}

bool is_dedicated(const Json& entry) {
    return json_member(entry, "is_dedicated") == true;
}

} // namespace

QString server_row_text(const Json& entry) {
    const Json& load_v = json_member(entry, "load_percent");
    const QString load = load_v.is_null() ? QStringLiteral("0") : json_display(load_v);
    const QString name =
        (is_dedicated(entry) ? QStringLiteral("⭐ ") : QString()) + text_field(entry, "name");
    return name + QStringLiteral("  ") + text_field(entry, "location") + QStringLiteral("  ") +
           load + QStringLiteral("% load");
}

ServerPicker::ServerPicker(SessionPtr session, QWidget* parent)
    : QWidget(parent), _session(session ? std::move(session) : new_session()) {
    // picked carries a Json; a receiver may take it through a queued connection.
    static const int json_type = qRegisterMetaType<halvora::Json>();
    Q_UNUSED(json_type);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(16, 14, 16, 14);
    lay->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* back_btn = new QPushButton(QStringLiteral("← Back"));
    back_btn->setObjectName(QStringLiteral("flat"));
    connect(back_btn, &QPushButton::clicked, this, &ServerPicker::back);
    header->addWidget(back_btn);
    header->addStretch();
    status = new QLabel(QStringLiteral("Loading servers…"));
    set_role(status, "status_label");
    status->setObjectName(QStringLiteral("sub"));
    header->addWidget(status);
    lay->addLayout(header);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    style_scroll_bars(scroll);
    auto* content = new QWidget;
    _rows = new QVBoxLayout(content);
    _rows->setSpacing(6);
    _rows->setAlignment(Qt::AlignTop);
    scroll->setWidget(content);
    lay->addWidget(scroll, 1);

    // The call outlives the page when the page is replaced first; the result is then dropped,
    // since the handler is tied to this page. A failed call lists no server.
    const QString token = _session->token();
    run_then([token] { return api::servers(token); }, this,
             [this](const api::CallResult& result) { _populate(result.object); });
}

void ServerPicker::_populate(const ApiResult& result) {
    const Json& servers = json_member(result, "servers");
    // A "servers" value that is not a list counts as none; members that are not objects are
    // skipped, since a row needs the fields of an object.
    std::vector<const Json*> ordered;
    if (servers.is_array()) {
        for (const Json& e : servers)
            if (e.is_object() && is_dedicated(e))
                ordered.push_back(&e);
        for (const Json& e : servers)
            if (e.is_object() && !is_dedicated(e))
                ordered.push_back(&e);
    }
    status->setText(QStringLiteral("%1 servers available").arg(ordered.size()));

    for (const Json* e : ordered) {
        const Json entry = *e;
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("card"));
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(10, 8, 10, 8);

        auto* dot = new QLabel(QStringLiteral("●"));
        dot->setStyleSheet(QStringLiteral("color:") + health_colour(entry) +
                           QStringLiteral(";font-size:14px"));
        rl->addWidget(dot);

        auto* desc = new QLabel(server_row_text(entry));
        desc->setTextFormat(Qt::PlainText);
        // A long name wraps instead of pushing the Select button out of the narrow window.
        desc->setWordWrap(true);
        desc->setStyleSheet(QStringLiteral("font-size:12px"));
        rl->addWidget(desc, 1);

        auto* select = new QPushButton(QStringLiteral("Select"));
        // Every row has a "Select": the screen reader names the server it picks.
        select->setAccessibleName(QStringLiteral("Select ") + text_field(entry, "name"));
        select->setFixedHeight(36);
        // A style sheet's sizes outrank the widget's own: without these, the general button
        // rule's minimum height of 40 px and its padding would make the row taller than 36 px.
        select->setStyleSheet(QStringLiteral(
            "padding-top: 0px; padding-bottom: 0px; min-height: 36px; max-height: 36px;"));
        connect(select, &QPushButton::clicked, this, [this, entry] { emit picked(entry); });
        rl->addWidget(select);

        _rows->addWidget(row);
    }
}

} // namespace halvora
