// Fuzzes the JSON writer: whatever parses must read back equal from its one-line and its indented
// form, and both forms must be ASCII only.
#include "fuzz_support.h"
#include "json/json_form.h"

namespace {

void check(const halvora::Json& value, const std::string& written) {
    for (const char c : written)
        if (static_cast<unsigned char>(c) > 0x7e)
            std::abort();
    const auto back = halvora::json_parse(written);
    if (!back || *back != value)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed = halvora::json_parse(halvora::fuzz::bytes(data, size));
    if (!parsed)
        return 0;
    check(*parsed, halvora::json_compact(*parsed));
    check(*parsed, halvora::json_indented(*parsed));
    // The display form must cope with every kind as well.
    (void)halvora::json_display(*parsed);
    (void)halvora::json_falsy(*parsed);
    return 0;
}
