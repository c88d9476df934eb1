// The scanner's upload of found devices to the user's dashboard: one POST of {"devices": [...]}
// to the service's network-scanner endpoint (api::upload_devices) with the engine's token.
// Blocking, meant for a background thread; never throws and logs nothing.
#pragma once

#include "json/json_form.h"

#include <QString>

namespace halvora::scanner {

// The service's API base as the scanner sees it (the same value as api_base()).
QString HALVORA_API();

// Uploads the list (a JSON array of DeviceRecords) with api::upload_devices and auth_token(),
// read once, and hands back its answer: with no token {"success": false, "error": "Not
// connected"} and nothing is sent; a 2xx answer that is a JSON object unchanged; every other
// outcome (no connection, TLS, time-out, an error status, a body that is not JSON or not an
// object) {"success": false, "error": <text>}.
Json sync_to_halvora(const Json& devices);

// The caller's rule: an upload succeeded when "success" is true or "status" is "ok".
bool upload_succeeded(const Json& result);

} // namespace halvora::scanner
