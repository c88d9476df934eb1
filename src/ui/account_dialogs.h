// The account dialog and the device dialog that the VPN page opens modally. Each fetches its data
// from the service on a plain background thread and applies the answer on the interface thread;
// an answer that arrives after its dialog is gone is dropped.
#pragma once

#include "json/json_form.h"
#include "service/session.h"

#include <QDialog>
#include <QString>

#include <map>
#include <vector>

class QLabel;
class QLayout;
class QTableWidget;

namespace halvora {

// What the account dialog shows for one answer of GET account: either a failure text for the
// status line (the rows stay as they are) or the five row values, keyed as in AccountWindow::rows.
struct AccountView {
    bool failed = false;
    QString failure;                 // set when failed
    std::map<QString, QString> rows; // tier, expiry, devices, bandwidth, billing
};
AccountView account_view(const ApiResult& result);

// One row of the device dialog, taken from one element of the devices list.
struct DeviceRow {
    QString name;
    QString type;
    QString last_seen;
    long long id = 0;
};
// The rows of an answer of GET devices; elements that are not objects are skipped.
std::vector<DeviceRow> device_rows(const ApiResult& result);

class AccountWindow final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountWindow)

public:
    explicit AccountWindow(SessionPtr session, QWidget* parent = nullptr);

private:
    // Shows "Loading…" and fetches the account on a background thread.
    void _load();
    // The card of caption and value rows (filling rows), and the row of buttons.
    QWidget* _build_card();
    QLayout* _build_buttons();
    void _apply(const ApiResult& result);

    SessionPtr session;              // the window's own record; read only here
    std::map<QString, QLabel*> rows; // tier, expiry, devices, bandwidth, billing -> value label
    // Roles (widget_role.h) for whoever looks the dialog over: "<row key>_value" for the value
    // labels ("tier_value", …) and status_label.
    QLabel* status = nullptr;
};

class DeviceManagerDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceManagerDialog)

public:
    explicit DeviceManagerDialog(SessionPtr session, QWidget* parent = nullptr);

private:
    // Fetches the device list on a background thread and shows it when it arrives.
    void _load();
    // Opens the "Remove this device?" box and returns at once; Yes removes the device on a
    // background thread and reloads the list whatever the outcome.
    void _remove(long long id);
    void _apply(const ApiResult& result);
    void _remove_current();
    bool eventFilter(QObject* watched, QEvent* event) override;

    SessionPtr session;
    // Roles (widget_role.h) for whoever looks the dialog over: device_table, status_label.
    QTableWidget* table = nullptr;
    QLabel* status = nullptr;
    // Removes the device of the selected row: the keyboard's and the screen reader's road to
    // removal, since the Remove buttons inside the table's cells are reachable by mouse only.
    QPushButton* remove_selected = nullptr;
};

} // namespace halvora
