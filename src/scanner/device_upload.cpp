#include "scanner/device_upload.h"

#include "scanner/halvora_scanner.h"
#include "service/api_client.h"
#include "service/endpoints.h"

namespace halvora::scanner {

QString HALVORA_API() {
    return api_base();
}

Json sync_to_halvora(const Json& devices) {
    // The token is read once: the window may change it meanwhile.
    return api::upload_devices(devices, auth_token()).object;
}

bool upload_succeeded(const Json& result) {
    return api::upload_accepted(result);
}

} // namespace halvora::scanner
