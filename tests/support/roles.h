// Parts of a window found by their role (the property set_role gives them), the way anyone
// looking the window over finds them: below a root, recursively.
#pragma once

#include "ui/widget_role.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace halvora::test {

// Every part of type T below root with this role.
template <class T> QList<T*> all_by_role(const QObject* root, const char* role) {
    QList<T*> found;
    const QString wanted = QLatin1StringView(role);
    for (T* part : root->findChildren<T*>())
        if (part->property(ROLE_PROPERTY).toString() == wanted)
            found.append(part);
    return found;
}

// The one part of type T below root with this role, or nullptr when there is none. More than
// one is a mistake of the test (the root is too wide) and ends it.
template <class T> T* find_by_role(const QObject* root, const char* role) {
    const QList<T*> found = all_by_role<T>(root, role);
    if (found.size() > 1)
        qFatal("more than one part has the role %s", role);
    return found.value(0, nullptr);
}

// The one part of type T below root with this role; a part that is missing ends the test.
template <class T> T* by_role(const QObject* root, const char* role) {
    T* part = find_by_role<T>(root, role);
    if (!part)
        qFatal("no part has the role %s", role);
    return part;
}

// The same below a root the test owns through a unique_ptr.
template <class T, class Root> T* by_role(const std::unique_ptr<Root>& root, const char* role) {
    return by_role<T>(root.get(), role);
}

template <class T, class Root>
T* find_by_role(const std::unique_ptr<Root>& root, const char* role) {
    return find_by_role<T>(root.get(), role);
}

} // namespace halvora::test
