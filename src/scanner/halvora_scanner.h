// The scanner engine: one sweep of the local /24 network (ping every host address in
// parallel, read the ARP table, turn each entry into a DeviceRecord with host name, open ports
// and classification, several devices at a time), and the process-wide scan state that the
// scanner window polls. The engine has no window, writes no file and logs nothing; every
// operation returns a value.
#pragma once

#include "json/json_form.h"
#include "scanner/mac_vendors.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <stop_token>

namespace halvora::scanner {

// --- Limits ---------------------------------------------------------------------------------

inline constexpr int PING_TIMEOUT_S = 1;     // ping_host's default time-out
inline constexpr int PING_GRACE_MS = 1000;   // the child may run timeout + 1 s, then is killed
inline constexpr int PING_WAIT_MS = 3000;    // the sweep waits this long for each ping thread
inline constexpr int PORT_TIMEOUT_MS = 300;  // one TCP connect attempt
inline constexpr int ARP_TIMEOUT_MS = 10000; // arp -a; it answers at once from the system's cache
inline constexpr int SWEEP_HOSTS = 254;      // host addresses of a /24 network
inline constexpr int SCAN_POLL_MS = 400;     // the scan thread's status poll
// Devices analysed at once. Each holds one thread, its event dispatcher and its 17 probe
// sockets while it is analysed, so the analysis adds at most 16 threads and about 300
// descriptors to the process however many devices the table lists: far below the 1024
// descriptors a process may open by default on Linux, and well clear of what Windows allows.
// A /24 full of devices that drop every probe still ends in 16 rounds of one 0.3 s time-out.
inline constexpr int ANALYSIS_WORKERS = 16;
inline constexpr const char* FALLBACK_LOCAL_IP = "192.168.1.1";
inline constexpr const char* UDP_ROUTE_PROBE = "8.8.8.8"; // only used to pick a route

// Test and demo seams, read as settings (platform::setting) on every call (unset in the
// product):
// HALVORA_SCANNER_LOCAL_IP  replaces get_local_ip()'s answer (tests sweep 127.0.0.0/24);
// HALVORA_SCANNER_HOSTS     a hosts-format file ("127.0.0.5 cam-garage" lines) that
//                           get_hostname() answers from instead of the system resolver, so no
//                           reverse lookup leaves the machine.
inline constexpr const char* LOCAL_IP_ENV = "HALVORA_SCANNER_LOCAL_IP";
inline constexpr const char* HOSTS_ENV = "HALVORA_SCANNER_HOSTS";

struct PortProbe {
    int port;
    const char* service;
};

// Probed in exactly this order; check_ports keeps it.
inline constexpr std::array<PortProbe, 17> PROBE_PORTS{{
    {80, "http"},
    {443, "https"},
    {554, "rtsp"},
    {8080, "http-alt"},
    {8554, "rtsp-alt"},
    {8000, "http"},
    {8888, "http"},
    {9100, "printer-raw"},
    {515, "lpr-printer"},
    {631, "ipp-printer"},
    {5000, "upnp"},
    {32400, "plex"},
    {8096, "jellyfin"},
    {3389, "rdp"},
    {5900, "vnc"},
    {22, "ssh"},
    {23, "telnet"},
}};

// --- Types ----------------------------------------------------------------------------------

// One found device: a JSON object with the members id, ip, mac, hostname (null when none),
// vendor, type, type_name, icon, open_ports [{port, service}], is_local, discovered_at, in this
// order. It is also the device's form in the upload.
using DeviceRecord = Json;
using DeviceList = QList<DeviceRecord>;

struct ScanStatus {
    bool running = false;
    int progress = 0;
    QString message = QStringLiteral("Ready");
    bool operator==(const ScanStatus&) const = default;
};

struct ArpEntry {
    QString ip;
    QString mac;
    bool operator==(const ArpEntry&) const = default;
};
// The ARP table in its first-seen order, one entry per address.
using ArpTable = QList<ArpEntry>;

// How a sweep analyses the devices. The product uses the defaults; tests change them (one
// worker analyses the devices one after another, a long time-out keeps probes waiting).
struct SweepOptions {
    int workers = ANALYSIS_WORKERS;
    int probe_timeout_ms = PORT_TIMEOUT_MS;
};

// --- Discovery ------------------------------------------------------------------------------

// This computer's IPv4 address: the source address the system picks for a route to 8.8.8.8
// (a connected UDP socket sends nothing). "192.168.1.1" on any failure.
QString get_local_ip();

// The first three parts of get_local_ip(), e.g. "192.168.1".
QString get_network_range();

// The ping arguments of one form: Windows "-n 1 -w <ms> <ip>", others "-c 1 -W <s> <ip>".
QStringList ping_args(const QString& ip, int timeout, bool windows_form);

// One echo request through the system's ping; true when it exits 0 within timeout + 1 s.
bool ping_host(const QString& ip, int timeout = PING_TIMEOUT_S);

// Parses the text of `arp -a` in the Windows form ("127.0.0.5   aa-bb-..  dynamic") or the
// other one ("? (127.0.0.5) at aa:bb:.. [ether] on eth0"). Hardware addresses are upper-cased
// with colons; the broadcast address is skipped; a repeated address takes the later hardware
// address and keeps its first place.
ArpTable parse_arp_output(const QString& text, bool windows_form);

// Runs `arp -a` (`arp -a -n` off Windows: same output, no name lookups) and parses it. Empty
// when the tool cannot be run or does not answer within ARP_TIMEOUT_MS (ended, and logged).
ArpTable get_arp_table();

// The reverse-lookup name of ip, or none.
std::optional<QString> get_hostname(const QString& ip);

// The open ones of PROBE_PORTS, in probe order: [{"port": 80, "service": "http"}, ...]. The 17
// connects run at once, each with its 0.3 s time-out, so a device that answers none of them
// costs one time-out, not 17. Runs a local event loop for the probes; call it off the
// interface thread.
Json check_ports(const QString& ip);

// One sweep (see the file comment). Keeps its progress in the scan status and its records in
// the device list, and returns the records sorted by address. Sweeps never overlap: a sweep
// started while another runs waits until that one has ended.
//
// Up to options.workers devices are analysed at once (host name, then the port probes), taken in
// the order of the ARP table. The records, their order and the statuses are those of analysing the
// devices one after another: "Analyzing <ip>..." comes once per device in table order, and with it
// the progress 40 + idx * 60 / total once idx devices are done, so the progress rises as devices
// finish. A `stop` request ends the sweep early: no further ping is waited for and no further
// device started, running probes end at once, and a device whose analysis was cut short is left
// out. A stopped sweep still ends as any other does ("Found <N> devices" with the devices it
// finished).
DeviceList scan_network(std::stop_token stop = {}, const SweepOptions& options = {});

// --- Shared state ---------------------------------------------------------------------------

// A consistent copy of the scan status (running, progress and message read together).
ScanStatus scan_status_snapshot();

// A copy of the devices of the current or last sweep.
DeviceList discovered_devices_copy();

// The scan thread's reset before a sweep: status running, 0, "Starting...", no devices. Waits
// while a sweep runs, so it never disturbs one in progress. Call it off the interface thread.
void reset_scan_state();

// The service token of the session whose devices were last uploaded: the scanner window hands it
// over before each upload, which sends it itself. Written on the interface thread.
void set_auth_token(const QString& token);
QString auth_token();

// The scan thread's whole job: reset the state, run scan_network on a thread of its own, call
// on_progress(progress, message) every poll_ms while it runs, and return a copy of the devices
// once it has ended. One run_scan at a time per process: a second one waits for the first to
// return, so two scans never share progress or devices. `stop` and `options` are handed to the
// sweep.
using ProgressFn = std::function<void(int progress, const QString& message)>;
DeviceList run_scan(const ProgressFn& on_progress, int poll_ms = SCAN_POLL_MS,
                    std::stop_token stop = {}, const SweepOptions& options = {});

// For tests: called with a copy of the status after every change a sweep makes (on the
// sweep's thread). An empty function removes it.
using StatusObserver = std::function<void(const ScanStatus&)>;
void set_status_observer(StatusObserver observer);

} // namespace halvora::scanner
