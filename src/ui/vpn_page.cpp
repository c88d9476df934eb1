#include "ui/vpn_page.h"

#include "json/json_form.h"
#include "platform/paths.h"
#include "service/api_client.h"
#include "service/endpoints.h"
#include "service/run_then.h"
#include "ui/account_dialogs.h"
#include "ui/images.h"
#include "ui/message_box.h"
#include "ui/open_for_user.h"
#include "ui/plain_text.h"
#include "ui/style_sheets.h"
#include "ui/ui_texts.h"
#include "ui/widget_role.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

namespace halvora {

namespace {

const QString KS_ON_TEXT = QStringLiteral("🔒 Kill Switch: ON");
const QString KS_OFF_TEXT = QStringLiteral("🔒 Kill Switch: OFF");
const QString DASH = QStringLiteral("—");

struct Feature {
    const char* key;
    QString caption;
    const char* colour;
    QString path;
    QString info_title;
    QString info_text;
};

// The family icon is man, zero-width joiner, woman, zero-width joiner, girl.
const QString FAMILY = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");

const Feature FEATURES[] = {
    {"parental", FAMILY + QStringLiteral(" Parental"), PARENTAL_COLOUR,
     QStringLiteral("/dashboard/parental-controls"), FAMILY + QStringLiteral(" Parental Controls"),
     QStringLiteral("Set screen time limits, block content by category, and monitor what sites "
                    "your kids visit.")},
    {"smarthome", QStringLiteral("🏠 Smart Home"), SMART_HOME_COLOUR,
     QStringLiteral("/dashboard/devices"), QStringLiteral("🏠 Smart Home Panel"),
     QStringLiteral("View and manage all smart devices on your home network. See device status, "
                    "set port forwarding rules, and receive alerts.")},
    {"camera", QStringLiteral("📹 Camera"), CAMERA_COLOUR, QStringLiteral("/dashboard/cameras"),
     QStringLiteral("📹 Camera Dashboard"),
     QStringLiteral("Securely access your home security cameras from anywhere via encrypted "
                    "tunnel. No cloud subscription needed.")},
};

const Feature* find_feature(const QString& key) {
    for (const Feature& f : FEATURES)
        if (key == QLatin1String(f.key))
            return &f;
    return nullptr;
}

// Display texts of the plans; a key outside the table is shown as it came.
QString plan_text(const QString& tier) {
    if (tier == QLatin1String("starter") || tier == QLatin1String("basic"))
        return QStringLiteral("Starter ($4.99/mo)");
    if (tier == QLatin1String("dedicated"))
        return QStringLiteral("Dedicated ($14.99/mo)");
    if (tier == QLatin1String("smart_home"))
        return QStringLiteral("Smart Home ($9.99/mo)");
    if (tier == QLatin1String("business"))
        return QStringLiteral("Business");
    if (tier == QLatin1String("super_admin"))
        return QStringLiteral("Super Admin");
    return tier;
}

// The summary's failure: ends load_dashboard where it stands.
struct SummaryFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A count or amount of the summary: text as it came, a number keeping its kind, "—" when the
// field is absent or null. Any other kind ends the summary.
QString summary_value(const Json& account, const char* key) {
    const Json& v = json_member(account, key);
    if (v.is_null())
        return DASH;
    if (v.is_string() || v.is_number())
        return json_display(v);
    throw SummaryFault("unexpected kind");
}

// The expiry shows the date alone: a longer text keeps its first 10 characters.
constexpr qsizetype EXPIRY_CHARS = 10;

QString expiry_text(const Json& account) {
    const Json& v = json_member(account, "expiry_date");
    if (json_falsy(v) && !v.is_array() && !v.is_object())
        return QStringLiteral("Active");
    if (v.is_string()) {
        const QString text = to_qstring(v.get<std::string>());
        if (text == QLatin1String("0000-00-00"))
            return QStringLiteral("Active");
        return cut_chars(text, EXPIRY_CHARS, EXPIRY_CHARS);
    }
    if (v.is_number())
        return cut_chars(json_display(v), EXPIRY_CHARS, EXPIRY_CHARS);
    throw SummaryFault("unexpected kind");
}

QString connection_time(int elapsed) {
    const int h = elapsed / 3600;
    const int m = (elapsed % 3600) / 60;
    const int s = elapsed % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

} // namespace

VpnPage::VpnPage(QWidget* parent) : QWidget(parent), _session(new_session()) {
    // The page's rows at their styled sizes need about 780 px, more than the window's fixed 600:
    // they sit in a scroll area so that none of them is squeezed out of sight.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    style_scroll_bars(scroll);
    auto* content = new QWidget;
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto* lay = new QVBoxLayout(content);
    lay->setContentsMargins(24, 20, 24, 20);
    lay->setSpacing(12);
    _build_status(lay);
    _build_connection_buttons(lay);
    _build_shortcuts(lay);
    _build_account_card(lay);
    _build_features(lay);
    _build_bottom_row(lay);

    // The tagline keeps to the foot of the page.
    lay->addStretch();
    auto* tagline = plain_label(TAGLINE, QStringLiteral("sub"));
    tagline->setAlignment(Qt::AlignCenter);
    lay->addWidget(tagline);

    _timer = new QTimer(this);
    set_role(_timer, "connection_timer");
    _timer->setInterval(1000);
    connect(_timer, &QTimer::timeout, this, &VpnPage::_tick);
}

void VpnPage::_build_status(QVBoxLayout* page) {
    auto* logo = new QLabel;
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap pix = load_png(paths::logo_png());
    if (!pix.isNull())
        logo->setPixmap(pix.scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    page->addWidget(logo);

    user_lbl = plain_label({}, QStringLiteral("sub"));
    set_role(user_lbl, "user_label");
    user_lbl->setAlignment(Qt::AlignCenter);
    page->addWidget(user_lbl);

    status_lbl = plain_label(QStringLiteral("● Disconnected"), QStringLiteral("dis"));
    set_role(status_lbl, "status_label");
    status_lbl->setAlignment(Qt::AlignCenter);
    page->addWidget(status_lbl);

    // Server names and the service's failure messages are shown as they came, never as markup.
    server_lbl = plain_label(QStringLiteral("No server selected"), QStringLiteral("srv"));
    set_role(server_lbl, "server_label");
    server_lbl->setAlignment(Qt::AlignCenter);
    page->addWidget(server_lbl);

    timer_lbl = plain_label({}, QStringLiteral("sub"));
    set_role(timer_lbl, "timer_label");
    timer_lbl->setAlignment(Qt::AlignCenter);
    page->addWidget(timer_lbl);
}

void VpnPage::_build_connection_buttons(QVBoxLayout* page) {
    conn_btn = new QPushButton(QStringLiteral("Connect"));
    set_role(conn_btn, "connect_button");
    conn_btn->setObjectName(QStringLiteral("green"));
    connect(conn_btn, &QPushButton::clicked, this, &VpnPage::_toggle);
    page->addWidget(conn_btn);

    auto* srv_btn = new QPushButton(QStringLiteral("🌐  Change Server"));
    connect(srv_btn, &QPushButton::clicked, this, &VpnPage::server_req);
    page->addWidget(srv_btn);
}

void VpnPage::_build_shortcuts(QVBoxLayout* page) {
    auto* tools = new QHBoxLayout;
    tools->setSpacing(8);
    // Screen readers get the word without its emoji.
    auto add_tool = [&](const QString& caption, const QString& name, auto slot) {
        auto* b = new QPushButton(caption);
        b->setAccessibleName(name);
        b->setObjectName(QStringLiteral("flat"));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setMinimumHeight(36);
        b->setStyleSheet(SHORTCUT_BUTTON_QSS);
        connect(b, &QPushButton::clicked, this, slot);
        tools->addWidget(b);
    };
    add_tool(QStringLiteral("👤 Account"), QStringLiteral("Account"), &VpnPage::_open_account);
    add_tool(QStringLiteral("💻 Devices"), QStringLiteral("Devices"), &VpnPage::_open_devices);
    add_tool(QStringLiteral("🔍 Scanner"), QStringLiteral("Scanner"), &VpnPage::_open_scanner);
    add_tool(QStringLiteral("📋 Log"), QStringLiteral("Log"), &VpnPage::log_req);
    page->addLayout(tools);
}

void VpnPage::_build_account_card(QVBoxLayout* page) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    card->setStyleSheet(ACCOUNT_CARD_QSS);
    auto* card_lay = new QVBoxLayout(card);
    card_lay->setSpacing(6);
    auto* title_row = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("My Account"));
    title->setStyleSheet(ACCOUNT_TITLE_QSS);
    title_row->addWidget(title);
    title_row->addStretch();
    auto* manage = new QPushButton(QStringLiteral("Manage →"));
    manage->setObjectName(QStringLiteral("flat"));
    manage->setStyleSheet(ACCOUNT_LINK_QSS);
    connect(manage, &QPushButton::clicked, this,
            [this] { _open_web(QStringLiteral("/dashboard")); });
    title_row->addWidget(manage);
    card_lay->addLayout(title_row);
    auto account_label = [&](const QString& text) {
        QLabel* l = plain_label(text);
        l->setStyleSheet(ACCOUNT_LINE_QSS);
        card_lay->addWidget(l);
        return l;
    };
    lbl_tier = account_label(QStringLiteral("Plan: —"));
    set_role(lbl_tier, "plan_label");
    lbl_devs = account_label(QStringLiteral("Devices: —"));
    set_role(lbl_devs, "devices_label");
    lbl_exp = account_label(QStringLiteral("Expires: —"));
    set_role(lbl_exp, "expiry_label");
    lbl_bw = account_label(QStringLiteral("Bandwidth: —"));
    set_role(lbl_bw, "bandwidth_label");
    clear_label_backgrounds(card);
    page->addWidget(card);
}

void VpnPage::_build_features(QVBoxLayout* page) {
    auto* features = new QHBoxLayout;
    features->setSpacing(6);
    for (const Feature& f : FEATURES) {
        const QString key = QLatin1String(f.key);
        auto* col = new QVBoxLayout;
        col->setSpacing(2);
        auto* b = new QPushButton(f.caption);
        b->setObjectName(QStringLiteral("flat"));
        b->setMinimumHeight(36);
        connect(b, &QPushButton::clicked, this, [this, key] { _open_feature(key); });
        col->addWidget(b);
        auto* q = new QPushButton(QStringLiteral("?"));
        // The "?" alone tells a screen reader nothing: it is named after what it explains.
        q->setAccessibleName(QStringLiteral("About ") + f.info_title);
        q->setToolTip(q->accessibleName());
        q->setFixedSize(24, 24);
        q->setStyleSheet(info_badge_qss(QLatin1String(f.colour)));
        connect(q, &QPushButton::clicked, this, [this, key] { _show_info(key); });
        col->addWidget(q, 0, Qt::AlignHCenter);
        features->addLayout(col);
    }
    page->addLayout(features);
}

void VpnPage::_build_bottom_row(QVBoxLayout* page) {
    auto* bottom = new QHBoxLayout;
    ks_btn = new QPushButton(KS_OFF_TEXT);
    set_role(ks_btn, "kill_switch_button");
    ks_btn->setObjectName(QStringLiteral("flat"));
    connect(ks_btn, &QPushButton::clicked, this, &VpnPage::_toggle_ks);
    bottom->addWidget(ks_btn);
    bottom->addStretch();
    auto* signout = new QPushButton(QStringLiteral("Sign Out"));
    signout->setObjectName(QStringLiteral("flat"));
    connect(signout, &QPushButton::clicked, this, &VpnPage::signout_req);
    bottom->addWidget(signout);
    page->addLayout(bottom);
}

void VpnPage::set_session(SessionPtr session) {
    _session = session ? std::move(session) : new_session();
    const std::optional<QString> email = json_string(_session->snapshot(), "email");
    user_lbl->setText(QStringLiteral("Signed in as  ") + email.value_or(QString()));
}

void VpnPage::set_connected(bool on, const QString& server, Timer timer) {
    const bool counting = _connected && _timer->isActive();
    _connected = on;
    if (on) {
        status_lbl->setText(QStringLiteral("● Connected"));
        status_lbl->setObjectName(QStringLiteral("con"));
        conn_btn->setText(QStringLiteral("Disconnect"));
        conn_btn->setObjectName(QStringLiteral("red"));
        if (!server.isEmpty())
            server_lbl->setText(server);
        if (timer == Timer::Restart || !counting) {
            _elapsed = 0;
            _timer->start(1000);
        }
    } else {
        status_lbl->setText(QStringLiteral("● Disconnected"));
        status_lbl->setObjectName(QStringLiteral("dis"));
        conn_btn->setText(QStringLiteral("Connect"));
        conn_btn->setObjectName(QStringLiteral("green"));
        _timer->stop();
        timer_lbl->clear();
    }
    repolish(status_lbl);
    repolish(conn_btn);
}

void VpnPage::set_server(const QString& name) {
    server_lbl->setText(name);
}

void VpnPage::set_busy(const QString& message) {
    conn_btn->setEnabled(false);
    status_lbl->setText(QStringLiteral("⏳ ") + message);
    set_object_name_and_repolish(status_lbl, QStringLiteral("sub"));
}

void VpnPage::set_ready() {
    conn_btn->setEnabled(true);
}

void VpnPage::_tick() {
    ++_elapsed;
    timer_lbl->setText(connection_time(_elapsed));
}

void VpnPage::_toggle() {
    if (_connected)
        emit disconnect_req();
    else
        emit connect_req();
}

void VpnPage::_toggle_ks() {
    // The window's connection owns the switch; the caption follows set_kill_switch.
    emit ks_req(!_ks_on);
}

void VpnPage::set_kill_switch(bool on) {
    _ks_on = on;
    ks_btn->setText(on ? KS_ON_TEXT : KS_OFF_TEXT);
}

std::optional<QString> feature_path(const QString& key) {
    if (const Feature* f = find_feature(key))
        return f->path;
    return std::nullopt;
}

std::pair<QString, QString> feature_info(const QString& key) {
    if (const Feature* f = find_feature(key))
        return {f->info_title, f->info_text};
    return {QStringLiteral("Info"), QStringLiteral("No information available.")};
}

DashboardTexts dashboard_texts(const Json& reply) {
    DashboardTexts out;
    if (!reply.is_object())
        return out;
    const Json& acc_member = json_member(reply, "account");
    if (!acc_member.is_null() && !acc_member.is_object())
        return out;
    const Json account = acc_member.is_object() ? acc_member : Json::object();

    const Json& tier_v = json_member(account, "tier");
    if (!tier_v.is_null() && !tier_v.is_string())
        return out;
    const QString tier =
        tier_v.is_string() ? to_qstring(tier_v.get<std::string>()) : QStringLiteral("starter");
    try {
        out.labels.emplace_back(QStringLiteral("tier"), QStringLiteral("Plan: ") + plan_text(tier));
        out.labels.emplace_back(QStringLiteral("devs"), QStringLiteral("Devices: ") +
                                                            summary_value(account, "devices_used") +
                                                            QStringLiteral(" / ") +
                                                            summary_value(account, "devices_max"));
        out.labels.emplace_back(QStringLiteral("exp"),
                                QStringLiteral("Expires: ") + expiry_text(account));
        out.labels.emplace_back(QStringLiteral("bw"), QStringLiteral("Bandwidth: ") +
                                                          summary_value(account, "bandwidth_used"));
        out.tier = tier;
    } catch (const SummaryFault&) {
        // The labels made so far are shown; the rest keep their text.
    }
    return out;
}

void VpnPage::load_dashboard() {
    const QString token = _session ? _session->token() : QString();
    if (token.isEmpty())
        return;
    // Fetched on a background thread; it is not logged, and any failure ends it silently (the
    // next sign-in asks again). The answer is applied here, on the interface thread, while the
    // page lives.
    run_then([token] { return api::account_summary(token); }, this,
             [this](const api::CallResult& reply) {
                 _show_dashboard(reply.ok ? reply.object : Json());
             });
}

void VpnPage::_show_dashboard(const Json& reply) {
    const DashboardTexts texts = dashboard_texts(reply);
    for (const auto& [key, text] : texts.labels) {
        QLabel* label = key == QLatin1String("tier")   ? lbl_tier
                        : key == QLatin1String("devs") ? lbl_devs
                        : key == QLatin1String("exp")  ? lbl_exp
                                                       : lbl_bw;
        label->setText(text);
    }
    if (texts.tier && _session)
        _session->set("tier", to_utf8(*texts.tier));
    emit dashboard_shown();
}

void VpnPage::_open_web(const QString& path) {
    open_web_page(this, web_base() + path);
}

void VpnPage::_open_feature(const QString& key) {
    if (const std::optional<QString> path = feature_path(key))
        _open_web(*path);
}

void VpnPage::_show_info(const QString& key) {
    const auto [title, text] = feature_info(key);
    inform(this, title, text);
}

// Each press builds a new dialog. It is application-modal like exec() would make it, but shown
// without a nested event loop; it deletes itself when closed.
namespace {
void show_modal(QDialog* dialog) {
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}
} // namespace

void VpnPage::_open_account() {
    show_modal(new AccountWindow(_session, window()));
}

void VpnPage::_open_devices() {
    show_modal(new DeviceManagerDialog(_session, window()));
}

void VpnPage::_open_scanner() {
    if (_scanner_opener)
        _scanner_opener(_session);
}

} // namespace halvora
