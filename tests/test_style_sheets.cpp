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

QTEST_MAIN(TestStyleSheets)
#include "test_style_sheets.moc"
