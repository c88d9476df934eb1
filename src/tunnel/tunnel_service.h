// Tunnel service control: writes the tunnel's WireGuard configuration and drives WireGuard for
// Windows (install, remove) and the service manager (is the tunnel service running). Each tool
// operation runs one child process on the calling thread and answers true/false; all wait for it
// at once except TunnelQuery, which is waited for when its answer is read.
#pragma once

#include "platform/platform.h"

#include <QString>

namespace halvora {

// The one tunnel's name, also the base name of its configuration file.
inline const QString TUNNEL = QStringLiteral("HalvoraVPN");
// The service WireGuard for Windows creates for the tunnel.
inline const QString TUNNEL_SERVICE = QStringLiteral("WireGuardTunnel$HalvoraVPN");
// Added after every "[Interface]" line of a configuration that has no DNS line.
inline const QString DNS_LINE = QStringLiteral("DNS = 1.1.1.1, 1.0.0.1");

// CONFIG_DIR/HalvoraVPN.conf as a full path in the platform's native form: the tunnel service
// reads the file later from its own working folder.
QString conf_path();

// The configuration text as it goes into the file: a DNS line after every "[Interface]" line
// when no line starts with "DNS" (line breaks then normalised to LF, no final break); the text
// unchanged otherwise.
QString conf_with_dns(const QString& cfg);

// Writes conf_with_dns(cfg) to conf_path() (owner-only, replaced atomically) and returns the
// path. When the file cannot be written, an earlier configuration is removed so that the next
// install fails instead of bringing up a stale tunnel.
QString write_conf(const QString& cfg);

// wireguard.exe /installtunnelservice <p>; logs "WireGuard install: OK — <p>" or
// "WireGuard install: FAILED — <why>".
bool wg_install(const QString& p);

// wireguard.exe /uninstalltunnelservice HalvoraVPN; logs "WireGuard uninstall: OK" or
// "WireGuard uninstall: FAILED — <why>".
bool wg_uninstall();

// sc query WireGuardTunnel$HalvoraVPN; true when its output contains "RUNNING". Any failure to
// ask counts as not running. Safe to call from any thread; logs nothing.
bool wg_running();

// sc query WireGuardTunnel$HalvoraVPN ended with exit status 0: the tunnel service exists, in
// whatever state (starting, running, stopping, stopped). Any failure to ask counts as absent.
bool wg_installed();

// wg_running() asked now and answered later: `sc query` starts when the object is made and
// runs while the caller goes on (the window builds its pages meanwhile at start).
class TunnelQuery final {
public:
    TunnelQuery();
    // Waits for the answer; the same answer on every later call.
    bool running();

private:
    platform::ToolProcess _sc;
};

} // namespace halvora
