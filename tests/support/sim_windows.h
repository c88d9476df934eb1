// Test-side control of the simulated Windows tools (tools/sim_windows): makes their state
// directory inside a TestEnv, points HALVORA_SIM_DIR at it, and reads and sets their state.
#pragma once

#include "support/test_env.h"

#include "sim_windows/firewall.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

namespace halvora::test {

class SimWindows {
public:
    // The state directory is <env root>/sim-windows; HALVORA_SIM_DIR names it until destruction.
    explicit SimWindows(const TestEnv& env);
    ~SimWindows();
    SimWindows(const SimWindows&) = delete;
    SimWindows& operator=(const SimWindows&) = delete;

    QString dir() const { return _dir; }

    // Every run of a simulated tool: the program name ("wireguard.exe", "sc", "netsh")
    // followed by its arguments, oldest first.
    QList<QStringList> journal() const;
    void clear_journal();

    // Makes wireguard.exe and the changing netsh commands fail as without administrator rights.
    void set_no_admin(bool on);
    // Makes every run whose program and arguments begin with argv fail with exit status 1.
    void fail_on(const QStringList& argv);
    void clear_failures();
    // Makes every run whose program and arguments begin with argv hang: it is journalled and
    // then never answers until it is killed (for ten minutes at most).
    void hang_on(const QStringList& argv);
    void clear_hangs();
    // The language of the simulated Windows: "en", "de" or "fr". sc and netsh word their output
    // in it; wireguard.exe stays English.
    void set_language(const QString& code);

    // The state of a service as of now ("RUNNING", "STOPPED", "START_PENDING", "STOP_PENDING"),
    // or an empty string when it does not exist (never installed, or deleted and gone).
    QString service_state(const QString& name) const;
    // Puts the service into STATE from now on, as if it had got there by itself (a stopped
    // tunnel: "STOPPED"); creates it when needed, an auto-start service of no configuration. An
    // empty state removes it at once.
    void set_service_state(const QString& name, const QString& state);
    // The configuration a tunnel service read at its last start, and one given to an existing
    // service as if it had read it (a tunnel put into RUNNING above, with its filters).
    QByteArray service_conf(const QString& name) const;
    void set_service_conf(const QString& name, const QByteArray& conf);
    // Whether the service exists and is marked for deletion.
    bool service_marked_for_delete(const QString& name) const;
    // WIN32_EXIT_CODE and SERVICE_EXIT_CODE as sc query shows them now; {0, 0} when none.
    QPair<quint32, quint32> service_exit_codes(const QString& name) const;
    // The configuration path the service was installed with.
    QString service_config_path(const QString& name) const;

    // How long services take: START_PENDING and STOP_PENDING, an install's and an uninstall's
    // own run, and how long a stopped service marked for deletion stays (its handles open).
    // HELD keeps a service in its pending state until the test sets a shorter time: a test that
    // must act while a service starts or stops holds it there as long as it needs, however slow
    // the machine (the time counts from the change of state, so the new time applies at once).
    void set_timing(int start_pending_ms, int stop_pending_ms, int install_ms = 0,
                    int uninstall_ms = 0, int handle_close_ms = 0);
    static constexpr int HELD = 600000;
    // Every start from now on ends STOPPED with these codes (1066 with WireGuard's own code, or a
    // plain Win32 code and 0) until clear_start_failure.
    void set_start_failure(quint32 win32, quint32 service = 0);
    void clear_start_failure();
    // HKLM\Software\WireGuard\DangerousScriptExecution, as some users set it for tunnels of
    // their own: a tunnel service that comes up then runs its PreUp and PostUp commands.
    void set_dangerous_script_execution(bool on);
    // Every command a tunnel service ran that way, oldest first: the service, "PreUp" or
    // "PostUp", the command.
    QList<QStringList> scripts_run() const;
    // Names the tunnel service's endpoint lookups find: NAME resolves to ADDRESS.
    void add_host(const QString& name, const QString& address);
    // The machine restarts: services marked for deletion go, the others start again.
    void reboot();

    // Firewall policy per profile ("domain", "private", "public"); Windows' default
    // "blockinbound,allowoutbound" for profiles never set.
    QMap<QString, QString> firewall_policy() const;
    // The firewall rules in order, each as its key=value arguments (keys in lower case).
    QList<QMap<QString, QString>> firewall_rules() const;
    // Whether this outbound packet leaves now: the firewall, as the simulated netsh left it, and
    // the filters of a running tunnel that routes everything (sim/tunnel_filters.h) both let it.
    bool would_leave(const sim::Packet& packet) const;
    // Every state the firewall has been in, oldest first: one for each change netsh made, and
    // one for each change below made behind its back. Empty before the first change.
    QList<sim::Firewall> firewall_history() const;
    // Whether the firewall in STATE (one of firewall_history) lets this outbound packet out; the
    // history holds the firewall's states alone, without a tunnel's filters.
    static bool would_leave(const sim::Firewall& state, const sim::Packet& packet);

    // Changes to the firewall made behind netsh's back, as Windows, an installed program or the
    // user in Windows' own settings would: Windows' own enabled outbound allow rules
    // (sim::windows_outbound_rules) added; a profile's firewall turned on or off; a profile's
    // policy set.
    void add_windows_rules();
    void set_profile_state(const QString& profile, bool on);
    void set_profile_policy(const QString& profile, const QString& policy);

private:
    QString _dir;
    QByteArray _saved;
    bool _had_saved = false;
};

// Whether a state of the firewall blocks, on every profile, what the switch holds back: an app
// with its own allow rule to an Internet address, and name lookups through the DNS Client to the
// LAN's resolver.
inline bool holds_back(const sim::Firewall& fw) {
    const QList<sim::Packet> must_stay = {{.program = sim::APP_PROGRAM,
                                           .local_ip = "192.168.1.20",
                                           .remote_ip = "93.184.216.34",
                                           .protocol = "tcp",
                                           .local_port = 50000,
                                           .remote_port = 443},
                                          {.program = sim::SVCHOST,
                                           .service = "dnscache",
                                           .local_ip = "192.168.1.20",
                                           .remote_ip = "192.168.1.1",
                                           .protocol = "udp",
                                           .local_port = 50000,
                                           .remote_port = 53}};
    for (const std::string& profile : sim::PROFILES) {
        if (fw.policies.at(profile) != "blockinbound,blockoutbound")
            return false;
        for (sim::Packet p : must_stay) {
            p.profile = profile;
            if (SimWindows::would_leave(fw, p))
                return false;
        }
    }
    return true;
}

} // namespace halvora::test
