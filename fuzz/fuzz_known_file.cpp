// Fuzzes known_devices.json's reader with the file's bytes: loading never fails and always gives
// an object, and that object saved and loaded again is the same.
#include "fuzz_support.h"
#include "platform/platform.h"
#include "scanner/scanner_widget.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvora::fuzz::use_private_dirs();
    halvora::platform::ensure_config_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile file(halvora::scanner::KNOWN_FILE());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    const halvora::Json known = halvora::scanner::load_known();
    if (!known.is_object())
        std::abort();
    if (!halvora::scanner::save_known(known))
        std::abort();
    if (halvora::scanner::load_known() != known)
        std::abort();
    return 0;
}
