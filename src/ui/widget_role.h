// A widget's role: a name of its own, kept in a dynamic property, by which whoever looks a window
// over finds it. Object names cannot serve: they are the style sheets' classes, shared by several
// widgets and changed with the state. Screen readers never see a role.
#pragma once

#include <QLatin1StringView>
#include <QObject>
#include <QString>
#include <QVariant>

namespace halvora {

// The dynamic property that holds the role.
inline constexpr char ROLE_PROPERTY[] = "role";

inline void set_role(QObject* object, const char* role) {
    object->setProperty(ROLE_PROPERTY, QString(QLatin1StringView(role)));
}

} // namespace halvora
