// ServerPicker: the page on which the user chooses a server. Built anew each time a list is
// wanted; it fetches the service's server list once, in the background, shows one row per
// server with a "Select" button, and reports the choice (picked) or a wish to leave (back).
// It connects nothing itself.
#pragma once

#include "service/session.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace halvora {

// The description text of one server's row: "⭐ " for a dedicated server, the name, two blanks,
// the location, two blanks and "<load>% load" (load 0 when absent).
QString server_row_text(const Json& entry);

class ServerPicker final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerPicker)

public:
    // Starts the fetch of the server list at once. Its result is delivered with this page as its
    // context: a page deleted before the list arrives never sees it, and the call still ends and
    // its thread releases itself.
    explicit ServerPicker(SessionPtr session, QWidget* parent = nullptr);

    // The record whose token fetches the list (the window's own, shared).
    SessionPtr session() const { return _session; }

signals:
    // The entry exactly as the service sent it, with all its fields.
    void picked(const halvora::Json& entry);
    void back();

private:
    // Fills the list from the result of the fetch: dedicated servers first, each group in the
    // service's order. Entries of "servers" that are not JSON objects are skipped (and not
    // counted); a "servers" value that is not a list counts as an empty list.
    void _populate(const ApiResult& result);

    // "Loading servers…", then the count or the failure; role status_label (widget_role.h).
    QLabel* status = nullptr;
    SessionPtr _session;
    QVBoxLayout* _rows = nullptr;
};

} // namespace halvora
