// Address arithmetic for firewall rules: netsh takes lists of addresses and ranges to match,
// never "all but these", so the kill switch writes the addresses a rule must not touch as
// everything else.
#pragma once

#include <QString>
#include <QStringList>

namespace halvora {

// Every IPv4 and IPv6 address that none of ITEMS holds, as netsh's address list: single
// addresses and "low-high" ranges, IPv4 first, each in ascending order. An item is an address
// ("10.66.0.2", "fd00::2") or a subnet ("10.66.0.0/16", "fe80::/10"; bits after the prefix are
// ignored); anything else holds nothing. With every address of both families held, the list is
// empty.
QString addresses_outside(const QStringList& items);

} // namespace halvora
