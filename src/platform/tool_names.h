// What the two platform files share about the tool programs: their names. Where a tool is looked
// for differs per platform and stays in platform_win.cpp and platform_posix.cpp. Not part of the
// platform's interface: only this folder includes it.
#pragma once

#include "platform/platform.h"

#include <QString>

namespace halvora::platform {

// The tool's program name without folder or extension: "wireguard", "sc", "netsh", "schtasks",
// "ping" or "arp".
QString tool_base_name(Tool tool);

} // namespace halvora::platform
