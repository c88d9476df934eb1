// Test-side control of the simulated Windows tools (tools/sim_windows): makes their state
// directory inside a TestEnv, points HALVORA_SIM_DIR at it, and reads and sets their state.
#pragma once

#include "support/test_env.h"

#include "sim_windows/firewall.h"

#include <QByteArray>
#include <QList>
#include <QMap>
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

    // The state of a service ("RUNNING", "STOPPED", "START_PENDING", "STOP_PENDING"), or an
    // empty string when it does not exist.
    QString service_state(const QString& name) const;
    // Creates the service when needed; an empty state removes it.
    void set_service_state(const QString& name, const QString& state);
    // The configuration a tunnel service was installed from.
    QByteArray service_conf(const QString& name) const;

    // Firewall policy per profile ("domain", "private", "public"); Windows' default
    // "blockinbound,allowoutbound" for profiles never set.
    QMap<QString, QString> firewall_policy() const;
    // The firewall rules in order, each as its key=value arguments (keys in lower case).
    QList<QMap<QString, QString>> firewall_rules() const;
    // Whether the firewall, as the simulated netsh left it, lets this outbound packet out.
    bool would_leave(const sim::Packet& packet) const;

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

} // namespace halvora::test
