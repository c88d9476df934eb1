// Puts PATH back at the end of a scope in which a test replaced it (for example to take the
// simulators away and see how a missing program is handled).
#pragma once

#include <QByteArray>
#include <QString>

namespace halvora::test {

class PathGuard {
public:
    PathGuard() : _saved(qgetenv("PATH")) {}
    ~PathGuard() { qputenv("PATH", _saved); }
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;

    // PATH becomes dir alone.
    void set(const QString& dir) { qputenv("PATH", dir.toUtf8()); }

private:
    QByteArray _saved;
};

} // namespace halvora::test
