// Opening what the user asked for outside the client: a page of the service's site in their
// browser, the log's folder in their file manager, always with the user's own rights
// (platform/desktop.h). When the desktop cannot take it (on Windows before Explorer is up), a box
// says where to go instead, with the address selectable; nothing is started with the client's
// administrator rights.
#pragma once

#include <QString>

class QWidget;

namespace halvora {

// The box's title.
inline const QString OPEN_BOX_TITLE = QStringLiteral("Halvora VPN");

// Opens URL in the user's browser; when that cannot be done, a box on PARENT says "Open <url> in
// your browser.".
void open_web_page(QWidget* parent, const QString& url);

// Opens the folder DIR in the user's file manager; when that cannot be done, a box on PARENT says
// "Open <folder> in File Explorer.".
void open_folder_for_user(QWidget* parent, const QString& dir);

} // namespace halvora
