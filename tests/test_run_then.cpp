// run_then and SerialQueue: the task runs off the interface thread and its result reaches the
// receiver on the receiver's thread; a second call on the same receiver neither ends nor loses
// the first; a receiver gone first gets nothing while the thread still ends and is released; a
// queue runs its tasks one after the other in the order given.
#include "support/background_work.h"
#include "support/fake_service_fixture.h"
#include "support/test_env.h"

#include "service/endpoints.h"
#include "service/run_then.h"

#include <QPointer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <semaphore>

using namespace halvora;
using halvora::test::background_work_settled;

class TestRunThen : public QObject {
    Q_OBJECT

private slots:
    void result_reaches_the_receiver_on_its_thread();
    void void_task_gives_a_callback_without_arguments();
    void second_call_on_one_receiver_keeps_the_first();
    void receiver_gone_first_gets_nothing();
    void serial_queue_keeps_the_order_and_never_overlaps();
    void runs_a_real_service_call();
};

void TestRunThen::result_reaches_the_receiver_on_its_thread() {
    QThread* task_thread = nullptr;
    QThread* callback_thread = nullptr;
    std::optional<int> got;
    run_then(
        [&task_thread] {
            task_thread = QThread::currentThread();
            return 42;
        },
        this,
        [&](int value) {
            got = value;
            callback_thread = QThread::currentThread();
        });
    QVERIFY(!got); // never called before the caller is back
    QTRY_VERIFY(got.has_value());
    QCOMPARE(*got, 42);
    QVERIFY(task_thread && task_thread != QThread::currentThread());
    QCOMPARE(callback_thread, QThread::currentThread());
    QVERIFY(background_work_settled()); // the thread ended and was released
}

void TestRunThen::void_task_gives_a_callback_without_arguments() {
    std::atomic<bool> ran{false};
    int calls = 0;
    run_then([&ran] { ran = true; }, this, [&] { ++calls; });
    QVERIFY(background_work_settled());
    QVERIFY(ran.load());
    QCOMPARE(calls, 1);
}

void TestRunThen::second_call_on_one_receiver_keeps_the_first() {
    std::binary_semaphore release_first(0);
    QStringList order;
    run_then(
        [&release_first] {
            release_first.acquire();
            return QStringLiteral("first");
        },
        this, [&](const QString& r) { order << r; });
    run_then([] { return QStringLiteral("second"); }, this, [&](const QString& r) { order << r; });
    QTRY_COMPARE(order, QStringList{QStringLiteral("second")});
    QVERIFY(!background_threads_gone()); // the first still runs
    release_first.release();
    QTRY_COMPARE(order, (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    QVERIFY(background_work_settled());
    QCOMPARE(order.size(), 2);
}

void TestRunThen::receiver_gone_first_gets_nothing() {
    std::binary_semaphore release(0);
    auto receiver = std::make_unique<QObject>();
    int calls = 0;
    run_then(
        [&release] {
            release.acquire();
            return 1;
        },
        receiver.get(), [&](int) { ++calls; });
    receiver.reset();
    release.release();
    // The thread ends and is released; what it would have handed over is dropped.
    QVERIFY(background_work_settled());
    QCOMPARE(calls, 0);
}

void TestRunThen::serial_queue_keeps_the_order_and_never_overlaps() {
    QStringList done;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    {
        SerialQueue queue;
        for (int i = 0; i < 5; ++i) {
            queue.run_then(
                [&running, &overlapped, i] {
                    if (running.fetch_add(1) != 0)
                        overlapped = true;
                    QThread::msleep(i == 0 ? 50 : 0); // the first is the slowest
                    running.fetch_sub(1);
                    return i;
                },
                this, [&done](int i) { done << QString::number(i); });
        }
        QVERIFY(queue.finish(QDeadlineTimer(30000)));
    }
    QTRY_COMPARE(done, (QStringList{"0", "1", "2", "3", "4"}));
    QVERIFY(!overlapped.load());
}

void TestRunThen::runs_a_real_service_call() {
    test::TestEnv env;
    test::FakeServiceFixture fx;
    QVERIFY(fx.started());
    fx.service().set_newest_version("3.0.1");
    std::optional<api::CallResult> got;
    run_then([] { return api::latest_version(); }, this,
             [&](const api::CallResult& r) { got = r; });
    QVERIFY(background_work_settled());
    QVERIFY(got.has_value());
    QVERIFY(got->ok);
    QCOMPARE(got->object.dump(), std::string(R"({"status":"ok","version":"3.0.1"})"));
}

QTEST_GUILESS_MAIN(TestRunThen)
#include "test_run_then.moc"
