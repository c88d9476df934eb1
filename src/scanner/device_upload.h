// The scanner's upload of found devices to the user's dashboard: one POST of {"devices": [...]}
// to the service's network-scanner endpoint with the engine's token. Blocking, meant for a
// background worker; never throws and logs nothing.
#pragma once

#include "json/json_form.h"

#include <QString>

#include <string>

namespace halvora::scanner {

// The service's API base as the scanner sees it (the same value as api_base()).
QString HALVORA_API();

// Connect time-out and the longest wait for data of one upload.
inline constexpr int UPLOAD_TIMEOUT_MS = 10000;

// The request body: {"devices": [...]} in the system's one-line ASCII form. Exposed for tests.
std::string upload_body(const Json& devices);

// Uploads the list (a JSON array of DeviceRecords). Reads auth_token() once; with no token the
// answer is {"success": false, "error": "Not connected"} and nothing is sent. A 2xx answer that is
// a JSON object comes back unchanged; every other outcome (no connection, TLS, time-out, an error
// status, a body that is not JSON or not an object) is {"success": false, "error": <text>}.
Json sync_to_halvora(const Json& devices);

// The caller's rule: an upload succeeded when "success" is true or "status" is "ok".
bool upload_succeeded(const Json& result);

} // namespace halvora::scanner
