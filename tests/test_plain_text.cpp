// Plain text in the interface: cuts count whole code points (a character beyond the basic plane
// is two UTF-16 units and is never split), and labels never read their text as markup.
#include "ui/plain_text.h"

#include <QFontMetrics>
#include <QLabel>
#include <QTest>

#include <memory>

using namespace halvora;

class TestPlainText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cut_chars_data();
    void cut_chars();
    void label_shows_markup_as_text();
};

void TestPlainText::cut_chars_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << "" << 10 << 10 << ""
                           << "";
    QTest::newRow("exactly max stays whole") << "2027-06-30" << 10 << 10 << ""
                                             << "2027-06-30";
    QTest::newRow("longer is cut") << "2027-06-30 23:59" << 10 << 10 << ""
                                   << "2027-06-30";
    // Ten characters are eleven UTF-16 units here: a cut by units would split the camera.
    QTest::newRow("pair at the cut stays whole") << "2027-06-3📷x" << 10 << 10 << ""
                                                 << "2027-06-3📷";
    QTest::newRow("pairs count as one character") << "📷📷📷📷📷📷📷📷📷📷" << 10 << 10 << ""
                                                  << "📷📷📷📷📷📷📷📷📷📷";
    QTest::newRow("cut short with tail") << "abcdefghijklmnopqrstuvwxyz0" << 26 << 24 << "…"
                                         << "abcdefghijklmnopqrstuvwx…";
    QTest::newRow("max with tail stays whole") << "abcdefghijklmnopqrstuvwxyz" << 26 << 24 << "…"
                                               << "abcdefghijklmnopqrstuvwxyz";
    QTest::newRow("pairs cut short with tail") << "📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷" << 26 << 24 << "…"
                                               << "📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷📷…";
}

void TestPlainText::cut_chars() {
    QFETCH(QString, text);
    QFETCH(int, max);
    QFETCH(int, keep);
    QFETCH(QString, tail);
    QTEST(halvora::cut_chars(text, max, keep, tail), "expected");
}

void TestPlainText::label_shows_markup_as_text() {
    const std::unique_ptr<QLabel> label(
        plain_label(QStringLiteral("<b>host</b>"), QStringLiteral("sub")));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // The tags take room on the screen: shown as markup, only the narrower "host" would.
    const QFontMetrics metrics(label->font());
    QVERIFY(label->sizeHint().width() >= metrics.horizontalAdvance(QStringLiteral("<b>host</b>")));
    QCOMPARE(label->objectName(), QStringLiteral("sub"));
    const std::unique_ptr<QLabel> unnamed(plain_label(QStringLiteral("Ready")));
    QCOMPARE(unnamed->objectName(), QString());
}

QTEST_MAIN(TestPlainText)
#include "test_plain_text.moc"
