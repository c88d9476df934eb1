#include "scanner/scanner_widget.h"

#include "log/hv_logger.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/user_files.h"
#include "service/run_then.h"
#include "service/endpoints.h"
#include "ui/plain_text.h"
#include "ui/style_sheets.h"
#include "ui/widget_role.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace halvora::scanner {

namespace {

QString member_text(const Json& obj, std::string_view key) {
    return json_string(obj, key).value_or(QString());
}

// The port numbers of a record's open_ports, in record order.
QList<int> open_port_numbers(const Json& device) {
    QList<int> ports;
    const Json& list = json_member(device, "open_ports");
    if (!list.is_array())
        return ports;
    for (const Json& entry : list) {
        const Json& port = json_member(entry, "port");
        if (port.is_number_integer())
            ports.append(port.get<int>());
    }
    return ports;
}

QString device_mac(const Json& device) {
    return member_text(device, "mac");
}

// The name a KnownDevice records: host name, else type name, else "Unknown".
QString record_name(const Json& device) {
    QString name = member_text(device, "hostname");
    if (name.isEmpty())
        name = member_text(device, "type_name");
    if (name.isEmpty())
        name = QStringLiteral("Unknown");
    return name;
}

} // namespace

// --- Icons and names ------------------------------------------------------------------------

const QMap<QString, QString> ICON_MAP = {
    {QStringLiteral("ip_camera"), QStringLiteral(u"\U0001F4F7")},
    {QStringLiteral("printer"), QStringLiteral(u"\U0001F5A8\uFE0F")},
    {QStringLiteral("gaming"), QStringLiteral(u"\U0001F3AE")},
    {QStringLiteral("smart_home"), QStringLiteral(u"\U0001F3E0")},
    {QStringLiteral("streaming"), QStringLiteral(u"\U0001F4FA")},
    {QStringLiteral("router"), QStringLiteral(u"\U0001F4F6")},
    {QStringLiteral("computer"), QStringLiteral(u"\U0001F4BB")},
    {QStringLiteral("server"), QStringLiteral(u"\U0001F5A5\uFE0F")},
    {QStringLiteral("plex"), QStringLiteral(u"\U0001F3AC")},
    {QStringLiteral("jellyfin"), QStringLiteral(u"\U0001F3AC")},
    {QStringLiteral("unknown"), QStringLiteral(u"\u2753")},
    {QStringLiteral("device"), QStringLiteral(u"\U0001F4DF")},
};

QString card_icon(const QString& type) {
    return ICON_MAP.value(type, QStringLiteral(u"\u2753"));
}

QString card_name(const Json& device) {
    return cut_chars(record_name(device), CARD_NAME_MAX, CARD_NAME_MAX - 2,
                     QStringLiteral(u"\u2026"));
}

// --- Known-device store ---------------------------------------------------------------------

QString KNOWN_FILE() {
    return paths::known_file();
}

Json load_known() {
    const platform::UserFileResult read = platform::user_file_read(KNOWN_FILE());
    if (read.kind == platform::UserFileResult::Link)
        hv_logger::error(QStringLiteral("The known devices were not read: ") + read.why);
    if (!read.done())
        return Json::object();
    const QByteArray& bytes = read.bytes;
    const std::optional<Json> parsed =
        json_parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_object())
        return Json::object();
    return *parsed;
}

bool save_known(const Json& known) {
    try {
        platform::ensure_config_dir();
        const QString text = QString::fromStdString(json_indented(known));
        const platform::UserFileResult saved =
            platform::user_file_replace(KNOWN_FILE(), platform::encode_text_file(text));
        if (saved.kind == platform::UserFileResult::Link)
            hv_logger::error(QStringLiteral("The known devices were not saved: ") + saved.why);
        return saved.done();
    } catch (const std::exception&) {
        return false;
    }
}

bool mark_known(const Json& device) {
    const QString mac = device_mac(device);
    Json known = load_known();
    const std::string key = to_utf8(mac);
    const std::string now = to_utf8(iso_timestamp_now());
    Json first_seen = now;
    if (known.contains(key)) {
        const Json& earlier = json_member(known[key], "first_seen");
        if (!earlier.is_null())
            first_seen = earlier;
    }
    Json entry = Json::object();
    entry["name"] = to_utf8(record_name(device));
    entry["vendor"] = to_utf8(member_text(device, "vendor"));
    entry["first_seen"] = std::move(first_seen);
    entry["last_seen"] = now;
    known[key] = std::move(entry); // an existing member keeps its place
    return save_known(known);
}

// --- Threads --------------------------------------------------------------------------------

ScanThread::ScanThread(int poll_ms, SweepOptions sweep, std::function<DeviceList()> stand_in)
    : _poll_ms(poll_ms), _sweep(sweep), _stand_in(std::move(stand_in)) {
    setObjectName(QStringLiteral("scan-thread"));
}

void ScanThread::run() {
    if (_stand_in) {
        emit scan_finished(_stand_in());
        return;
    }
    const DeviceList devices =
        run_scan([this](int pct, const QString& message) { emit progress(pct, message); }, _poll_ms,
                 _stop.get_token(), _sweep);
    emit scan_finished(devices);
}

// --- Device card ----------------------------------------------------------------------------

DeviceCard::DeviceCard(Json device, bool is_known, QWidget* parent)
    : QFrame(parent), _device(std::move(device)), _is_known(is_known) {
    const QString type = member_text(_device, "type");
    const QList<int> ports = open_port_numbers(_device);
    const bool rtsp = ports.contains(554) || ports.contains(8554);
    const bool camera = type == QStringLiteral("ip_camera");

    setObjectName(camera      ? QStringLiteral("card_camera")
                  : !is_known ? QStringLiteral("card_guest")
                              : QStringLiteral("card"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(4);
    _build_header(layout, type);

    vendor_lbl = plain_label(member_text(_device, "vendor") + QStringLiteral(u"  \u00B7  ") +
                             member_text(_device, "mac"));
    set_role(vendor_lbl, "vendor_label");
    vendor_lbl->setStyleSheet(CARD_VENDOR_QSS);
    layout->addWidget(vendor_lbl);

    if (camera || rtsp) {
        QString text = QStringLiteral(u"\U0001F534  CAMERA DETECTED");
        if (rtsp)
            text += QStringLiteral(u"  \u00B7  RTSP STREAM");
        camera_lbl = plain_label(text, QStringLiteral("camera"));
        set_role(camera_lbl, "camera_label");
        layout->addWidget(camera_lbl);
    }

    if (!ports.isEmpty()) {
        QStringList shown;
        for (int port : ports.first(qMin<qsizetype>(ports.size(), 6)))
            shown.append(QStringLiteral(":%1").arg(port));
        ports_lbl = plain_label(shown.join(QStringLiteral("  ")));
        set_role(ports_lbl, "ports_label");
        ports_lbl->setStyleSheet(CARD_PORTS_QSS);
        layout->addWidget(ports_lbl);
    }

    vpn_btn = new QPushButton(QStringLiteral("+ Add to VPN"));
    set_role(vpn_btn, "vpn_button");
    vpn_btn->setObjectName(QStringLiteral("vpn"));
    vpn_btn->setFixedHeight(30);
    connect(vpn_btn, &QPushButton::clicked, this, [this] { emit add_to_vpn_clicked(_device); });
    layout->addWidget(vpn_btn);
    clear_label_backgrounds(this);
}

void DeviceCard::_build_header(QVBoxLayout* card, const QString& type) {
    auto* header = new QHBoxLayout;
    icon_lbl = plain_label(card_icon(type));
    set_role(icon_lbl, "icon_label");
    icon_lbl->setStyleSheet(CARD_ICON_QSS);
    icon_lbl->setFixedWidth(36);
    header->addWidget(icon_lbl);

    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    name_lbl = plain_label(card_name(_device));
    set_role(name_lbl, "name_label");
    name_lbl->setStyleSheet(CARD_NAME_QSS);
    ip_lbl = plain_label(member_text(_device, "ip"));
    set_role(ip_lbl, "ip_label");
    ip_lbl->setStyleSheet(CARD_IP_QSS);
    column->addWidget(name_lbl);
    column->addWidget(ip_lbl);
    header->addLayout(column, 1);

    if (!_is_known) {
        guest_lbl = plain_label(QStringLiteral("GUEST"));
        set_role(guest_lbl, "guest_label");
        guest_lbl->setStyleSheet(GUEST_BADGE_QSS);
        header->addWidget(guest_lbl);
    }
    card->addLayout(header);
}

// --- Window ---------------------------------------------------------------------------------

ScannerWindow::ScannerWindow(SessionPtr session, QWidget* parent, ScannerTimings timings)
    : QDialog(parent), _session(std::move(session)), _timings(timings) {
    setWindowTitle(QStringLiteral(u"Halvora VPN \u2014 Network Scanner"));
    setMinimumSize(720, 560);
    setStyleSheet(SCANNER_QSS);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 14, 16, 14);
    root->setSpacing(10);
    _build_header(root);

    progress_bar = new QProgressBar;
    set_role(progress_bar, "progress");
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setFixedHeight(6);
    progress_bar->setTextVisible(false);
    root->addWidget(progress_bar);

    status_lbl = plain_label(QStringLiteral("Ready"), QStringLiteral("sub"));
    set_role(status_lbl, "status_label");
    root->addWidget(status_lbl);

    _build_stats(root);
    _build_buttons(root);
    _build_cards_area(root);
    _show_empty(QStringLiteral("Click 'Scan Now' to discover devices on your network."));

    auto_timer = new QTimer(this);
    set_role(auto_timer, "auto_scan_timer");
    auto_timer->setInterval(_timings.auto_scan_ms);
    connect(auto_timer, &QTimer::timeout, this, &ScannerWindow::_start_scan);

    _first_timer = new QTimer(this);
    _first_timer->setSingleShot(true);
    _first_timer->setInterval(_timings.first_scan_delay_ms);
    connect(_first_timer, &QTimer::timeout, this, &ScannerWindow::_start_scan);
    _first_timer->start();
}

void ScannerWindow::_build_header(QVBoxLayout* root) {
    auto* header = new QHBoxLayout;
    auto* title =
        plain_label(QStringLiteral(u"\U0001F50D  Network Scanner"), QStringLiteral("title"));
    auto* hint = plain_label(QStringLiteral("Auto re-scans every 2 min"), QStringLiteral("sub"));
    header->addWidget(title);
    header->addStretch();
    header->addWidget(hint);
    root->addLayout(header);
}

void ScannerWindow::_build_stats(QVBoxLayout* root) {
    auto* stats = new QHBoxLayout;
    devices_box = _stat_box(QStringLiteral("0"), QStringLiteral("Devices"));
    set_role(devices_box, "devices_stat");
    cameras_box = _stat_box(QStringLiteral("0"), QStringLiteral("Cameras"));
    set_role(cameras_box, "cameras_stat");
    guests_box = _stat_box(QStringLiteral("0"), QStringLiteral("Guests"));
    set_role(guests_box, "guests_stat");
    known_box = _stat_box(QStringLiteral("0"), QStringLiteral("Known"));
    set_role(known_box, "known_stat");
    for (QFrame* box : {devices_box, cameras_box, guests_box, known_box})
        stats->addWidget(box);
    root->addLayout(stats);
}

void ScannerWindow::_build_buttons(QVBoxLayout* root) {
    auto* buttons = new QHBoxLayout;
    scan_btn = new QPushButton(QStringLiteral(u"\U0001F50D  Scan Now"));
    set_role(scan_btn, "scan_button");
    scan_btn->setObjectName(QStringLiteral("scan"));
    scan_btn->setFixedHeight(40);
    sync_btn = new QPushButton(QStringLiteral(u"\u2601  Sync All to Dashboard"));
    set_role(sync_btn, "sync_button");
    close_btn = new QPushButton(QStringLiteral("Close"));
    set_role(close_btn, "close_button");
    close_btn->setObjectName(QStringLiteral("close"));
    // No default button: Enter must not close the window or start anything by accident.
    for (QPushButton* b : {scan_btn, sync_btn, close_btn})
        b->setAutoDefault(false);
    buttons->addWidget(scan_btn);
    buttons->addWidget(sync_btn);
    buttons->addStretch();
    buttons->addWidget(close_btn);
    root->addLayout(buttons);
    connect(scan_btn, &QPushButton::clicked, this, &ScannerWindow::_start_scan);
    connect(sync_btn, &QPushButton::clicked, this, &ScannerWindow::_sync_all);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
}

void ScannerWindow::_build_cards_area(QVBoxLayout* root) {
    scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    style_scroll_bars(scroll);
    cards_widget = new QWidget;
    set_role(cards_widget, "card_column");
    cards_layout = new QVBoxLayout(cards_widget);
    cards_layout->setSpacing(8);
    cards_layout->setAlignment(Qt::AlignTop);
    scroll->setWidget(cards_widget);
    root->addWidget(scroll, 1);
}

// A running scan is asked to stop, as on a close, and a running upload goes on; both end by
// themselves: their thread objects are not ours, and their connections to this window go away
// with it.
ScannerWindow::~ScannerWindow() {
    if (_scan_thread)
        _scan_thread->request_stop();
}

QFrame* ScannerWindow::_stat_box(const QString& number, const QString& label) {
    auto* box = new QFrame;
    box->setObjectName(QStringLiteral("card"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(2);
    auto* value = plain_label(number, QStringLiteral("title"));
    value->setAlignment(Qt::AlignCenter);
    auto* caption = plain_label(label, QStringLiteral("sub"));
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(value);
    layout->addWidget(caption);
    clear_label_backgrounds(box);
    return box;
}

void ScannerWindow::_set_stat(QFrame* box, const QString& value) {
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("title")))
        label->setText(value);
}

QString ScannerWindow::stat_value(const QFrame* box) {
    const auto* label = box->findChild<QLabel*>(QStringLiteral("title"));
    return label ? label->text() : QString();
}

void ScannerWindow::_clear_cards() {
    while (QLayoutItem* item = cards_layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            delete w;
        delete item;
    }
}

void ScannerWindow::_show_empty(const QString& message) {
    _clear_cards();
    auto* label = plain_label(QStringLiteral(u"\U0001F50D  ") + message, QStringLiteral("sub"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    cards_layout->addWidget(label);
}

void ScannerWindow::_start_scan() {
    // One scan at a time per window. The flag (not isRunning) decides, so that a scan whose
    // result has been handled counts as over even while its thread is still returning.
    if (_scanning)
        return;
    if (_lan_blocked && _lan_blocked()) {
        status_lbl->setText(LAN_BLOCKED_TEXT);
        return;
    }
    _scanning = true;
    scan_btn->setEnabled(false);
    scan_btn->setText(QStringLiteral(u"\u23F3  Scanning\u2026"));
    progress_bar->setValue(0);
    status_lbl->setText(QStringLiteral(u"Starting scan\u2026"));

    // No parent: it may outlive this window.
    auto* thread = new ScanThread(_timings.poll_ms, _timings.sweep, _timings.stand_in_sweep);
    const quint64 generation = _generation;
    connect(thread, &ScanThread::progress, this, [this, generation](int pct, const QString& msg) {
        if (generation == _generation)
            _on_progress(pct, msg);
    });
    connect(thread, &ScanThread::scan_finished, this,
            [this, generation](const DeviceList& devices) {
                if (generation == _generation)
                    _on_finished(devices);
            });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    _scan_thread = thread;
    thread->start();
    auto_timer->start();
}

void ScannerWindow::_on_progress(int pct, const QString& message) {
    progress_bar->setValue(pct);
    status_lbl->setText(message);
}

void ScannerWindow::_on_finished(const DeviceList& devices) {
    _scanning = false;
    _devices = devices;
    progress_bar->setValue(100);
    status_lbl->setText(QStringLiteral("Found %1 devices").arg(_devices.size()));
    scan_btn->setEnabled(true);
    scan_btn->setText(QStringLiteral(u"\U0001F50D  Scan Now"));
    _render_cards();
    // A tunnel that came up during the sweep kept the devices from answering.
    if (_lan_blocked && _lan_blocked()) {
        status_lbl->setText(LAN_BLOCKED_TEXT);
        return;
    }

    // A store that cannot be written stops the recording of this scan (the next device would
    // fail the same way) and says so under the count; the cards stay as drawn.
    for (const Json& device : _devices) {
        if (device_mac(device).isEmpty())
            continue;
        if (!mark_known(device)) {
            status_lbl->setText(
                QStringLiteral(u"Found %1 devices \u2014 the known-device list could not be saved.")
                    .arg(_devices.size()));
            break;
        }
    }
}

void ScannerWindow::_render_cards() {
    _clear_cards();
    if (_devices.isEmpty()) {
        for (QFrame* box : {devices_box, cameras_box, guests_box, known_box})
            _set_stat(box, QStringLiteral("0"));
        _show_empty(QStringLiteral("No devices found on your network."));
        return;
    }
    const Json known = load_known();
    const auto is_known = [&known](const Json& d) {
        return known.contains(to_utf8(device_mac(d)));
    };
    const auto is_camera = [](const Json& d) {
        return member_text(d, "type") == QStringLiteral("ip_camera");
    };

    DeviceList cameras, guests, rest;
    for (const Json& d : _devices) {
        if (is_camera(d))
            cameras.append(d);
        else if (!is_known(d))
            guests.append(d);
        else
            rest.append(d);
    }
    qsizetype guest_count = 0;
    for (const Json& d : _devices)
        guest_count += is_known(d) ? 0 : 1;

    _set_stat(devices_box, QString::number(_devices.size()));
    _set_stat(cameras_box, QString::number(cameras.size()));
    _set_stat(guests_box, QString::number(guest_count));
    _set_stat(known_box, QString::number(_devices.size() - guest_count));

    for (const DeviceList* group : {&cameras, &guests, &rest}) {
        for (const Json& d : *group) {
            auto* card = new DeviceCard(d, is_known(d));
            connect(card, &DeviceCard::add_to_vpn_clicked, this, &ScannerWindow::_add_to_vpn);
            cards_layout->addWidget(card);
        }
    }
}

void ScannerWindow::_start_upload(const Json& list, const QString& ok_text,
                                  const QString& failed_text) {
    // The session's token, read once here: the record may change while the upload runs. The
    // engine keeps it as its own token too.
    const QString token = _session ? _session->token() : QString();
    set_auth_token(token);
    const quint64 generation = _generation;
    // The end of the process waits for the upload (its call is cut short then).
    run_then([list, token] { return api::upload_devices(list, token).ok; }, this,
             [this, generation, ok_text, failed_text](bool uploaded) {
                 if (generation == _generation)
                     status_lbl->setText(uploaded ? ok_text : failed_text);
             });
}

void ScannerWindow::_add_to_vpn(const Json& device) {
    const QString ip = member_text(device, "ip");
    const QString type_name = member_text(device, "type_name");
    const QString what = ip + QStringLiteral(u" \u2014 ") + type_name;
    _start_upload(Json::array({device}), QStringLiteral(u"\u2705 Added:  ") + what,
                  QStringLiteral(u"\u274C Failed:  ") + what);
    status_lbl->setText(QStringLiteral(u"Syncing %1\u2026").arg(ip));
}

void ScannerWindow::_sync_all() {
    if (_devices.isEmpty()) {
        status_lbl->setText(QStringLiteral(u"Nothing to sync \u2014 scan first."));
        return;
    }
    Json list = Json::array(); // a snapshot: a scan finishing meanwhile changes nothing here
    for (const Json& d : _devices)
        list.push_back(d);
    const qsizetype n = _devices.size();
    _start_upload(list, QStringLiteral(u"\u2705 Synced: %1 devices").arg(n),
                  QStringLiteral(u"\u274C Failed: %1 devices").arg(n));
    status_lbl->setText(QStringLiteral(u"Syncing %1 devices\u2026").arg(n));
}

void ScannerWindow::done(int result) {
    auto_timer->stop();
    _first_timer->stop();
    // A scan still running stops its probes and ends in the background, an upload runs to its
    // end; the results of both are dropped.
    ++_generation;
    if (_scan_thread)
        _scan_thread->request_stop();
    if (_scanning) {
        _scanning = false;
        scan_btn->setEnabled(true);
        scan_btn->setText(QStringLiteral(u"\U0001F50D  Scan Now"));
    }
    QDialog::done(result);
}

} // namespace halvora::scanner
