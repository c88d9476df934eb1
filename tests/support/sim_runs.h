// Runs of the simulated Windows tools as a test makes them directly, and a tunnel configuration
// as the client writes it (one peer that routes everything).
#pragma once

#include "platform/platform.h"

#include <QByteArray>
#include <QStringList>

namespace halvora::test {

inline const QStringList ADD_RULE = {"advfirewall", "firewall", "add", "rule"};

inline int netsh(const QStringList& args) {
    return platform::run_tool("netsh", args).exit_code;
}

inline int wireguard(const QStringList& args) {
    return platform::run_tool("wireguard.exe", args).exit_code;
}

inline const QByteArray GOOD_CONF = "[Interface]\n"
                                    "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                                    "Address = 10.66.0.2/32\n"
                                    "DNS = 10.66.0.1\n"
                                    "\n"
                                    "[Peer]\n"
                                    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                                    "AllowedIPs = 0.0.0.0/0, ::/0\n"
                                    "Endpoint = 203.0.113.7:51820\n"
                                    "PersistentKeepalive = 25\n";

} // namespace halvora::test
