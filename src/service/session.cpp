#include "service/session.h"

#include "log/hv_logger.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/user_files.h"

namespace halvora {

SessionRecord::SessionRecord(Json fields) {
    if (fields.is_object())
        _fields = std::move(fields);
}

Json SessionRecord::get(std::string_view key) const {
    std::lock_guard lock(_mutex);
    return json_member(_fields, key);
}

void SessionRecord::set(std::string_view key, Json value) {
    std::lock_guard lock(_mutex);
    _fields[std::string(key)] = std::move(value);
}

void SessionRecord::remove(std::string_view key) {
    std::lock_guard lock(_mutex);
    _fields.erase(std::string(key));
}

bool SessionRecord::contains(std::string_view key) const {
    std::lock_guard lock(_mutex);
    return _fields.contains(std::string(key));
}

bool SessionRecord::empty() const {
    std::lock_guard lock(_mutex);
    return _fields.empty();
}

QString SessionRecord::token() const {
    std::lock_guard lock(_mutex);
    return json_string(_fields, "token").value_or(QString());
}

bool SessionRecord::signed_in() const {
    return !token().isEmpty();
}

Json SessionRecord::snapshot() const {
    std::lock_guard lock(_mutex);
    return _fields;
}

SessionPtr new_session() {
    return std::make_shared<SessionRecord>();
}

void save_session(const SessionRecord& record) {
    // The stored form keeps every field in place; the token's slot holds its protected form.
    Json stored = Json::object();
    const Json fields = record.snapshot();
    for (const auto& [key, value] : fields.items()) {
        if (key == PROTECTED_TOKEN_KEY)
            continue;
        if (key == "token") {
            if (!value.is_string())
                continue;
            const auto blob =
                platform::protect_secret(QByteArray::fromStdString(value.get<std::string>()));
            if (!blob) // never fall back to the token in clear
                continue;
            stored[PROTECTED_TOKEN_KEY] = blob->toBase64().toStdString();
            continue;
        }
        stored[key] = value;
    }
    const platform::UserFileResult saved = platform::user_file_replace(
        paths::cred_file(), QByteArray::fromStdString(json_compact(stored)));
    if (saved.kind == platform::UserFileResult::Link)
        hv_logger::error(QStringLiteral("The session was not saved: ") + saved.why);
}

SessionPtr load_session() {
    const platform::UserFileResult read = platform::user_file_read(paths::cred_file());
    if (read.kind == platform::UserFileResult::Link)
        hv_logger::error(QStringLiteral("The session was not read: ") + read.why);
    if (!read.done())
        return new_session();
    const auto parsed = json_parse(read.bytes.toStdString());
    if (!parsed || !parsed->is_object())
        return new_session();

    Json fields = Json::object();
    for (const auto& [key, value] : parsed->items()) {
        if (key == PROTECTED_TOKEN_KEY || key == "token") {
            if (fields.contains("token"))
                continue;
            if (key == "token") { // an older file with the token in clear
                fields["token"] = value;
                continue;
            }
            if (!value.is_string())
                continue;
            const QByteArray blob =
                QByteArray::fromBase64(QByteArray::fromStdString(value.get<std::string>()),
                                       QByteArray::AbortOnBase64DecodingErrors);
            if (blob.isEmpty())
                continue;
            if (const auto plain = platform::unprotect_secret(blob))
                fields["token"] = plain->toStdString();
            continue;
        }
        fields[key] = value;
    }
    return std::make_shared<SessionRecord>(std::move(fields));
}

void clear_session() {
    const platform::UserFileResult removed = platform::user_file_remove(paths::cred_file());
    if (removed.kind == platform::UserFileResult::Link)
        hv_logger::error(QStringLiteral("The session was not deleted: ") + removed.why);
}

} // namespace halvora
