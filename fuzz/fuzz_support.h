// Shared set-up of the fuzz targets: a private temporary directory as every per-user directory,
// the service origin on loopback, and the input bytes as text.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

namespace halvora::fuzz {

// Points APPDATA and the XDG directories at one fresh temporary directory, so that file targets
// never touch the user's own files; the service origin is loopback and never contacted.
inline void use_private_dirs() {
    static bool done = false;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/halvora-fuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir)
        std::abort();
    const std::string base(dir);
    setenv("APPDATA", (base + "/appdata").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("HOME", base.c_str(), 1);
    setenv("HALVORA_WEB_BASE", "https://127.0.0.1:9", 1);
}

inline std::string_view bytes(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The bytes as the client reads tool output and files: UTF-8, invalid sequences replaced.
inline QString text(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace halvora::fuzz
