// Text the interface shows as it came: labels that never read their text as markup, and cuts
// that count characters rather than UTF-16 units. The VPN page and the scanner window both show
// text from the service or the network this way.
#pragma once

#include <QString>

class QLabel;

namespace halvora {

// A new label that shows text as plain text, never as markup; object_name, when given, picks its
// style sheet rule.
QLabel* plain_label(const QString& text, const QString& object_name = {});

// Text of at most max characters comes back as it is; longer text is cut to its first keep
// characters (keep no more than max) with tail after them. Characters are whole code points, so
// one beyond the basic plane is never cut in half.
QString cut_chars(const QString& text, qsizetype max, qsizetype keep, const QString& tail = {});

} // namespace halvora
