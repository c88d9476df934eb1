#include "tunnel/wg_text.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace halvora::wg {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

unsigned char byte_at(std::string_view s, std::size_t i) {
    return static_cast<unsigned char>(s[i]);
}

struct Rune {
    char32_t c;
    std::size_t size;
};

// The code point S begins with, as Go decodes UTF-8: U+FFFD and one byte for anything that is
// not a whole, shortest, valid sequence (a surrogate, above U+10FFFF, cut short).
Rune first_rune(std::string_view s) {
    if (s.empty())
        return {REPLACEMENT, 0};
    const unsigned char lead = byte_at(s, 0);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t size = 0;
    char32_t c = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        c = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        c = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return {REPLACEMENT, 1};
    }
    if (s.size() < size)
        return {REPLACEMENT, 1};
    for (std::size_t i = 1; i < size; ++i) {
        const unsigned char b = byte_at(s, i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
            return {REPLACEMENT, 1};
        c = (c << 6) | (b & 0x3Fu);
    }
    return {c, size};
}

// The code point S ends with, decoded the same way.
Rune last_rune(std::string_view s) {
    if (s.empty())
        return {REPLACEMENT, 0};
    const std::size_t end = s.size();
    if (byte_at(s, end - 1) < 0x80)
        return {byte_at(s, end - 1), 1};
    const std::size_t limit = end >= 4 ? end - 4 : 0;
    std::size_t start = end - 1;
    while (start > limit && (byte_at(s, start) & 0xC0u) == 0x80)
        --start;
    const Rune r = first_rune(s.substr(start));
    if (start + r.size != end)
        return {REPLACEMENT, 1};
    return r;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Go's strings.TrimSpace.
std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        const Rune r = first_rune(s);
        if (!is_space(r.c))
            break;
        s.remove_prefix(r.size);
    }
    while (!s.empty()) {
        const Rune r = last_rune(s);
        if (!is_space(r.c))
            break;
        s.remove_suffix(r.size);
    }
    return s;
}

// Go's strings.ToLower as far as a key can then match: ASCII letters, and the two characters
// whose lower case is ASCII (U+0130 is "i", the Kelvin sign "k"). Other characters keep a form
// no key of WireGuard's has; bytes that are not UTF-8 become U+FFFD, as Go's mapping makes them.
std::string lower_key(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const Rune r = first_rune(s);
        char32_t c = r.c;
        if (c >= U'A' && c <= U'Z')
            c = c - U'A' + U'a';
        else if (c == 0x0130)
            c = U'i';
        else if (c == 0x212A)
            c = U'k';
        append_utf8(out, c);
        s.remove_prefix(r.size);
    }
    return out;
}

bool is_script(const std::string& key) {
    return key == "preup" || key == "postup" || key == "predown" || key == "postdown";
}

// --- values, as WireGuard parses them ------------------------------------------------------

// Go's strconv.Atoi: an optional sign and at least one decimal digit, within 64 bits.
std::optional<long long> atoi(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        return std::nullopt;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        if (v > (std::numeric_limits<long long>::max() - (c - '0')) / 10)
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

bool number_in(std::string_view s, long long low, long long high) {
    const auto v = atoi(s);
    return v && *v >= low && *v <= high;
}

// Go's strconv.ParseUint(s, 10, 32): digits only.
bool is_uint32(std::string_view s) {
    if (s.empty())
        return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    return true;
}

// A key in Base64 as Go's StdEncoding decodes it (ignoring CR and LF): exactly 32 bytes.
std::optional<std::array<std::uint8_t, 32>> decode_key(std::string_view s) {
    static constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string chars;
    for (char c : s)
        if (c != '\r' && c != '\n')
            chars += c;
    // 32 bytes take 43 characters and one "=" of padding; any other length decodes to another
    // size or not at all.
    if (chars.size() != 44 || chars.back() != '=')
        return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::uint32_t bits = 0;
    int have = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < 43; ++i) {
        const std::size_t v = ALPHABET.find(chars[i]);
        if (v == std::string_view::npos)
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        have += 6;
        if (have >= 8) {
            have -= 8;
            key[out++] = static_cast<std::uint8_t>(bits >> have);
        }
    }
    return key; // the last character's two spare bits are not looked at
}

bool is_zero(const std::array<std::uint8_t, 32>& key) {
    for (std::uint8_t b : key)
        if (b != 0)
            return false;
    return true;
}

bool parse_ipv4(std::string_view s) {
    int fields = 0;
    int value = 0;
    int digits = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            if (digits == 1 && value == 0)
                return false; // a leading zero
            value = value * 10 + (c - '0');
            ++digits;
            if (value > 255)
                return false;
        } else if (c == '.') {
            if (digits == 0 || i + 1 == s.size() || fields == 3)
                return false;
            ++fields;
            value = 0;
            digits = 0;
        } else {
            return false;
        }
    }
    return fields == 3 && digits > 0;
}

// An IPv6 address; *zoned tells whether a zone followed it.
bool parse_ipv6(std::string_view s, bool* zoned) {
    if (const std::size_t percent = s.find('%'); percent != std::string_view::npos) {
        if (percent + 1 == s.size())
            return false; // an empty zone
        s = s.substr(0, percent);
        *zoned = true;
    }
    int groups = 0;
    int ellipsis = -1;
    if (s.starts_with("::")) {
        ellipsis = 0;
        s.remove_prefix(2);
        if (s.empty())
            return true;
    }
    while (groups < 8) {
        std::size_t n = 0;
        while (n < s.size() &&
               std::string_view("0123456789abcdefABCDEF").find(s[n]) != std::string_view::npos) {
            if (++n > 4)
                return false;
        }
        if (n == 0)
            return false;
        if (n < s.size() && s[n] == '.') {
            // An IPv4 address in the last two groups.
            if ((ellipsis < 0 && groups != 6) || groups + 2 > 8 || !parse_ipv4(s))
                return false;
            groups += 2;
            s = {};
            break;
        }
        ++groups;
        s.remove_prefix(n);
        if (s.empty())
            break;
        if (s.front() != ':' || s.size() == 1)
            return false;
        s.remove_prefix(1);
        if (s.front() == ':') {
            if (ellipsis >= 0)
                return false;
            ellipsis = groups;
            s.remove_prefix(1);
            if (s.empty())
                break;
        }
    }
    if (!s.empty())
        return false;
    return groups < 8 ? ellipsis >= 0 : ellipsis < 0;
}

// 4 or 6 for an address as Go's netip.ParseAddr reads it (the first ".", ":" or "%" decides
// which kind it must be), 0 when it is none.
int address_family(std::string_view s, bool* zoned) {
    *zoned = false;
    for (char c : s) {
        if (c == '.')
            return parse_ipv4(s) ? 4 : 0;
        if (c == ':')
            return parse_ipv6(s, zoned) ? 6 : 0;
        if (c == '%')
            return 0;
    }
    return 0;
}

// Address and AllowedIPs items: a prefix (no zone, a length without sign or leading zero), else
// a bare address.
bool is_prefix_or_address(std::string_view s) {
    if (const std::size_t slash = s.rfind('/'); slash != std::string_view::npos) {
        bool zoned = false;
        const int family = address_family(s.substr(0, slash), &zoned);
        const std::string_view bits = s.substr(slash + 1);
        const bool plain = bits.size() <= 1 || (bits.front() >= '1' && bits.front() <= '9');
        if (family != 0 && !zoned && plain && number_in(bits, 0, family == 4 ? 32 : 128))
            return true;
    }
    return is_address(s);
}

// Items separated by commas, each trimmed; an empty one fails.
std::optional<std::vector<std::string>> split_list(std::string_view s) {
    std::vector<std::string> items;
    for (;;) {
        const std::size_t comma = s.find(',');
        const std::string_view item = trim(s.substr(0, comma));
        if (item.empty())
            return std::nullopt;
        items.emplace_back(item);
        if (comma == std::string_view::npos)
            return items;
        s.remove_prefix(comma + 1);
    }
}

bool parse_endpoint(std::string_view s, Peer* peer) {
    const std::size_t colon = s.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    std::string_view host = s.substr(0, colon);
    const auto port = atoi(s.substr(colon + 1));
    if (!port || *port < 0 || *port > 65535)
        return false;
    const std::size_t host_colon = host.find(':');
    if (host.front() == '[' || host.back() == ']' ||
        (host_colon != std::string_view::npos && host_colon > 0)) {
        // Only "[IPv6 address]", with a zone inside the brackets if any.
        if (!(host.size() > 3 && host.front() == '[' && host.back() == ']' &&
              host_colon != std::string_view::npos && host_colon > 0))
            return false;
        std::size_t end = host.size() - 1;
        if (const std::size_t percent = host.rfind('%');
            percent != std::string_view::npos && percent > 1)
            end = percent;
        bool zoned = false;
        if (address_family(host.substr(1, end - 1), &zoned) != 6)
            return false;
        host = host.substr(1, host.size() - 2);
    }
    peer->endpoint = std::string(s);
    peer->endpoint_host = std::string(host);
    peer->endpoint_port = static_cast<int>(*port);
    return true;
}

// Go's %q, near enough for a message nobody logs.
std::string quoted(std::string_view s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q + '"';
}

// --- decodings WireGuard tries when the first reading fails --------------------------------

std::string utf8_replaced(std::string_view s) {
    std::string out;
    while (!s.empty()) {
        const Rune r = first_rune(s);
        append_utf8(out, r.c);
        s.remove_prefix(r.size);
    }
    return out;
}

std::string utf16(std::string_view s, bool big_endian, bool byte_order_mark) {
    if (byte_order_mark && s.size() >= 2) {
        if (byte_at(s, 0) == 0xFE && byte_at(s, 1) == 0xFF) {
            big_endian = true;
            s.remove_prefix(2);
        } else if (byte_at(s, 0) == 0xFF && byte_at(s, 1) == 0xFE) {
            big_endian = false;
            s.remove_prefix(2);
        }
    }
    const auto unit = [&](std::size_t i) -> char32_t {
        return big_endian ? (byte_at(s, i) << 8) | byte_at(s, i + 1)
                          : (byte_at(s, i + 1) << 8) | byte_at(s, i);
    };
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (i + 1 == s.size()) {
            append_utf8(out, REPLACEMENT); // a byte left over
            break;
        }
        char32_t c = unit(i);
        std::size_t used = 2;
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < s.size()) {
            if (const char32_t low = unit(i + 2); low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                used = 4;
            }
        } else if (c >= 0xD800 && c < 0xDC00) {
            used = s.size() - i; // a high surrogate with too little after it ends the text
        }
        if (c >= 0xD800 && c <= 0xDFFF)
            c = REPLACEMENT;
        append_utf8(out, c);
        i += used;
    }
    return out;
}

} // namespace

bool is_space(char32_t c) {
    switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_address(std::string_view text) {
    bool zoned = false;
    return address_family(text, &zoned) != 0;
}

std::vector<Control> control_characters(std::string_view text) {
    std::vector<Control> found;
    std::size_t line = 1;
    while (!text.empty()) {
        const Rune r = first_rune(text);
        if (r.c == U'\n')
            ++line;
        else if ((r.c < 0x20 && r.c != U'\t' && r.c != U'\r') || (r.c >= 0x7F && r.c <= 0x9F))
            found.push_back({r.c, line});
        text.remove_prefix(r.size);
    }
    return found;
}

std::vector<Line> lines(std::string_view text) {
    std::vector<Line> out;
    std::size_t begin = 0;
    std::size_t number = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(begin, end - begin);
        const std::string_view stripped = trim(line.substr(0, line.find('#')));
        const auto offset = [&](std::string_view part) {
            return static_cast<std::size_t>(part.data() - text.data());
        };
        Line l;
        l.number = ++number;
        l.begin = begin;
        l.end = end;
        if (!stripped.empty()) {
            const std::size_t eq = stripped.find('=');
            const std::string_view key = trim(stripped.substr(0, eq));
            const std::string lowered = lower_key(key);
            if (eq == std::string_view::npos) {
                l.kind = lowered == "[interface]" ? Line::Kind::Interface
                         : lowered == "[peer]"    ? Line::Kind::Peer
                                                  : Line::Kind::NoEquals;
            } else {
                l.kind = Line::Kind::Setting;
                l.key = lowered;
                l.key_begin = offset(key);
                l.key_end = l.key_begin + key.size();
                // A script's command is the rest of the whole line, "#" included.
                const std::string_view value = is_script(lowered)
                                                   ? trim(line.substr(line.find('=') + 1))
                                                   : trim(stripped.substr(eq + 1));
                l.value_begin = offset(value);
                l.value_end = l.value_begin + value.size();
            }
        }
        out.push_back(std::move(l));
        begin = end + 1;
    }
    return out;
}

Reading read(std::string_view text) {
    Reading r;
    Config& c = r.config;
    enum class Section { None, Interface, Peer } section = Section::None;
    bool saw_private_key = false;
    // WireGuard keeps the peer it read last and adds it at every header that follows and at the
    // end, so a [Peer] before an [Interface] is added twice.
    std::optional<Peer> peer;
    const auto close_peer = [&] {
        if (peer)
            c.peers.push_back(*peer);
    };

    for (const Line& l : lines(text)) {
        const std::string_view line = text.substr(l.begin, l.end - l.begin);
        const std::string_view stripped = trim(line.substr(0, line.find('#')));
        const auto fail = [&](Fault fault, const std::string& why, std::string_view offender) {
            r.fault = fault;
            r.fault_line = l.number;
            r.fault_key = l.key;
            r.error = why + ": " + quoted(offender);
            r.config = {};
            return r;
        };
        switch (l.kind) {
        case Line::Kind::Blank:
            continue;
        case Line::Kind::Interface:
            close_peer();
            section = Section::Interface;
            continue;
        case Line::Kind::Peer:
            close_peer();
            peer = Peer{};
            section = Section::Peer;
            continue;
        case Line::Kind::NoEquals:
        case Line::Kind::Setting:
            break;
        }
        if (section == Section::None)
            return fail(Fault::OutsideSection, "Line must occur in a section", stripped);
        if (l.kind == Line::Kind::NoEquals)
            return fail(Fault::NoEquals, "Config key is missing an equals separator", stripped);
        const std::string_view value = text.substr(l.value_begin, l.value_end - l.value_begin);
        if (value.empty())
            return fail(Fault::NoValue, "Key must have a value", stripped);
        const std::string& key = l.key;
        const auto bad = [&] { return fail(Fault::BadValue, "Invalid value", value); };

        if (section == Section::Interface) {
            if (key == "privatekey") {
                if (!decode_key(value))
                    return bad();
                c.private_key = value;
                saw_private_key = true;
            } else if (key == "listenport") {
                if (!number_in(value, 0, 65535))
                    return bad();
                c.listen_port = value;
            } else if (key == "mtu") {
                if (!number_in(value, 576, 65535))
                    return bad();
                c.mtu = value;
            } else if (key == "address") {
                const auto items = split_list(value);
                if (!items)
                    return bad();
                for (const std::string& item : *items) {
                    if (!is_prefix_or_address(item))
                        return bad();
                    c.addresses.push_back(item);
                }
            } else if (key == "dns") {
                const auto items = split_list(value); // a non-address is a search domain
                if (!items)
                    return bad();
                c.dns.insert(c.dns.end(), items->begin(), items->end());
            } else if (key == "preup") {
                c.pre_up = value;
            } else if (key == "postup") {
                c.post_up = value;
            } else if (key == "predown") {
                c.pre_down = value;
            } else if (key == "postdown") {
                c.post_down = value;
            } else if (key == "table") {
                // Only "off" in lower case turns routing off; "auto", "main" and table numbers
                // keep it.
                if (value != "off" && value != "auto" && value != "main" && !is_uint32(value))
                    return bad();
                c.table = value;
                c.table_off = value == "off";
            } else {
                return fail(Fault::UnknownKey, "Invalid key for [Interface] section", key);
            }
            continue;
        }
        if (key == "publickey") {
            const auto decoded = decode_key(value);
            if (!decoded)
                return bad();
            peer->public_key = is_zero(*decoded) ? std::string() : std::string(value);
        } else if (key == "presharedkey") {
            if (!decode_key(value))
                return bad();
            peer->preshared_key = value;
        } else if (key == "allowedips") {
            const auto items = split_list(value);
            if (!items)
                return bad();
            for (const std::string& item : *items) {
                if (!is_prefix_or_address(item))
                    return bad();
                peer->allowed_ips.push_back(item);
            }
        } else if (key == "persistentkeepalive") {
            if (value != "off" && !number_in(value, 0, 65535))
                return bad();
            peer->persistent_keepalive = value;
        } else if (key == "endpoint") {
            if (!parse_endpoint(value, &*peer))
                return bad();
        } else {
            return fail(Fault::UnknownKey, "Invalid key for [Peer] section", key);
        }
    }
    close_peer();

    const auto fail_whole = [&](Fault fault, const std::string& why) {
        r.fault = fault;
        r.error = why + ": \"[none specified]\"";
        r.config = {};
        return r;
    };
    if (!saw_private_key)
        return fail_whole(Fault::NoPrivateKey, "An interface must have a private key");
    // A key of 32 zero bytes counts as none.
    for (const Peer& p : c.peers)
        if (p.public_key.empty())
            return fail_whole(Fault::PeerWithoutPublicKey, "All peers must have public keys");
    r.ok = true;
    return r;
}

Reading read_file(std::string_view bytes) {
    Reading first = read(bytes);
    if (first.ok)
        return first;
    for (const std::string& decoded : {utf8_replaced(bytes), utf16(bytes, true, true),
                                       utf16(bytes, true, false), utf16(bytes, false, false)}) {
        if (Reading again = read(decoded); again.ok)
            return again;
    }
    return first;
}

} // namespace halvora::wg
