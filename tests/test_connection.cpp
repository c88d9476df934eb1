// The connection's own rules: the moves between states it takes and the ones it refuses, and
// which operation's answer may still settle the state.
#include "tunnel/connection.h"

#include "support/log_lines.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTest>

using namespace halvora;
using halvora::test::log_lines;
using halvora::test::TestEnv;
using State = Connection::State;

class TestConnection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void moves_outside_the_table_are_refused();
    void a_late_answer_settles_until_a_newer_operation_moves();
    void the_views_hear_of_an_attempt();
};

// The road a user can take: Quit and Sign Out from Disconnected, a switch found at connect, a
// failed switch back to Connected. What no operation does (a removal that turns into a connect,
// a connect from the middle of a removal) is refused, logged, and leaves the state as it was.
void TestConnection::moves_outside_the_table_are_refused() {
    TestEnv env;
    Connection c;
    QSignalSpy changes(&c, &Connection::state_changed);

    const QList<State> road{State::Disconnecting, State::Disconnected, State::Connecting,
                            State::Switching,     State::Connected,    State::Switching,
                            State::Connected,     State::Reconnecting, State::Connected,
                            State::Disconnecting, State::Disconnected};
    for (State s : road)
        QVERIFY2(c.set_state(s), QMetaEnum::fromType<State>().valueToKey(int(s)));
    QCOMPARE(changes.size(), road.size());

    struct Refused {
        State from;
        State to;
        const char* logged;
    };
    const QList<Refused> refused{
        {State::Disconnecting, State::Connecting, "Disconnecting to Connecting"},
        {State::Disconnecting, State::Connected, "Disconnecting to Connected"},
        {State::Disconnected, State::Reconnecting, "Disconnected to Reconnecting"},
        {State::Connected, State::Connecting, "Connected to Connecting"},
        {State::Reconnecting, State::Switching, "Reconnecting to Switching"},
    };
    for (const Refused& r : refused) {
        QVERIFY(!Connection::allowed(r.from, r.to));
        Connection fresh;
        (void)fresh.begin(State::Disconnecting, false);
        if (r.from != State::Disconnecting) {
            fresh.settle(State::Disconnected);
            if (r.from == State::Connected || r.from == State::Reconnecting)
                fresh.settle(State::Connected);
            if (r.from == State::Reconnecting)
                fresh.settle(State::Reconnecting);
        }
        QCOMPARE(fresh.state(), r.from);
        QSignalSpy spy(&fresh, &Connection::state_changed);
        QVERIFY(!fresh.set_state(r.to));
        QCOMPARE(fresh.state(), r.from);
        QVERIFY(spy.isEmpty());
        QVERIFY2(log_lines().contains(QStringLiteral("[ERROR] Connection: refused the move from ") +
                                      QLatin1String(r.logged)),
                 qPrintable(log_lines().join('\n')));
    }
}

// Sign Out starts a removal; a sign-in during it starts an operation that keeps the state. The
// removal's answer still settles "Disconnected"; once a later operation has moved the state, an
// older answer no longer does.
void TestConnection::a_late_answer_settles_until_a_newer_operation_moves() {
    TestEnv env;
    Connection c;
    (void)c.begin(State::Connecting, true);
    c.settle(State::Connected);

    const quint64 removal = c.begin(State::Disconnecting, false);
    const quint64 take_over = c.begin(c.state(), false);
    QVERIFY(!c.current(removal));
    QVERIFY(c.settles(removal));
    QVERIFY(c.settles(take_over));

    c.settle(State::Disconnected);
    const quint64 connect = c.begin(State::Connecting, true);
    QVERIFY(!c.settles(removal));
    QVERIFY(!c.settles(take_over));
    QVERIFY(c.settles(connect));
    // Quit from the middle of the connect: the connect's answer is late and the state moved.
    (void)c.begin(State::Disconnecting, false);
    QVERIFY(!c.settles(connect));
}

// A reconnect attempt keeps the state Reconnecting; the views still hear that one began and
// ended, to show the wait or the attempt.
void TestConnection::the_views_hear_of_an_attempt() {
    TestEnv env;
    Connection c;
    (void)c.begin(State::Connecting, true);
    c.settle(State::Connected);
    c.settle(State::Reconnecting);
    QSignalSpy changes(&c, &Connection::state_changed);
    (void)c.begin(State::Reconnecting, true);
    QCOMPARE(changes.size(), 1);
    QVERIFY(c.attempt_in_flight());
    c.settle(State::Reconnecting);
    QCOMPARE(changes.size(), 2);
    QVERIFY(!c.attempt_in_flight());
    c.settle(State::Reconnecting); // nothing changed
    QCOMPARE(changes.size(), 2);
}

QTEST_GUILESS_MAIN(TestConnection)
#include "test_connection.moc"
