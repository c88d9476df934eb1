// The JSON value type every module shares, and the system's own way of writing it: ASCII only
// (every other character as a \u escape, surrogate pairs beyond the basic plane), ", " between
// members and ": " after keys. Request bodies and session.json use the one-line form,
// known_devices.json the indented form.
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace halvora {

// Keeps member order and keeps integers and floats apart. Converts to other types only when asked
// (get<T>()): the build sets JSON_USE_IMPLICIT_CONVERSIONS=0 (see CMakeLists.txt for why).
using Json = nlohmann::ordered_json;
static_assert(!std::is_convertible_v<const Json&, std::string>,
              "JSON values must not convert implicitly");

// What every service call yields: a JSON object. A failure the client detects itself is
// {"status": "error", "message": ...}.
using ApiResult = Json;

// One line: {"a": 1, "b": [1, 2]}.
std::string json_compact(const Json& value);

// Indented by two blanks per level, one member per line, "{}" / "[]" when empty.
std::string json_indented(const Json& value);

// Parses UTF-8 JSON text. std::nullopt (with the reader's message in *error) when it is not JSON
// or nests lists and objects more than 512 levels deep: copying, comparing and writing a value
// recurse once per level, so half a megabyte of "[" would overflow the stack, and no answer or
// file of this system comes near that depth.
std::optional<Json> json_parse(std::string_view text, std::string* error = nullptr);

// The error ApiResult: exactly "status" then "message".
ApiResult error_result(const QString& message);

// A value as text for the screen: text as it came, an integer without a point, any other number
// in the shortest form that reads back the same (2.0 stays 2.0), true/false for flags, and an
// empty text for null. Objects and lists in their compact form.
QString json_display(const Json& value);

// "Missing" as the dialogs mean it: absent, null, false, 0, empty text, empty list or object.
bool json_falsy(const Json& value);

// Member access that never throws: the member when obj is an object that has it, else null.
const Json& json_member(const Json& obj, std::string_view key);
// The member, or 0 when it is absent or null: the ids a request sends (device, server) are 0
// until the service has given one.
Json json_member_or_zero(const Json& obj, std::string_view key);

// The member as text when it is a string; std::nullopt otherwise.
std::optional<QString> json_string(const Json& obj, std::string_view key);

QString to_qstring(const std::string& utf8);
std::string to_utf8(const QString& text);

// Local time as ISO 8601 without a zone, with six digits of microseconds ("2026-12-15T11:08:28.
// 123456"); the point and digits are left out when the microseconds are exactly zero.
QString iso_timestamp_now();
QString iso_timestamp(long long microseconds_since_epoch);

} // namespace halvora
