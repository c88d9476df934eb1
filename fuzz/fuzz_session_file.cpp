// Fuzzes session.json's reader with the file's bytes: loading never fails, and a loaded record
// saved and loaded again gives the same fields (a token that is not text is not stored).
#include "fuzz_support.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "service/session.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    halvora::fuzz::use_private_dirs();
    halvora::platform::ensure_config_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        QFile file(halvora::paths::cred_file());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    const halvora::SessionPtr first = halvora::load_session();
    (void)first->token();
    (void)first->signed_in();
    halvora::Json expected = first->snapshot();
    if (expected.contains("token") && !expected["token"].is_string())
        expected.erase("token");
    halvora::save_session(*first);
    const halvora::SessionPtr second = halvora::load_session();
    if (second->snapshot() != expected)
        std::abort();
    return 0;
}
