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
    explicit ScanThread(int poll_ms = SCAN_POLL_MS, SweepOptions sweep = {});

    void request_stop() { _stop.request_stop(); }

signals:
    void progress(int pct, const QString& message);
    void scan_finished(const halvora::scanner::DeviceList& devices);

protected:
    void run() override;

private:
    int _poll_ms;
    SweepOptions _sweep;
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

    // The parts of the card; the optional ones are null when the card has none. The card alone
    // changes them.
    QLabel* icon_label() const { return icon_lbl; }
    QLabel* name_label() const { return name_lbl; }
    QLabel* ip_label() const { return ip_lbl; }
    QLabel* guest_label() const { return guest_lbl; }   // only for guests
    QLabel* vendor_label() const { return vendor_lbl; } // "<vendor>  ·  <mac>"
    QLabel* camera_label() const { return camera_lbl; } // only for cameras and RTSP ports
    QLabel* ports_label() const { return ports_lbl; }   // only when ports are open
    QPushButton* vpn_button() const { return vpn_btn; }

signals:
    void add_to_vpn_clicked(const halvora::Json& device);

private:
    // The top row: icon, name over address, and the GUEST badge for a device not known before.
    void _build_header(QVBoxLayout* card, const QString& type);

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

    // The window's widgets, for whoever looks it over; the window alone changes them.
    QProgressBar* progress() const { return progress_bar; }
    QLabel* status_label() const { return status_lbl; }
    // The count boxes (read with stat_value).
    const QFrame* devices_stat() const { return devices_box; }
    const QFrame* cameras_stat() const { return cameras_box; }
    const QFrame* guests_stat() const { return guests_box; }
    const QFrame* known_stat() const { return known_box; }
    QPushButton* scan_button() const { return scan_btn; }
    QPushButton* sync_button() const { return sync_btn; }
    QPushButton* close_button() const { return close_btn; }
    // The column of cards (or of the one empty-text label) in the scroll area.
    const QVBoxLayout* card_column() const { return cards_layout; }
    // The timer of the automatic re-scan.
    const QTimer* auto_scan_timer() const { return auto_timer; }

    // The number shown by a count box.
    static QString stat_value(const QFrame* box);

    // Test seams: the automatic re-scan's tick, and a card's "+ Add to VPN" for a device.
    void start_scan_for_test() { _start_scan(); }
    void add_to_vpn_for_test(const Json& device) { _add_to_vpn(device); }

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
