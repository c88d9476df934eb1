#include "tunnel/tunnel_service.h"

#include "log/hv_logger.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace halvora {

namespace {

// The characters that break lines: LF, CR (CR LF counts once), VT, FF, the file, group and
// record separators, NEL and the Unicode line and paragraph separators.
bool is_line_break(char16_t c) {
    switch (c) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case u'\x1c':
    case u'\x1d':
    case u'\x1e':
    case u'\x85':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

// Lines without their breaks; a final break opens no further empty line.
QStringList split_lines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = text.at(i).unicode();
        if (!is_line_break(c)) {
            ++i;
            continue;
        }
        lines << text.mid(start, i - start);
        i += (c == u'\r' && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ? 2 : 1;
        start = i;
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}

// Unicode white space: QChar::isSpace plus the four information separators (U+001C to U+001F),
// which Unicode also counts as white space.
bool is_blank(QChar c) {
    return c.isSpace() || c.unicode() == u'\x1c' || c.unicode() == u'\x1d' ||
           c.unicode() == u'\x1e' || c.unicode() == u'\x1f';
}

QString strip(const QString& s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && is_blank(s.at(b)))
        ++b;
    while (e > b && is_blank(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

} // namespace

QString conf_path() {
    return QDir::toNativeSeparators(
        QFileInfo(QDir(platform::config_dir()).filePath(TUNNEL + QStringLiteral(".conf")))
            .absoluteFilePath());
}

QString conf_with_dns(const QString& cfg) {
    const QStringList lines = split_lines(cfg);
    for (const QString& line : lines)
        if (strip(line).startsWith(QStringLiteral("DNS")))
            return cfg;
    QStringList out;
    out.reserve(lines.size() * 2);
    for (const QString& line : lines) {
        out << line;
        if (strip(line) == QStringLiteral("[Interface]"))
            out << DNS_LINE;
    }
    return out.join(QLatin1Char('\n'));
}

QString write_conf(const QString& cfg) {
    const QString path = conf_path();
    // The file holds the interface's private key: owner-only, and never half written.
    if (!platform::write_private_file(path, platform::encode_text_file(conf_with_dns(cfg))))
        QFile::remove(path);
    return path;
}

bool wg_install(const QString& p) {
    const platform::ToolRun run =
        platform::run_tool(platform::tool_program(platform::Tool::WireGuard),
                           {QStringLiteral("/installtunnelservice"), p});
    if (run.succeeded()) {
        hv_logger::wg_event(QStringLiteral("install"), true, p);
        return true;
    }
    hv_logger::wg_event(QStringLiteral("install"), false, run.failure_text());
    return false;
}

bool wg_uninstall() {
    const platform::ToolRun run =
        platform::run_tool(platform::tool_program(platform::Tool::WireGuard),
                           {QStringLiteral("/uninstalltunnelservice"), TUNNEL});
    if (run.succeeded()) {
        hv_logger::wg_event(QStringLiteral("uninstall"), true);
        return true;
    }
    hv_logger::wg_event(QStringLiteral("uninstall"), false, run.failure_text());
    return false;
}

bool wg_running() {
    return TunnelQuery().running();
}

bool wg_installed() {
    return platform::run_tool(platform::tool_program(platform::Tool::Sc),
                              {QStringLiteral("query"), TUNNEL_SERVICE})
        .succeeded();
}

TunnelQuery::TunnelQuery()
    : _sc(platform::tool_program(platform::Tool::Sc), {QStringLiteral("query"), TUNNEL_SERVICE}) {}

bool TunnelQuery::running() {
    const platform::ToolRun run = _sc.finish();
    if (!run.started || run.timed_out)
        return false;
    return platform::decode_tool_output(run.out).contains(QStringLiteral("RUNNING"));
}

} // namespace halvora
