// A WireGuard configuration file read exactly as WireGuard for Windows reads it: the one reader of
// the project, used by the client (what it writes, the DNS line, the endpoint rewrite, the kill
// switch's rules) and by the simulated wireguard.exe, so that nothing here can see a line, a key
// or a section that WireGuard does not, or miss one that it does.
//
// WireGuard reads the file's bytes as they are: it splits them at LF only, cuts each line at the
// first "#", trims white space as Go's unicode.IsSpace knows it (not U+001C to U+001F, though
// Unicode counts those as white space), matches keys and section headers in lower case, and
// takes the value after the first "=". It stops at the first line it cannot read. Only when that
// first reading fails does it try the bytes again as UTF-8 with bad sequences replaced, and then
// as UTF-16 (big-endian with or without a byte order mark, then little-endian): text with NUL
// between its letters then reads as a configuration.
//
// Plain C++ without Qt, so that the simulated tools (which build with a MinGW cross compiler too)
// share it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvora::wg {

// One line as WireGuard reads it. Offsets count bytes into the text that was read.
struct Line {
    enum class Kind {
        Blank,     // nothing before "#" but white space
        Interface, // the header "[Interface]", in any case
        Peer,      // the header "[Peer]", in any case
        Setting,   // "key = value" (a header followed by "=" is a setting too)
        NoEquals,  // anything else
    };
    Kind kind = Kind::Blank;
    std::size_t number = 0;         // 1 for the first line
    std::size_t begin = 0, end = 0; // the line without its LF
    std::size_t key_begin = 0;      // Setting: the key as written, trimmed
    std::size_t key_end = 0;        //
    std::string key;                // Setting: the key as WireGuard matches it (lower case)
    std::size_t value_begin = 0;    // Setting: the value WireGuard takes: trimmed, before "#"
    std::size_t value_end = 0;      // (a script's value runs to the end of the line)
};

// Every line of TEXT, split and read as WireGuard does; a final LF opens no further line.
std::vector<Line> lines(std::string_view text);

// Why WireGuard refuses a text: the first line it cannot read, or what the whole text lacks.
enum class Fault {
    None,
    OutsideSection,       // a line before the first section header
    NoEquals,             // a line that is neither a header nor "key = value"
    NoValue,              // a key with nothing after "="
    UnknownKey,           // a key WireGuard does not know in this section
    BadValue,             // a value WireGuard cannot parse
    NoPrivateKey,         // no PrivateKey in [Interface]
    PeerWithoutPublicKey, // a [Peer] without PublicKey
};

struct Peer {
    std::string public_key;
    std::string preshared_key;
    std::vector<std::string> allowed_ips; // each item as written: "0.0.0.0/0"
    std::string endpoint;                 // as written: "vpn.example:51820"; empty when none
    std::string endpoint_host;            // its host, without the brackets of an IPv6 address
    int endpoint_port = 0;
    std::string persistent_keepalive;
};

// What WireGuard would run. Values as written (trimmed); lists item by item.
struct Config {
    std::string private_key;
    std::vector<std::string> addresses; // "10.66.0.2/32"
    std::vector<std::string> dns;       // resolver addresses and search domains alike
    std::string listen_port;
    std::string mtu;
    std::string pre_up, post_up, pre_down, post_down; // commands, run only when allowed
    std::string table;                                // as written; empty when not given
    bool table_off = false;                           // "Table = off": no routes of its own
    // One entry for every time WireGuard closes a peer: at each section header after a [Peer]
    // and at the end. A [Peer] followed by an [Interface] therefore counts twice.
    std::vector<Peer> peers;
};

struct Reading {
    bool ok = false; // WireGuard accepts the text
    Config config;   // what it read, when ok
    Fault fault = Fault::None;
    std::size_t fault_line = 0; // the line it stopped at (1 for the first); 0 for the whole text
    std::string fault_key;      // the key it concerns (lower case), when there is one
    std::string error;          // WireGuard's own message; it quotes values: never log it
};

// The text read once, as WireGuard reads it first (its FromWgQuick).
Reading read(std::string_view text);
// The bytes of a file read as WireGuard's tunnel service reads them: first as they are, then,
// when that fails, decoded in turn as UTF-8, UTF-16 (BE, with a byte order mark deciding),
// UTF-16BE and UTF-16LE; the first reading that succeeds, else the first failure.
Reading read_file(std::string_view bytes);

// A control character (C0, DEL or C1) other than tab, CR and LF, in the text as Go decodes it:
// bytes that are not UTF-8 are none.
struct Control {
    char32_t c;
    std::size_t line; // 1 for the first
};
std::vector<Control> control_characters(std::string_view text);

// Go's netip.ParseAddr: an IPv4 address in four decimal parts without leading zeros, or an IPv6
// address, with a zone after "%" when it is IPv6.
bool is_address(std::string_view text);
// Go's unicode.IsSpace.
bool is_space(char32_t c);

} // namespace halvora::wg
