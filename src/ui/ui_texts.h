// Texts that more than one page shows. The tagline sits at the foot of the sign-in page and of
// the VPN page, so both take it from here.
#pragma once

#include <QString>

namespace halvora {

inline const QString TAGLINE = QStringLiteral("Private, fast WireGuard VPN for every device");

} // namespace halvora
