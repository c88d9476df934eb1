#include "service/name_lookup.h"

#include "platform/platform.h"

#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>

namespace halvora {

namespace {

QList<QHostAddress> from_hosts_file(const QString& path, const QString& name) {
    QList<QHostAddress> found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return found;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0)
            line.truncate(hash);
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        if (fields.size() < 2)
            continue;
        QHostAddress address;
        if (!address.setAddress(fields[0]))
            continue;
        for (qsizetype i = 1; i < fields.size(); ++i)
            if (fields[i].compare(name, Qt::CaseInsensitive) == 0 && !found.contains(address))
                found << address;
    }
    return found;
}

} // namespace

QList<QHostAddress> lookup_host(const QString& name) {
    if (name.isEmpty())
        return {};
    if (QHostAddress literal; literal.setAddress(name))
        return {literal};
    if (const QString hosts = platform::setting(RESOLVER_HOSTS_ENV).value_or(QString());
        !hosts.isEmpty())
        return from_hosts_file(hosts, name);
    QList<QHostAddress> found;
    for (const QHostAddress& a : QHostInfo::fromName(name).addresses())
        if (!found.contains(a))
            found << a;
    return found;
}

} // namespace halvora
