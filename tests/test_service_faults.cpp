// The service misbehaving under a running window: a request it accepts and never answers, or an
// answer it cuts off midway, ends at the client's time-out with an empty server list, and the
// window goes on working once the service answers again.
#include "support/window_rig.h"

#include "app/main_window.h"
#include "service/api_client.h"
#include "service/http_exchange.h"
#include "ui/server_picker.h"
#include "ui/vpn_page.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace halvora;
using halvora::fake::Misbehaviour;
using namespace halvora::test;

Q_DECLARE_METATYPE(halvora::fake::Misbehaviour::Kind)

namespace {

QList<QPushButton*> buttons(QWidget* page, const QString& text) {
    QList<QPushButton*> found;
    for (auto* b : page->findChildren<QPushButton*>())
        if (b->text() == text)
            found << b;
    return found;
}

} // namespace

class TestServiceFaults final : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { set_api_timeout_ms(HTTP_TIMEOUT_MS); }

    void server_list_fails_and_window_recovers_data() {
        QTest::addColumn<Misbehaviour::Kind>("kind");
        QTest::newRow("accepted, never answered") << Misbehaviour::Kind::NeverAnswer;
        QTest::newRow("closed mid-answer") << Misbehaviour::Kind::CloseMidAnswer;
    }
    void server_list_fails_and_window_recovers() {
        QFETCH(Misbehaviour::Kind, kind);
        set_api_timeout_ms(1000);
        WindowRig rig;
        rig.store_session();
        rig.build();
        MainWindow& w = *rig.window;
        Misbehaviour how = Misbehaviour::of(kind);
        how.body = R"({"status": "ok", "servers": [{"id": 1, "name": "Cut"}]})";
        rig.fake.service().misbehave("servers", how);

        QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
        QCOMPARE(current_page(w), int(MainWindow::PAGE_SERVER));
        QTRY_COMPARE_WITH_TIMEOUT(by_role<QLabel>(server_page(w), "status_label")->text(),
                                  QStringLiteral("0 servers available"), 20000);
        QVERIFY(buttons(server_page(w), QStringLiteral("Select")).isEmpty());

        // The service is well again: back to the VPN page, and a new list arrives in full.
        rig.fake.service().behave_all();
        const auto back = buttons(server_page(w), QStringLiteral("← Back"));
        QCOMPARE(back.size(), 1);
        QTest::mouseClick(back[0], Qt::LeftButton);
        QCOMPARE(current_page(w), int(MainWindow::PAGE_VPN));
        QTest::mouseClick(by_role<QPushButton>(vpn_page(w), "connect_button"), Qt::LeftButton);
        QCOMPARE(current_page(w), int(MainWindow::PAGE_SERVER));
        QTRY_VERIFY_WITH_TIMEOUT(!buttons(server_page(w), QStringLiteral("Select")).isEmpty(),
                                 20000);
        QVERIFY(by_role<QLabel>(server_page(w), "status_label")->text() !=
                QStringLiteral("0 servers available"));
    }
};

QTEST_MAIN(TestServiceFaults)
#include "test_service_faults.moc"
