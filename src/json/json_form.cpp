#include "json/json_form.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

namespace halvora {

namespace {

// Decodes one UTF-8 sequence at s[i]; invalid bytes become U+FFFD, one byte at a time.
char32_t next_code_point(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + static_cast<size_t>(len) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    const bool overlong =
        (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<size_t>(len);
    return cp;
}

void append_u_escape(std::string& out, unsigned v) {
    static const char* hex = "0123456789abcdef";
    out += "\\u";
    out += hex[(v >> 12) & 0xF];
    out += hex[(v >> 8) & 0xF];
    out += hex[(v >> 4) & 0xF];
    out += hex[v & 0xF];
}

void write_string(std::string& out, std::string_view s) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        const char32_t cp = next_code_point(s, i);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (cp < 0x20) {
                append_u_escape(out, static_cast<unsigned>(cp));
            } else if (cp < 0x7F) {
                out += static_cast<char>(cp);
            } else if (cp < 0x10000) {
                append_u_escape(out, static_cast<unsigned>(cp));
            } else {
                const char32_t v = cp - 0x10000;
                append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
                append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
            }
        }
    }
    out += '"';
}

// The shortest digits that read back as the same double, laid out as fixed notation for
// decimal exponents from -4 to 15 (always with a point) and as d.ddde+XX beyond: 2.0, 0.0001,
// 1000000000000000.0, 1e+16, 1e-05.
std::string format_double(double v) {
    if (!std::isfinite(v))
        return "null"; // JSON has no NaN or infinity
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (!sci.empty() && sci.front() == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto e_pos = sci.find('e');
    std::string digits = sci.substr(0, e_pos);
    const int exp = std::stoi(sci.substr(e_pos + 1));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    if (exp >= -4 && exp < 16) {
        std::string text;
        if (exp < 0) {
            text = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
            text = digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0') + ".0";
        } else {
            text = digits.substr(0, static_cast<size_t>(exp) + 1) + "." +
                   digits.substr(static_cast<size_t>(exp) + 1);
        }
        return sign + text;
    }
    std::string mantissa = digits.substr(0, 1);
    if (digits.size() > 1)
        mantissa += "." + digits.substr(1);
    const int a = exp < 0 ? -exp : exp;
    return sign + mantissa + (exp < 0 ? "e-" : "e+") + (a < 10 ? "0" : "") + std::to_string(a);
}

void write_scalar(std::string& out, const Json& v) {
    if (v.is_string())
        write_string(out, v.get_ref<const std::string&>());
    else if (v.is_number_float())
        out += format_double(v.get<double>());
    else
        out += v.dump(); // null, booleans and integers
}

void write_compact(std::string& out, const Json& v) {
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : v.items()) {
            if (!first)
                out += ", ";
            first = false;
            write_string(out, key);
            out += ": ";
            write_compact(out, member);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : v) {
            if (!first)
                out += ", ";
            first = false;
            write_compact(out, element);
        }
        out += ']';
    } else {
        write_scalar(out, v);
    }
}

void write_indented(std::string& out, const Json& v, int depth) {
    const std::string pad(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string close_pad(static_cast<size_t>(depth) * 2, ' ');
    if (v.is_object()) {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        size_t n = 0;
        for (const auto& [key, member] : v.items()) {
            out += pad;
            write_string(out, key);
            out += ": ";
            write_indented(out, member, depth + 1);
            out += (++n < v.size()) ? ",\n" : "\n";
        }
        out += close_pad + "}";
    } else if (v.is_array()) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        size_t n = 0;
        for (const auto& element : v) {
            out += pad;
            write_indented(out, element, depth + 1);
            out += (++n < v.size()) ? ",\n" : "\n";
        }
        out += close_pad + "]";
    } else {
        write_scalar(out, v);
    }
}

const Json& null_json() {
    static const Json null_value;
    return null_value;
}

// The deepest nesting json_parse accepts.
constexpr int JSON_MAX_DEPTH = 512;

// True when the text opens more than JSON_MAX_DEPTH lists or objects at once (brackets inside
// strings do not count).
bool nested_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if ((c == '[' || c == '{') && ++depth > JSON_MAX_DEPTH)
            return true;
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
}

} // namespace

std::string json_compact(const Json& value) {
    std::string out;
    write_compact(out, value);
    return out;
}

std::string json_indented(const Json& value) {
    std::string out;
    write_indented(out, value, 0);
    return out;
}

std::optional<Json> json_parse(std::string_view text, std::string* error) {
    if (nested_too_deep(text)) {
        if (error)
            *error = "JSON nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels";
        return std::nullopt;
    }
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
}

ApiResult error_result(const QString& message) {
    ApiResult r = Json::object();
    r["status"] = "error";
    r["message"] = to_utf8(message);
    return r;
}

QString json_display(const Json& value) {
    if (value.is_string())
        return to_qstring(value.get_ref<const std::string&>());
    if (value.is_null())
        return {};
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.is_number_float())
        return QString::fromStdString(format_double(value.get<double>()));
    if (value.is_primitive())
        return to_qstring(value.dump());
    return to_qstring(json_compact(value));
}

bool json_falsy(const Json& value) {
    if (value.is_null())
        return true;
    if (value.is_boolean())
        return !value.get<bool>();
    if (value.is_number_integer() || value.is_number_unsigned())
        return value.get<long long>() == 0;
    if (value.is_number_float())
        return value.get<double>() == 0.0;
    // nlohmann's empty() counts a string as one value, never as empty.
    if (value.is_string())
        return value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object())
        return value.empty();
    return false;
}

const Json& json_member(const Json& obj, std::string_view key) {
    if (!obj.is_object())
        return null_json();
    const auto it = obj.find(std::string(key));
    return it == obj.end() ? null_json() : *it;
}

Json json_member_or_zero(const Json& obj, std::string_view key) {
    const Json& value = json_member(obj, key);
    return value.is_null() ? Json(0) : value;
}

std::optional<QString> json_string(const Json& obj, std::string_view key) {
    const Json& v = json_member(obj, key);
    if (!v.is_string())
        return std::nullopt;
    return to_qstring(v.get_ref<const std::string&>());
}

QString to_qstring(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string to_utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

QString iso_timestamp(long long microseconds_since_epoch) {
    long long secs = microseconds_since_epoch / 1000000;
    long long micros = microseconds_since_epoch % 1000000;
    if (micros < 0) {
        micros += 1000000;
        secs -= 1;
    }
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime);
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (micros != 0)
        text += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    return text;
}

QString iso_timestamp_now() {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return iso_timestamp(static_cast<long long>(us));
}

} // namespace halvora
