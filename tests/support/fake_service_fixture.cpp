#include "support/fake_service_fixture.h"

#include "service/api_client.h"

namespace halvora::test {

namespace {

std::optional<QByteArray> saved(const char* name) {
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

void restore(const char* name, const std::optional<QByteArray>& value) {
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

} // namespace

FakeServiceFixture::FakeServiceFixture(fake::FakeServiceOptions options, bool trust_ca)
    : _service(std::move(options)), _saved_web_base(saved("HALVORA_WEB_BASE")),
      _saved_ca_certs(saved("HALVORA_CA_CERTS")), _saved_timeout_ms(api_timeout_ms()) {
    _started = _service.start();
    if (!_started)
        qWarning("fake service did not start: %s", _service.error().c_str());
    qputenv("HALVORA_WEB_BASE", QByteArray::fromStdString(_service.base_url()));
    if (trust_ca)
        qputenv("HALVORA_CA_CERTS", QByteArray::fromStdString(_service.ca_cert_path()));
    else
        qunsetenv("HALVORA_CA_CERTS");
}

FakeServiceFixture::~FakeServiceFixture() {
    _service.stop();
    restore("HALVORA_WEB_BASE", _saved_web_base);
    restore("HALVORA_CA_CERTS", _saved_ca_certs);
    set_api_timeout_ms(_saved_timeout_ms);
}

} // namespace halvora::test
