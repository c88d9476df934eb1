// The signed-in user's SessionRecord and its store, session.json in config_dir(). One record object
// is shared by the window, the pages, the dialogs and the heartbeat thread; its fields keep the
// order in which they were first set, and fields this client does not know are kept. The token is
// stored protected by the platform's per-user data protection, never in clear.
#pragma once

#include "json/json_form.h"

#include <QMetaType>
#include <QString>

#include <memory>
#include <mutex>
#include <string_view>

namespace halvora {

class SessionRecord final {
public:
    SessionRecord() = default;
    explicit SessionRecord(Json fields); // a non-object gives the empty record
    SessionRecord(const SessionRecord&) = delete;
    SessionRecord& operator=(const SessionRecord&) = delete;

    // The field, or null when absent.
    Json get(std::string_view key) const;
    // Adds the field at the end, or replaces its value in place.
    void set(std::string_view key, Json value);
    void remove(std::string_view key);
    bool contains(std::string_view key) const;
    bool empty() const;

    // The token as text; empty when absent or not text.
    QString token() const;
    // A record counts as signed in when its token is present and not empty.
    bool signed_in() const;
    // A copy of all fields, in order.
    Json snapshot() const;

private:
    mutable std::mutex _mutex; // guards _fields: the heartbeat thread reads the record
    Json _fields = Json::object();
};

using SessionPtr = std::shared_ptr<SessionRecord>;

// A new empty record.
SessionPtr new_session();

// Replaces session.json (paths::cred_file()) with the whole record (token protected). A failure to
// write leaves the old file whole and is not reported.
void save_session(const SessionRecord& record);
// The stored record; the empty record when there is none or it cannot be used, and a record
// without token when the protected token cannot be read back. Never fails.
SessionPtr load_session();
// Deletes session.json; a missing file or any failure is ignored.
void clear_session();

// The member that holds the protected token (Base64) in session.json.
inline constexpr char PROTECTED_TOKEN_KEY[] = "token_protected";

} // namespace halvora

Q_DECLARE_METATYPE(halvora::SessionPtr)
