// Starts an in-process FakeService on loopback and points the client at it (HALVORA_WEB_BASE,
// HALVORA_CA_CERTS); the previous settings come back when the fixture goes.
#pragma once

#include "fake_service.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace halvora::test {

class FakeServiceFixture {
public:
    // trust_ca false leaves HALVORA_CA_CERTS unset, so the service's certificate is
    // untrusted.
    explicit FakeServiceFixture(fake::FakeServiceOptions options = {}, bool trust_ca = true);
    ~FakeServiceFixture();
    FakeServiceFixture(const FakeServiceFixture&) = delete;
    FakeServiceFixture& operator=(const FakeServiceFixture&) = delete;

    bool started() const { return _started; }
    fake::FakeService& service() { return _service; }
    QString base_url() const { return QString::fromStdString(_service.base_url()); }
    QString api_base() const { return base_url() + QStringLiteral("/api/app"); }

private:
    fake::FakeService _service;
    bool _started = false;
    std::optional<QByteArray> _saved_web_base;
    std::optional<QByteArray> _saved_ca_certs;
    int _saved_timeout_ms;
};

} // namespace halvora::test
