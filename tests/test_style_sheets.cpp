// The style sheets take effect by object name, also when a name changes while shown.
#include "support/test_env.h"
#include "ui/style_sheets.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace halvora;
using namespace halvora::test;

namespace {
// True when some pixel of the widget's rendering has exactly this colour.
bool shows_colour(QWidget* w, QColor colour) {
    const QImage img = w->grab().toImage();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) == colour)
                return true;
    return false;
}
} // namespace

class TestStyleSheets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void label_follows_renamed_object_at_once();
    void connect_button_keeps_its_colour_while_disabled();
    void scanner_sheet_stands_alone();
    void info_badge_stays_round_in_its_colour_data();
    void info_badge_stays_round_in_its_colour();
};

void TestStyleSheets::label_follows_renamed_object_at_once() {
    QWidget root;
    root.setStyleSheet(QSS);
    auto* layout = new QVBoxLayout(&root);
    auto* status = new QLabel(QStringLiteral("██████"), &root);
    status->setObjectName(QStringLiteral("dis"));
    layout->addWidget(status);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QVERIFY(shows_colour(status, QColor(0xef, 0x44, 0x44)));
    QCOMPARE(status->font().pixelSize(), 16);

    set_object_name_and_repolish(status, QStringLiteral("con"));
    QVERIFY(shows_colour(status, QColor(0x22, 0xc5, 0x5e)));
    QVERIFY(!shows_colour(status, QColor(0xef, 0x44, 0x44)));

    set_object_name_and_repolish(status, QStringLiteral("sub"));
    QVERIFY(shows_colour(status, QColor(0x64, 0x74, 0x8b)));
    QCOMPARE(status->font().pixelSize(), 12);
}

void TestStyleSheets::connect_button_keeps_its_colour_while_disabled() {
    QWidget root;
    root.setStyleSheet(QSS);
    auto* layout = new QVBoxLayout(&root);
    auto* conn = new QPushButton(QStringLiteral("Connect"), &root);
    conn->setObjectName(QStringLiteral("green"));
    auto* plain = new QPushButton(QStringLiteral("Other"), &root);
    layout->addWidget(conn);
    layout->addWidget(plain);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QVERIFY(conn->height() >= 56);
    conn->setEnabled(false);
    plain->setEnabled(false);
    QVERIFY(shows_colour(conn, QColor(0x22, 0xc5, 0x5e)));
    QVERIFY(shows_colour(plain, QColor(0x1e, 0x29, 0x3b)));

    set_object_name_and_repolish(conn, QStringLiteral("red"));
    QVERIFY(shows_colour(conn, QColor(0xef, 0x44, 0x44)));
}

void TestStyleSheets::scanner_sheet_stands_alone() {
    QWidget root;
    root.setStyleSheet(SCANNER_QSS);
    auto* layout = new QVBoxLayout(&root);
    auto* scan = new QPushButton(QStringLiteral("🔍  Scan Now"), &root);
    scan->setObjectName(QStringLiteral("scan"));
    auto* plain = new QPushButton(QStringLiteral("Sync"), &root);
    layout->addWidget(scan);
    layout->addWidget(plain);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QCOMPARE(plain->font().pixelSize(), 12);
    QCOMPARE(scan->font().pixelSize(), 13);
    QVERIFY(scan->height() >= 40);
    QVERIFY(shows_colour(plain, QColor(0xc9, 0xa2, 0x27)));
}

void TestStyleSheets::info_badge_stays_round_in_its_colour_data() {
    QTest::addColumn<QString>("colour_name");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("parental") << QString::fromLatin1(PARENTAL_COLOUR) << QColor(0xf5, 0x9e, 0x0b);
    QTest::newRow("smart home") << QString::fromLatin1(SMART_HOME_COLOUR)
                                << QColor(0x10, 0xb9, 0x81);
    QTest::newRow("camera") << QString::fromLatin1(CAMERA_COLOUR) << QColor(0xef, 0x44, 0x44);
}

// Under the main sheet a button is at least 40 px high with 20 px side padding; the badge's own
// sheet keeps it a 24 x 24 circle all the same.
void TestStyleSheets::info_badge_stays_round_in_its_colour() {
    QFETCH(QString, colour_name);
    QFETCH(QColor, colour);
    QWidget root;
    root.setStyleSheet(QSS);
    auto* layout = new QVBoxLayout(&root);
    auto* badge = new QPushButton(QStringLiteral("?"), &root);
    badge->setFixedSize(24, 24);
    badge->setStyleSheet(info_badge_qss(QLatin1String(colour_name.toLatin1())));
    layout->addWidget(badge);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    QCOMPARE(badge->size(), QSize(24, 24));
    QVERIFY(shows_colour(badge, colour));
    QVERIFY(!shows_colour(badge, QColor(0xc9, 0xa2, 0x27)));
}

QTEST_MAIN(TestStyleSheets)
#include "test_style_sheets.moc"
