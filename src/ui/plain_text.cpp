#include "ui/plain_text.h"

#include <QLabel>
#include <QList>

namespace halvora {

QLabel* plain_label(const QString& text, const QString& object_name) {
    // The format is set before the text, so the text is never read as markup, not even once.
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!object_name.isEmpty())
        label->setObjectName(object_name);
    return label;
}

QString cut_chars(const QString& text, qsizetype max, qsizetype keep, const QString& tail) {
    const QList<uint> chars = text.toUcs4();
    if (chars.size() <= max)
        return text;
    const QList<uint> head = chars.first(qMin(keep, max));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(head.constData()), head.size()) +
           tail;
}

} // namespace halvora
