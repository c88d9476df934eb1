// The scanner window: sweeps the home network through the scanner engine on a ScanThread,
// shows every found device as a DeviceCard, counts devices, cameras, guests and known devices,
// remembers every device in the known-device store (known_devices.json in platform::config_dir()),
// and uploads one device or all of them to the dashboard on background threads.
#pragma once

#include "json/json_form.h"
#include "scanner/halvora_scanner.h"
#include "service/session.h"

#include <QDialog>
#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <stop_token>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace halvora::scanner {

// --- Constants ------------------------------------------------------------------------------

inline constexpr int FIRST_SCAN_DELAY_MS = 300; // the first scan follows the opening by this
inline constexpr int AUTO_SCAN_MS = 120000;     // auto_timer: a new scan every 2 minutes
inline constexpr int CARD_NAME_MAX = 26;        // longer names are cut to 24 characters + "…"

// Type key -> the icon shown on a card; any other key, or none, shows "❓".
extern const QMap<QString, QString> ICON_MAP;
QString card_icon(const QString& type);

// The name a card shows: host name, else type name, else "Unknown"; more than 26 characters
// become the first 24 followed by "…" (counted in characters, not UTF-16 units).
QString card_name(const Json& device);

// --- Known-device store ---------------------------------------------------------------------

// known_devices.json in platform::config_dir()
QString KNOWN_FILE();

// The store: hardware address -> {name, vendor, first_seen, last_seen}. A missing, unreadable
// or unparsable file, or one that does not hold an object, gives the empty object.
Json load_known();

// Replaces the file with the whole store (two-blank indentation, ASCII), atomically, creating
// its folder when missing. False when it could not be written; the old file then stays whole.
bool save_known(const Json& known);

// Records one DeviceRecord under its hardware address (first_seen kept from an existing entry,
// last_seen now) and saves the store. False when the store could not be written.
bool mark_known(const Json& device);

// --- Scan thread ----------------------------------------------------------------------------

// One scan: resets the engine's state, runs the sweep on a thread of its own, emits progress
// every poll interval while it runs and then scan_finished once with the devices. The name
// scan_finished keeps it apart from QThread::finished, which follows when run() has returned.
// The window does not own the object: finished -> deleteLater releases it after its run, so a
// window closed or destroyed mid-scan never destroys a running thread. request_stop() (from
// any thread) ends the sweep early: its probes stop and it ends with what it had finished.
class ScanThread final : public QThread {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScanThread)

public:
    // stand_in, when set, replaces the sweep: the scan finds what it returns.
    explicit ScanThread(int poll_ms = SCAN_POLL_MS, SweepOptions sweep = {},
                        std::function<DeviceList()> stand_in = {});

    void request_stop() { _stop.request_stop(); }

signals:
    void progress(int pct, const QString& message);
    void scan_finished(const halvora::scanner::DeviceList& devices);

protected:
    void run() override;

private:
    int _poll_ms;
    SweepOptions _sweep;
    std::function<DeviceList()> _stand_in;
    std::stop_source _stop; // thread-safe by itself
};

// --- Device card ----------------------------------------------------------------------------

class DeviceCard final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceCard)

public:
    DeviceCard(Json device, bool is_known, QWidget* parent = nullptr);

    const Json& device() const { return _device; }
    bool is_known() const { return _is_known; }

signals:
    void add_to_vpn_clicked(const halvora::Json& device);

private:
    // The top row: icon, name over address, and the GUEST badge for a device not known before.
    void _build_header(QVBoxLayout* card, const QString& type);

    // The card's parts carry roles (widget_role.h): icon_label, name_label, ip_label,
    // guest_label (only for guests), vendor_label ("<vendor>  ·  <mac>"), camera_label (only for
    // cameras and RTSP ports), ports_label (only when ports are open), vpn_button.
    QLabel* icon_lbl = nullptr;
    QLabel* name_lbl = nullptr;
    QLabel* ip_lbl = nullptr;
    QLabel* guest_lbl = nullptr;
    QLabel* vendor_lbl = nullptr;
    QLabel* camera_lbl = nullptr;
    QLabel* ports_lbl = nullptr;
    QPushButton* vpn_btn = nullptr;
    Json _device;
    bool _is_known;
};

// --- Window ---------------------------------------------------------------------------------

// Intervals of the window and its sweeps; tests change them.
struct ScannerTimings {
    int first_scan_delay_ms = FIRST_SCAN_DELAY_MS;
    int auto_scan_ms = AUTO_SCAN_MS;
    int poll_ms = SCAN_POLL_MS;
    SweepOptions sweep = {};
    // Replaces the sweep of the network when set: each scan finds what it returns. The program
    // never sets it; the exit probe uses it for a network of its own without tools.
    std::function<DeviceList()> stand_in_sweep = {};
};

class ScannerWindow final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScannerWindow)

public:
    explicit ScannerWindow(SessionPtr session, QWidget* parent = nullptr,
                           ScannerTimings timings = {});
    ~ScannerWindow() override;

    // The devices of the last finished scan.
    const DeviceList& devices() const { return _devices; }

    // Asked before each scan and when one ends: whether a VPN tunnel now keeps the local network
    // out of reach. While it does, no scan starts and the status says so instead of reporting
    // an empty network. Unset: never.
    void set_lan_blocked_check(std::function<bool()> blocked) { _lan_blocked = std::move(blocked); }
    // The status text while the local network is out of reach.
    static inline const QString LAN_BLOCKED_TEXT =
        QStringLiteral(u"The VPN tunnel blocks the local network \u2014 disconnect to scan it.");
    // The thread of the current or last scan while it exists.
    ScanThread* scan_thread() const { return _scan_thread; }
    bool scanning() const { return _scanning; }

    // The number shown by a count box (the boxes' roles: devices_stat, cameras_stat, guests_stat,
    // known_stat).
    static QString stat_value(const QFrame* box);

public slots:
    // Every way of closing (Close, the title bar, Escape) ends here.
    void done(int result) override;

private:
    void _start_scan();
    void _sync_all();
    void _add_to_vpn(const Json& device);

    // The window's rows from the top: title and hint, the four count boxes, Scan Now / Sync All
    // / Close, and the scroll area the cards go into (progress and status sit in between).
    void _build_header(QVBoxLayout* root);
    void _build_stats(QVBoxLayout* root);
    void _build_buttons(QVBoxLayout* root);
    void _build_cards_area(QVBoxLayout* root);

    void _on_progress(int pct, const QString& message);
    void _on_finished(const DeviceList& devices);
    void _render_cards();
    void _show_empty(const QString& message);
    void _clear_cards();
    QFrame* _stat_box(const QString& number, const QString& label);
    static void _set_stat(QFrame* box, const QString& value);
    void _start_upload(const Json& list, const QString& ok_text, const QString& failed_text);

    // The window's parts carry roles (widget_role.h): progress, status_label, the count boxes
    // (see stat_value), scan_button, sync_button, close_button, card_column (the widget whose
    // column holds the cards or the one empty-text label) and auto_scan_timer.
    QProgressBar* progress_bar = nullptr;
    QLabel* status_lbl = nullptr;
    QFrame* devices_box = nullptr;
    QFrame* cameras_box = nullptr;
    QFrame* guests_box = nullptr;
    QFrame* known_box = nullptr;
    QPushButton* scan_btn = nullptr;
    QPushButton* sync_btn = nullptr;
    QPushButton* close_btn = nullptr;
    QScrollArea* scroll = nullptr;
    QWidget* cards_widget = nullptr;
    QVBoxLayout* cards_layout = nullptr;
    QTimer* auto_timer = nullptr;

    SessionPtr _session;
    ScannerTimings _timings;
    std::function<bool()> _lan_blocked;
    DeviceList _devices;
    QPointer<ScanThread> _scan_thread;
    QTimer* _first_timer = nullptr;
    bool _scanning = false;
    // Raised by every close: results of scans and uploads started before it are dropped.
    quint64 _generation = 0;
};

} // namespace halvora::scanner
