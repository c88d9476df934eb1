// ApiWorker: how a call's value becomes the delivered result, delivery on the interface thread,
// and a second call on the same holder that neither ends nor loses the first.
#include "support/fake_service_fixture.h"
#include "support/test_env.h"

#include "service/api_client.h"
#include "service/api_worker.h"

#include <QPointer>
#include <QTest>

#include <semaphore>
#include <stdexcept>

using namespace halvora;

class TestApiWorker : public QObject {
    Q_OBJECT

private slots:
    void normalises_the_call_value_data();
    void normalises_the_call_value();
    void throwing_call_becomes_error();
    void second_call_on_one_holder_keeps_the_first();
    void runs_a_real_service_call();
};

void TestApiWorker::normalises_the_call_value_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("result");
    const QByteArray not_object =
        R"({"status":"error","message":"The call's result was not a JSON object."})";
    QTest::newRow("object") << QByteArray(R"({"status":"ok","n":1})")
                            << QByteArray(R"({"status":"ok","n":1})");
    QTest::newRow("empty object") << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("null") << QByteArray("null") << QByteArray("{}");
    QTest::newRow("empty list") << QByteArray("[]") << QByteArray("{}");
    QTest::newRow("false") << QByteArray("false") << QByteArray("{}");
    QTest::newRow("zero") << QByteArray("0") << QByteArray("{}");
    QTest::newRow("empty text") << QByteArray(R"("")") << QByteArray("{}");
    QTest::newRow("list") << QByteArray("[1]") << not_object;
    QTest::newRow("text") << QByteArray(R"("x")") << not_object;
    QTest::newRow("true") << QByteArray("true") << not_object;
    QTest::newRow("number") << QByteArray("5") << not_object;
}

void TestApiWorker::normalises_the_call_value() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, result);
    const Json v = Json::parse(value.toStdString());
    QPointer<ApiWorker> w = new ApiWorker([v] { return v; });
    // Recorded by a queued delivery to this (the interface) thread, as a page would get it.
    QList<Json> delivered;
    QThread* handler_thread = nullptr;
    connect(w.data(), &ApiWorker::done, this, [&](const ApiResult& r) {
        delivered << r;
        handler_thread = QThread::currentThread();
    });
    w->start();
    QTRY_COMPARE(delivered.size(), 1);
    QCOMPARE(QByteArray::fromStdString(delivered.at(0).dump()), result);
    QCOMPARE(handler_thread, QThread::currentThread());
    QTRY_VERIFY(w.isNull()); // released once its thread ended
    QCOMPARE(delivered.size(), 1);
}

void TestApiWorker::throwing_call_becomes_error() {
    Json got;
    auto w = ApiWorker::start_call([]() -> Json { throw std::runtime_error("boom: no route"); },
                                   this, [&](const ApiResult& r) { got = r; });
    QTRY_VERIFY(!got.is_null());
    QCOMPARE(got.dump(), std::string(R"({"status":"error","message":"boom: no route"})"));
    QTRY_VERIFY(w.isNull());
}

void TestApiWorker::second_call_on_one_holder_keeps_the_first() {
    std::binary_semaphore release_first(0);
    QStringList order;
    QPointer<ApiWorker> holder;
    holder = ApiWorker::start_call(
        [&] {
            release_first.acquire();
            return Json{{"call", "first"}};
        },
        this, [&](const ApiResult& r) { order << QString::fromStdString(r["call"].get<std::string>()); });
    QPointer<ApiWorker> first = holder;
    holder = ApiWorker::start_call(
        [] {
            return Json{{"call", "second"}};
        },
        this, [&](const ApiResult& r) { order << QString::fromStdString(r["call"].get<std::string>()); });
    QTRY_COMPARE(order, QStringList{QStringLiteral("second")});
    QVERIFY(!first.isNull()); // still running, still alive
    release_first.release();
    QTRY_COMPARE(order, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    QTRY_VERIFY(first.isNull() && holder.isNull());
}

void TestApiWorker::runs_a_real_service_call() {
    test::TestEnv env;
    test::FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().set_newest_version("3.0.1");
    Json got;
    ApiWorker::start_call([] { return api_get(QStringLiteral("version?platform=windows"), {}); },
                          this, [&](const ApiResult& r) { got = r; });
    QTRY_VERIFY(!got.is_null());
    QCOMPARE(got.dump(), std::string(R"({"status":"ok","version":"3.0.1"})"));
}

QTEST_GUILESS_MAIN(TestApiWorker)
#include "test_api_worker.moc"
