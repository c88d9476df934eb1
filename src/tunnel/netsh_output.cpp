#include "tunnel/netsh_output.h"

#include <QRegularExpression>

namespace halvora {

namespace {

// The state's words as Windows shows them in the languages we know. Any other word leaves the
// profile's state unknown: the kill switch then refuses rather than trust a firewall that may be
// off.
const QStringList ON_WORDS = {QStringLiteral("ON"), QStringLiteral("EIN"), QStringLiteral("ACTIF")};
const QStringList OFF_WORDS = {QStringLiteral("OFF"), QStringLiteral("AUS"),
                               QStringLiteral("INACTIF")};

// The lines under each line of dashes, up to the next one: one list per profile shown.
QList<QStringList> profile_blocks(const QString& text) {
    static const QRegularExpression dashes(QStringLiteral("^-{10,}$"));
    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    QList<QStringList> blocks;
    for (const QString& raw : text.split(line_break)) {
        const QString line = raw.trimmed();
        if (dashes.match(line).hasMatch())
            blocks.append(QStringList());
        else if (!blocks.isEmpty() && !line.isEmpty())
            blocks.last() << line;
    }
    return blocks;
}

std::optional<bool> state_word(const QString& word) {
    // The known words are ASCII; a word with any other letter is none of them, whatever Unicode's
    // case rules would fold it to.
    for (const QChar c : word)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    if (ON_WORDS.contains(word, Qt::CaseInsensitive))
        return true;
    if (OFF_WORDS.contains(word, Qt::CaseInsensitive))
        return false;
    return std::nullopt;
}

} // namespace

bool is_firewall_policy(const QString& value) {
    static const QRegularExpression policy(
        QStringLiteral("^(blockinbound|blockinboundalways|allowinbound|notconfigured),"
                       "(allowoutbound|blockoutbound|notconfigured)$"),
        QRegularExpression::CaseInsensitiveOption);
    return policy.match(value).hasMatch();
}

std::optional<std::array<std::optional<bool>, 3>> netsh_profile_states(const QString& text) {
    const QList<QStringList> blocks = profile_blocks(text);
    if (blocks.size() != 3)
        return std::nullopt;
    std::array<std::optional<bool>, 3> states;
    for (qsizetype i = 0; i < 3; ++i) {
        // The state is the first setting under the dashes; its value is the line's last word.
        if (!blocks[i].isEmpty())
            states[i] = state_word(
                blocks[i].first().section(QLatin1Char(' '), -1, -1, QString::SectionSkipEmpty));
    }
    return states;
}

std::optional<QStringList> netsh_profile_policies(const QString& text) {
    const QList<QStringList> blocks = profile_blocks(text);
    if (blocks.size() != 3)
        return std::nullopt;
    QStringList policies;
    for (const QStringList& block : blocks) {
        // The one word of the block that is a policy in netsh's keywords, wherever its label.
        QStringList found;
        for (const QString& line : block)
            for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                if (is_firewall_policy(word))
                    found << word.toLower();
        if (found.size() != 1)
            return std::nullopt;
        policies << found.first();
    }
    return policies;
}

} // namespace halvora
