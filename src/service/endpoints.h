// The Halvora VPN service's endpoints, one function each. Every request's path and body are built
// here, with the members in the order the service expects them, and every answer comes back as
// one CallResult, whichever way the call beneath failed: an exception of _raw_get, an error object
// of api_get or api_post, a raw answer of an unlogged request. All block the calling thread (run
// them with run_then) and log exactly what the call beneath logs: the account summary, the device
// removal and the device upload are not logged.
#pragma once

#include "json/json_form.h"

#include <QString>

namespace halvora::api {

// What one endpoint call gives back.
struct CallResult {
    // The call went through and the answer means success by the endpoint's own rule (given with
    // each function below).
    bool ok = false;
    // When not ok: the text for the user, the answer's own message where the endpoint reads one,
    // else the endpoint's fixed text. Empty when ok.
    QString message;
    // The answer member for member as the service sent it, or the client's own error object
    // (status "error" and message); always a JSON object.
    ApiResult object = Json::object();
};

// Connect time-out and the longest wait for data of one device upload.
inline constexpr int UPLOAD_TIMEOUT_MS = 10000;

// POST login {email, password, device_id, platform} with an empty bearer; device_id is a fresh
// random UUID for every call, sent and kept nowhere. The caller trims the e-mail address. ok:
// status "ok" with a non-empty text token (the session's, or with requires_2fa the one to send to
// verify_code). message: the answer's message, else "Login failed. Check email and password.".
CallResult login(const QString& email, const QString& password);

// POST verify-2fa {token, code} with an empty bearer. ok: status "ok". message: "Invalid code. Try
// again.".
CallResult verify_code(const QString& token, const QString& code);

// POST register {name, email, password, platform} with an empty bearer. ok: status "ok",
// "created" or "success". message: the answer's message, else "Registration failed. Try again.".
CallResult register_account(const QString& name, const QString& email, const QString& password);

// GET account, logged (the account dialog). ok: read_account's rule.
CallResult account(const QString& token);
// How the account dialog reads an answer of GET account: an empty answer fails with "Error", one
// with status "error" with its message, else "Failed"; any other answer is ok.
CallResult read_account(ApiResult answer);

// GET account through _raw_get, not logged (the VPN page's summary). ok: a 2xx answer that is a
// JSON object, which is then the object. message: the failure's text.
CallResult account_summary(const QString& token);

// GET servers. ok: an answer that is not empty and has no status "error"; the caller reads the
// list from any answer. message: the answer's message when it has one.
CallResult servers(const QString& token);

// POST provision {server_id, device_name, wg_public_key, platform, device_type}. ok: a non-empty
// text wg_config. message: "Connection error" for an empty answer, else the answer's message
// text, else "Could not get VPN config".
CallResult provision(const Json& server_id, const QString& token);

// POST switch-server {new_server_id, device_id, platform, device_type}; read as provision.
CallResult switch_server(const Json& new_server_id, const Json& device_id, const QString& token);

// The heartbeat's body: {device_id, bytes_up 0, bytes_down 0, connected true, server_id}.
Json heartbeat_body(const Json& device_id, const Json& server_id);
// POST heartbeat with heartbeat_body. ok and message as for servers; nobody needs to read them.
CallResult heartbeat(const Json& device_id, const Json& server_id, const QString& token);

// GET devices. ok and message as for servers; the caller reads the list from any answer.
CallResult devices(const QString& token);

// DELETE devices/<id>, not logged, no body. The answer is not read. ok: a 2xx status. message:
// the failure's text.
CallResult remove_device(long long id, const QString& token);

// GET version?platform=windows with an empty bearer. ok: a 2xx status (an HTTP error is no news
// of a version, whatever its body holds); the caller reads version from the object.
CallResult latest_version();

// POST network-scanner {devices} (a list of the scanner's device records; anything else is sent
// as an empty list), not logged, within UPLOAD_TIMEOUT_MS. Without a token nothing is sent and
// the object is {"success": false, "error": "Not connected"}. A 2xx answer that is a JSON object is
// the object unchanged; every other outcome (no connection, TLS, time-out, an error status whose
// body is not looked at, a body that is not JSON or not an object) is the object {"success": false,
// "error": <text>}. ok: upload_accepted(object). message: the object's error text.
CallResult upload_devices(const Json& devices, const QString& token);
// An upload's answer counts as success when its success is true or its status is "ok".
bool upload_accepted(const Json& answer);

} // namespace halvora::api
