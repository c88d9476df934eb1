// The system's JSON form: what goes over the wire and into session.json / known_devices.json.
#include "json/json_form.h"

#include <QTest>

#include <ctime>

using namespace halvora;

class TestJsonForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void compact_data();
    void compact();
    void indented();
    void member_order_is_kept();
    void invalid_utf8_is_replaced();
    void display_data();
    void display();
    void falsy_data();
    void falsy();
    void parse_failures();
    void deep_nesting_data();
    void deep_nesting();
    void timestamps();
};

void TestJsonForm::compact_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("non-ascii and astral")
        << QStringLiteral(R"({"a":"é","b":"📷"})")
        << QStringLiteral(R"({"a": "\u00e9", "b": "\ud83d\udcf7"})");
    QTest::newRow("icon with variation selector")
        << QStringLiteral(R"(["🖨️","❓"])")
        << QStringLiteral(R"(["\ud83d\udda8\ufe0f", "\u2753"])");
    QTest::newRow("numbers keep their kind")
        << QStringLiteral("[1,2.0,1e100,-0.5,0.1,0.3333333333333333,1e16,1e15,1e-5,0.0001,12.5,"
                          "1e22,123456789.123,-1.5e-7,5e-324,1.7976931348623157e308,-0.0,0.001]")
        << QStringLiteral("[1, 2.0, 1e+100, -0.5, 0.1, 0.3333333333333333, 1e+16, "
                          "1000000000000000.0, 1e-05, 0.0001, 12.5, 1e+22, 123456789.123, "
                          "-1.5e-07, 5e-324, 1.7976931348623157e+308, -0.0, 0.001]");
    QTest::newRow("control characters and DEL") << QStringLiteral(R"(["\u007f\u0001\n\"\\/\t"])")
                                                << QStringLiteral(R"(["\u007f\u0001\n\"\\/\t"])");
    QTest::newRow("nested")
        << QStringLiteral(R"({"x":{"y":[1,{"z":null}],"e":{},"l":[]},"t":true})")
        << QStringLiteral(R"({"x": {"y": [1, {"z": null}], "e": {}, "l": []}, "t": true})");
}

void TestJsonForm::compact() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const auto parsed = json_parse(input.toStdString());
    QVERIFY(parsed.has_value());
    QCOMPARE(QString::fromStdString(json_compact(*parsed)), expected);
}

void TestJsonForm::indented() {
    const auto v = json_parse(R"({"x":{"y":[1,{"z":"\u007f é"}],"e":{},"l":[]}})");
    QVERIFY(v.has_value());
    const char* expected = "{\n"
                           "  \"x\": {\n"
                           "    \"y\": [\n"
                           "      1,\n"
                           "      {\n"
                           "        \"z\": \"\\u007f \\u00e9\"\n"
                           "      }\n"
                           "    ],\n"
                           "    \"e\": {},\n"
                           "    \"l\": []\n"
                           "  }\n"
                           "}";
    QCOMPARE(QByteArray::fromStdString(json_indented(*v)), QByteArray(expected));
    QCOMPARE(QByteArray::fromStdString(json_indented(Json::object())), QByteArray("{}"));
}

void TestJsonForm::member_order_is_kept() {
    Json o = Json::object();
    o["token"] = "t";
    o["email"] = "e";
    o["tier"] = "basic";
    o["user_id"] = 7;
    o["email"] = "changed"; // an update keeps the member's place
    QCOMPARE(QByteArray::fromStdString(json_compact(o)),
             QByteArray(R"({"token": "t", "email": "changed", "tier": "basic", "user_id": 7})"));
}

void TestJsonForm::invalid_utf8_is_replaced() {
    Json s = std::string("a\xff"
                         "b\xe2\x82");
    QCOMPARE(QByteArray::fromStdString(json_compact(s)), QByteArray(R"("a\ufffdb\ufffd\ufffd")"));
}

void TestJsonForm::display_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << R"("3 TB")"
                          << "3 TB";
    QTest::newRow("integer") << "12"
                             << "12";
    QTest::newRow("float with zero fraction") << "2.0"
                                              << "2.0";
    QTest::newRow("float") << "12.5"
                           << "12.5";
    QTest::newRow("negative") << "-3"
                              << "-3";
    QTest::newRow("big unsigned") << "18446744073709551615"
                                  << "18446744073709551615";
    QTest::newRow("null") << "null"
                          << "";
    QTest::newRow("flag") << "true"
                          << "true";
    QTest::newRow("markup stays text") << R"("<b>x</b>")"
                                       << "<b>x</b>";
}

void TestJsonForm::display() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    const auto v = json_parse(input.toStdString());
    QVERIFY(v.has_value());
    QCOMPARE(json_display(*v), expected);
}

void TestJsonForm::falsy_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("expected");
    QTest::newRow("null") << "null" << true;
    QTest::newRow("false") << "false" << true;
    QTest::newRow("zero") << "0" << true;
    QTest::newRow("zero float") << "0.0" << true;
    QTest::newRow("empty text") << R"("")" << true;
    QTest::newRow("empty list") << "[]" << true;
    QTest::newRow("text") << R"("0000-00-00")" << false;
    QTest::newRow("number") << "12.5" << false;
    QTest::newRow("true") << "true" << false;
}

void TestJsonForm::falsy() {
    QFETCH(QString, input);
    QFETCH(bool, expected);
    QCOMPARE(json_falsy(*json_parse(input.toStdString())), expected);
}

void TestJsonForm::parse_failures() {
    std::string error;
    QVERIFY(!json_parse("", &error).has_value());
    QVERIFY(!error.empty());
    QVERIFY(!json_parse("{\"a\":", nullptr).has_value());
    QVERIFY(!json_parse("<html>", nullptr).has_value());
    // Member access never throws, whatever the value's kind.
    const Json list = Json::array({1, 2});
    QVERIFY(json_member(list, "status").is_null());
    QVERIFY(!json_string(Json::object({{"status", 3}}), "status").has_value());
    QCOMPARE(QByteArray::fromStdString(json_compact(error_result(QStringLiteral("x")))),
             QByteArray(R"({"status": "error", "message": "x"})"));
}

void TestJsonForm::deep_nesting_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("512 lists") << QByteArray(512, '[') + QByteArray(512, ']') << true;
    QTest::newRow("513 lists") << QByteArray(513, '[') + QByteArray(513, ']') << false;
    QTest::newRow("objects and lists mixed")
        << QByteArray("{\"a\": ").repeated(300) + QByteArray("[").repeated(213) +
               QByteArray("]").repeated(213) + QByteArray("}").repeated(300)
        << false;
    // Half a megabyte of "[" crashed the reader's callers (copy, comparison, writer) before.
    QTest::newRow("300000 lists") << QByteArray(300000, '[') + QByteArray(300000, ']') << false;
    QTest::newRow("brackets in a string") << "[\"" + QByteArray(5000, '[') + "\\\"{\"]" << true;
}

void TestJsonForm::deep_nesting() {
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    std::string error;
    const auto v = json_parse(text.toStdString(), &error);
    QCOMPARE(v.has_value(), accepted);
    if (!accepted)
        QCOMPARE(QString::fromStdString(error),
                 QStringLiteral("JSON nested deeper than 512 levels"));
}

void TestJsonForm::timestamps() {
    qputenv("TZ", "UTC");
    tzset();
    // 2026-03-31 08:05:09 UTC
    const long long base = 1774944309LL * 1000000;
    QCOMPARE(iso_timestamp(base), QStringLiteral("2026-03-31T08:05:09"));
    QCOMPARE(iso_timestamp(base + 42), QStringLiteral("2026-03-31T08:05:09.000042"));
    QCOMPARE(iso_timestamp(base + 123456), QStringLiteral("2026-03-31T08:05:09.123456"));
}

QTEST_GUILESS_MAIN(TestJsonForm)
#include "test_json_form.moc"
