#include "ui/account_dialogs.h"

#include "service/api_client.h"
#include "service/endpoints.h"
#include "service/run_then.h"
#include "ui/message_box.h"
#include "ui/open_for_user.h"
#include "ui/plain_text.h"
#include "ui/style_sheets.h"
#include "ui/widget_role.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>

#include <array>
#include <string>
#include <utility>

namespace halvora {

namespace {

const QString DASH = QStringLiteral("—");

QString session_text(const SessionPtr& session, std::string_view key) {
    if (!session)
        return {};
    const Json value = session->get(key);
    return value.is_string() ? json_display(value) : QString();
}

// A member shown as text, with null treated like an absent member.
QString shown_or(const Json& obj, std::string_view key, const QString& fallback) {
    const Json& value = json_member(obj, key);
    return value.is_null() ? fallback : json_display(value);
}

// The member, or the alternative when the member counts as missing (absent, null, false, 0,
// empty).
const Json& first_present(const Json& obj, std::string_view key, std::string_view alternative) {
    const Json& value = json_member(obj, key);
    return json_falsy(value) ? json_member(obj, alternative) : value;
}

QString plan_name(const Json& tier) {
    if (tier.is_null())
        return QStringLiteral("Basic");
    if (tier.is_string()) {
        static const std::array<std::pair<const char*, const char*>, 4> plans{{
            {"basic", "Basic"},
            {"pro", "Pro"},
            {"business", "Business"},
            {"vip", "VIP"},
        }};
        const auto& text = tier.get_ref<const std::string&>();
        for (const auto& [key, name] : plans) {
            if (text == key)
                return QString::fromLatin1(name);
        }
    }
    return json_display(tier);
}

QString capitalised(const QString& text) {
    if (text.isEmpty())
        return text;
    return text.left(1).toUpper() + text.mid(1).toLower();
}

// A device id for the removal path: an integer, or text made of digits only. Anything else
// counts as absent, so that no text from the service ever shapes the request's path.
long long device_id(const Json& device) {
    const Json& id = json_member(device, "id");
    if (id.is_number_integer() || id.is_number_unsigned())
        return id.get<long long>();
    if (id.is_string()) {
        bool ok = false;
        const QString text = json_display(id);
        const long long value = text.toLongLong(&ok);
        static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
        if (ok && digits.match(text).hasMatch())
            return value;
    }
    return 0;
}

QLabel* sub_label(const QString& text) {
    return plain_label(text, QStringLiteral("sub"));
}

} // namespace

AccountView account_view(const ApiResult& result) {
    AccountView view;
    if (const api::CallResult read = api::read_account(result); !read.ok) {
        view.failed = true;
        view.failure = read.message;
        return view;
    }
    // An account member that is not an object yields the defaults below.
    const Json& account = result.contains("account") ? result["account"] : result;

    view.rows[QStringLiteral("tier")] = plan_name(json_member(account, "tier"));

    const Json& expiry = first_present(account, "expiry", "subscription_end");
    view.rows[QStringLiteral("expiry")] = expiry.is_null() ? DASH : json_display(expiry);

    const Json& devices = first_present(account, "device_count", "devices");
    view.rows[QStringLiteral("devices")] = devices.is_null() ? DASH : json_display(devices);

    const Json& bandwidth = first_present(account, "bandwidth_used_gb", "bandwidth");
    view.rows[QStringLiteral("bandwidth")] = bandwidth.is_null() ? DASH
                                             : bandwidth.is_number()
                                                 ? json_display(bandwidth) + QStringLiteral(" GB")
                                                 : json_display(bandwidth);

    view.rows[QStringLiteral("billing")] = capitalised(shown_or(account, "billing_status", DASH));
    return view;
}

std::vector<DeviceRow> device_rows(const ApiResult& result) {
    std::vector<DeviceRow> rows;
    const Json& devices = json_member(result, "devices");
    if (!devices.is_array())
        return rows;
    for (const Json& device : devices) {
        if (!device.is_object())
            continue;
        rows.push_back(DeviceRow{
            shown_or(device, "device_name", QStringLiteral("Unknown")),
            shown_or(device, "device_type", QStringLiteral("windows")),
            shown_or(device, "last_seen", DASH),
            device_id(device),
        });
    }
    return rows;
}

// ---- AccountWindow ----

AccountWindow::AccountWindow(SessionPtr session_, QWidget* parent)
    : QDialog(parent), session(std::move(session_)) {
    setWindowTitle(QStringLiteral("Halvora VPN — Account"));
    setFixedSize(460, 360);
    setStyleSheet(QSS);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->addWidget(plain_label(QStringLiteral("👤  ") + session_text(session, "email"),
                                  QStringLiteral("heading")));
    layout->addWidget(_build_card());
    status = sub_label(QStringLiteral("Loading…"));
    set_role(status, "status_label");
    layout->addWidget(status);
    layout->addStretch();
    layout->addLayout(_build_buttons());

    _load();
}

QWidget* AccountWindow::_build_card() {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    auto* card_layout = new QVBoxLayout(card);
    card_layout->setContentsMargins(16, 14, 16, 14);
    card_layout->setSpacing(8);
    const std::array<std::pair<const char*, const char*>, 5> captions{{
        {"tier", "Plan"},
        {"expiry", "Expires"},
        {"devices", "Devices"},
        {"bandwidth", "Bandwidth Used"},
        {"billing", "Billing Status"},
    }};
    for (const auto& [key, caption] : captions) {
        auto* row = new QHBoxLayout;
        QLabel* caption_label = sub_label(QString::fromLatin1(caption) + QLatin1Char(':'));
        caption_label->setFixedWidth(130);
        QLabel* value = plain_label(DASH);
        set_role(value, (std::string(key) + "_value").c_str());
        row->addWidget(caption_label);
        row->addWidget(value, 1);
        card_layout->addLayout(row);
        rows[QString::fromLatin1(key)] = value;
    }
    clear_label_backgrounds(card);
    return card;
}

QLayout* AccountWindow::_build_buttons() {
    auto* buttons = new QHBoxLayout;
    auto* refresh = new QPushButton(QStringLiteral("Refresh"));
    connect(refresh, &QPushButton::clicked, this, &AccountWindow::_load);
    auto* manage = new QPushButton(QStringLiteral("Manage →"));
    manage->setObjectName(QStringLiteral("flat"));
    connect(manage, &QPushButton::clicked, this,
            [this] { open_web_page(this, web_base() + QStringLiteral("/dashboard")); });
    auto* close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(refresh);
    buttons->addWidget(manage);
    buttons->addStretch();
    buttons->addWidget(close);
    return buttons;
}

void AccountWindow::_load() {
    status->setText(QStringLiteral("Loading…"));
    const QString token = session ? session->token() : QString();
    // The answer is dropped when the dialog is gone by then.
    run_then([token] { return api::account(token); }, this,
             [this](const api::CallResult& result) { _apply(result.object); });
}

void AccountWindow::_apply(const ApiResult& result) {
    const AccountView view = account_view(result);
    if (view.failed) {
        status->setText(view.failure);
        return;
    }
    for (const char* key : {"tier", "expiry", "devices", "bandwidth", "billing"})
        rows[QString::fromLatin1(key)]->setText(view.rows.at(QString::fromLatin1(key)));
    status->setText(QString());
}

// ---- DeviceManagerDialog ----

DeviceManagerDialog::DeviceManagerDialog(SessionPtr session_, QWidget* parent)
    : QDialog(parent), session(std::move(session_)) {
    setWindowTitle(QStringLiteral("Halvora VPN — My Devices"));
    setFixedSize(520, 340);
    setStyleSheet(QSS);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->addWidget(sub_label(QStringLiteral("Devices on your account:")));

    table = new QTableWidget(0, 4);
    set_role(table, "device_table");
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Device"), QStringLiteral("Type"), QStringLiteral("Last Seen"), QString()});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    // Tab leaves the table instead of walking its cells, so the keyboard never gets stuck in it;
    // arrows pick the row and Delete removes its device.
    table->setTabKeyNavigation(false);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setAccessibleName(QStringLiteral("Devices on your account"));
    table->installEventFilter(this);
    layout->addWidget(table);

    status = sub_label(QStringLiteral("Loading…"));
    set_role(status, "status_label");
    layout->addWidget(status);

    auto* buttons = new QHBoxLayout;
    remove_selected = new QPushButton(QStringLiteral("Remove Selected"));
    remove_selected->setObjectName(QStringLiteral("danger"));
    remove_selected->setAccessibleName(QStringLiteral("Remove selected device"));
    remove_selected->setEnabled(false);
    connect(remove_selected, &QPushButton::clicked, this, &DeviceManagerDialog::_remove_current);
    connect(table, &QTableWidget::itemSelectionChanged, this,
            [this] { remove_selected->setEnabled(!table->selectedItems().isEmpty()); });
    buttons->addWidget(remove_selected);
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    _load();
}

void DeviceManagerDialog::_remove_current() {
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    if (selected.isEmpty())
        return;
    const QTableWidgetItem* first = table->item(selected.first()->row(), 0);
    if (first)
        _remove(first->data(Qt::UserRole).toLongLong());
}

bool DeviceManagerDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == table && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        _remove_current();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void DeviceManagerDialog::_load() {
    const QString token = session ? session->token() : QString();
    // A failed call lists no device; the answer is dropped when the dialog is gone by then.
    run_then([token] { return api::devices(token); }, this,
             [this](const api::CallResult& result) { _apply(result.object); });
}

void DeviceManagerDialog::_apply(const ApiResult& result) {
    const std::vector<DeviceRow> devices = device_rows(result);
    table->setRowCount(0);
    for (const DeviceRow& device : devices) {
        const int row = table->rowCount();
        table->insertRow(row);
        auto* name = new QTableWidgetItem(device.name);
        name->setData(Qt::UserRole, device.id);
        table->setItem(row, 0, name);
        table->setItem(row, 1, new QTableWidgetItem(device.type));
        table->setItem(row, 2, new QTableWidgetItem(device.last_seen));
        auto* remove = new QPushButton(QStringLiteral("Remove"));
        remove->setObjectName(QStringLiteral("danger"));
        // The sheet's general button asks for 40 px of content plus padding, which would win
        // over a fixed height and spill out of the table row; only the height is relaxed here.
        remove->setStyleSheet(QStringLiteral("min-height: 0px; padding: 4px 20px;"));
        remove->setFixedHeight(28);
        // Inside a cell a button is out of the keyboard's and the screen reader's reach; those
        // use the row's selection with "Remove Selected" or Delete instead.
        remove->setFocusPolicy(Qt::NoFocus);
        remove->setAccessibleName(QStringLiteral("Remove ") + device.name);
        const long long id = device.id;
        connect(remove, &QPushButton::clicked, this, [this, id] { _remove(id); });
        table->setCellWidget(row, 3, remove);
    }
    status->setText(QStringLiteral("%1 device(s)").arg(static_cast<qsizetype>(devices.size())));
}

void DeviceManagerDialog::_remove(long long id) {
    // The box is this dialog's child: the removal starts only on Yes and while the dialog exists.
    ask(this, QStringLiteral("Remove"), QStringLiteral("Remove this device?"), [this, id] {
        const QString token = session ? session->token() : QString();
        // The answer is not read and every failure is ignored: the reload shows the outcome.
        run_then([id, token] { (void)api::remove_device(id, token); }, this, [this] { _load(); });
    });
}

} // namespace halvora
