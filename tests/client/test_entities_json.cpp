/*
 * Checks the JSON helpers by feeding them small texts and comparing the result or the error with a
 * table. Qt Test runs a _data slot first, then calls the slot of the same name once per row, with
 * QFETCH picking the columns by name. Text becomes a QJsonValue through json::parse, and the
 * integer and reader checks work on that value. The OrderedJson checks go the other way, from
 * added members to bytes, since member order is part of the result. The slots share no state, so
 * their order does not matter.
 */
#include "test_main.h"
#include <QTest>

#include "utils/json_reader.h"
#include "utils/ordered_json.h"

using namespace json;

namespace {

// Aborts the whole run through qFatal if the text does not parse, so use it for valid fixtures and
// test rejected texts through json::parse directly.
QJsonValue parsed(const char *text)
{
    auto v = json::parse(QByteArray(text));
    if (!v)
        qFatal("fixture is not JSON: %s", text);
    return *v;
}

enum class Outcome { Value, TypeError };

} // namespace

class TestEntitiesJson : public QObject {
    Q_OBJECT

private slots:
    void parseAcceptsScalarsAndRejectsGarbage_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("type");
        QTest::newRow("object") << QByteArray(R"({"a":1})") << true << int(QJsonValue::Object);
        QTest::newRow("array") << QByteArray("[1,2]") << true << int(QJsonValue::Array);
        QTest::newRow("string") << QByteArray(R"("hi")") << true << int(QJsonValue::String);
        QTest::newRow("number") << QByteArray("42") << true << int(QJsonValue::Double);
        QTest::newRow("null") << QByteArray("null") << true << int(QJsonValue::Null);
        // In the failing rows the type column is a filler, because the test reads it just when ok
        // is true.
        QTest::newRow("plain text") << QByteArray("hello") << false << 0;
        // A comma at top level makes two values, so this must fail even though the same numbers
        // inside brackets pass as an array.
        QTest::newRow("two values") << QByteArray("1,2") << false << 0;
        QTest::newRow("truncated") << QByteArray(R"({"a":)") << false << 0;
        QTest::newRow("html") << QByteArray("<html>502</html>") << false << 0;
    }
    void parseAcceptsScalarsAndRejectsGarbage()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(int, type);
        const auto v = json::parse(text);
        QCOMPARE(v.has_value(), ok);
        // The check above returns from the slot on a mismatch, so ok being true here means v holds
        // a value and may be dereferenced.
        if (ok)
            QCOMPARE(int(v->type()), type);
    }

    // Each text is read twice, as int and as qint64, to show where the two ranges part: 4294967296
    // is 2^32, past the int maximum 2147483647 but well within qint64. After a false flag the
    // number is a filler.
    void integersFollowQtsParser_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("isInt32");
        QTest::addColumn<int>("int32");
        QTest::addColumn<bool>("isInt64");
        QTest::addColumn<qint64>("int64");
        QTest::newRow("plain") << QByteArray("7") << true << 7 << true << qint64(7);
        // The value counts, not the spelling: 2.0 has no fraction and gives 2, while 2.5 in the
        // next row gives no integer at all instead of being rounded.
        QTest::newRow("integral double") << QByteArray("2.0") << true << 2 << true << qint64(2);
        QTest::newRow("fraction") << QByteArray("2.5") << false << 0 << false << qint64(0);
        QTest::newRow("negative") << QByteArray("-3") << true << -3 << true << qint64(-3);
        QTest::newRow("beyond int32") << QByteArray("4294967296") << false << 0 << true << qint64(4294967296LL);
        // A double has 53 bits of precision and would round this to 9223372036854775808, so the
        // row passes just when the integer is kept exact from text to result.
        QTest::newRow("int64 max") << QByteArray("9223372036854775807") << false << 0 << true
                                   << std::numeric_limits<qint64>::max();
        // About 1e20, above the qint64 maximum of roughly 9.22e18, so the answer must be empty
        // rather than clamped or wrapped.
        QTest::newRow("beyond int64") << QByteArray("99999999999999999999") << false << 0 << false << qint64(0);
        QTest::newRow("huge exponent") << QByteArray("1e300") << false << 0 << false << qint64(0);
        QTest::newRow("text") << QByteArray(R"("7")") << false << 0 << false << qint64(0);
        QTest::newRow("bool") << QByteArray("true") << false << 0 << false << qint64(0);
        QTest::newRow("null") << QByteArray("null") << false << 0 << false << qint64(0);
    }
    void integersFollowQtsParser()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, isInt32);
        QFETCH(int, int32);
        QFETCH(bool, isInt64);
        QFETCH(qint64, int64);
        const QJsonValue v = parsed(text.constData());
        const auto a = integralValue<int>(v);
        const auto b = integralValue<qint64>(v);
        QCOMPARE(a.has_value(), isInt32);
        QCOMPARE(b.has_value(), isInt64);
        if (a)
            QCOMPARE(*a, int32);
        if (b)
            QCOMPARE(*b, int64);
    }

    // The fraction is dropped first and the range applies to what is left: 2147483647.5 becomes
    // 2147483647 and fits, 2147483648.5 becomes 2147483648 and does not. Converting an
    // out-of-range double to int is undefined behaviour in C++, hence the empty result expected
    // for 1e20.
    void truncationNeverOverflows_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("value");
        QTest::newRow("4.7") << QByteArray("4.7") << true << 4;
        // Cutting towards zero gives -4; rounding down would give -5.
        QTest::newRow("-4.7") << QByteArray("-4.7") << true << -4;
        QTest::newRow("3.0") << QByteArray("3.0") << true << 3;
        QTest::newRow("int32 max + 0.5") << QByteArray("2147483647.5") << true << 2147483647;
        QTest::newRow("just past int32") << QByteArray("2147483648.5") << false << 0;
        QTest::newRow("1e20") << QByteArray("1e20") << false << 0;
        QTest::newRow("-1e20") << QByteArray("-1e20") << false << 0;
        QTest::newRow("string") << QByteArray(R"("3")") << false << 0;
    }
    void truncationNeverOverflows()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(int, value);
        const auto r = truncatedValue<int>(parsed(text.constData()));
        QCOMPARE(r.has_value(), ok);
        if (ok)
            QCOMPARE(*r, value);
    }

    // Runs one accessor on member k of a small object and notes whether it throws. In the rows
    // that try it, a missing or null member is fine for the optional and Or accessors but not for
    // the required ones, while a member of the wrong type throws in both groups.
    void readerTellsTypeErrors_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("throws");
        QTest::newRow("required string present") << QByteArray(R"({"k":"v"})") << "requiredString" << false;
        QTest::newRow("required string missing") << QByteArray("{}") << "requiredString" << true;
        QTest::newRow("required string null") << QByteArray(R"({"k":null})") << "requiredString" << true;
        QTest::newRow("required string number") << QByteArray(R"({"k":1})") << "requiredString" << true;
        QTest::newRow("optional string null") << QByteArray(R"({"k":null})") << "optionalString" << false;
        QTest::newRow("optional string object") << QByteArray(R"({"k":{}})") << "optionalString" << true;
        // 1.5 is a JSON number yet still a type error here, because integerOr wants a whole value
        // that fits int; requiredTruncated below takes 9.9 without complaint.
        QTest::newRow("integerOr fraction") << QByteArray(R"({"k":1.5})") << "integerOr" << true;
        QTest::newRow("integerOr absent") << QByteArray("{}") << "integerOr" << false;
        QTest::newRow("integerOr text") << QByteArray(R"({"k":"1"})") << "integerOr" << true;
        QTest::newRow("integerOr huge") << QByteArray(R"({"k":1e40})") << "integerOr" << true;
        QTest::newRow("boolOr number") << QByteArray(R"({"k":1})") << "boolOr" << true;
        QTest::newRow("boolOr null") << QByteArray(R"({"k":null})") << "boolOr" << false;
        QTest::newRow("arrayOr object") << QByteArray(R"({"k":{}})") << "arrayOr" << true;
        QTest::newRow("requiredTruncated absent") << QByteArray("{}") << "requiredTruncated" << true;
        QTest::newRow("requiredTruncated fraction") << QByteArray(R"({"k":9.9})") << "requiredTruncated" << false;
    }
    void readerTellsTypeErrors()
    {
        QFETCH(QByteArray, object);
        QFETCH(QString, op);
        QFETCH(bool, throws);
        const JsonReader r(parsed(object.constData()), QStringLiteral("obj"));
        const QString k = QStringLiteral("k");
        bool threw = false;
        try {
            // The op text picks the call, so a new op in the table needs its own branch here; a
            // name that matches none calls nothing and leaves threw false.
            if (op == "requiredString")
                r.requiredString(k);
            else if (op == "optionalString")
                r.optionalString(k);
            else if (op == "integerOr")
                r.integerOr<int>(k, 0);
            else if (op == "boolOr")
                r.boolOr(k, false);
            else if (op == "arrayOr")
                r.arrayOr(k);
            else if (op == "requiredTruncated")
                r.requiredTruncated<int>(k);
        } catch (const JsonTypeError &e) {
            threw = true;
            // The message has to name the path, made of the label given to the reader and the key,
            // so that a decode error can be traced to its member.
            QVERIFY2(e.description().contains(QStringLiteral("obj.k")), qPrintable(e.description()));
        }
        QCOMPARE(threw, throws);
    }

    void readerNeedsAnObject()
    {
        // Construction itself throws for a value that is not an object; null and an empty array
        // are not taken as an empty object.
        for (const char *text : {"[]", "null", "\"x\"", "3"}) {
            QVERIFY_THROWS_EXCEPTION(JsonTypeError, JsonReader(parsed(text)));
        }
    }

    // The time spec shows how the zone was read: Z gives UTC, +08:00 gives a fixed offset, and
    // text without a zone counts as local time.
    void dateTimesParseLeniently_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("timeSpec");
        QTest::newRow("T and Z") << "2024-03-01T10:20:30Z" << true << int(Qt::UTC);
        QTest::newRow("space, local") << "2024-03-01 10:20:30" << true << int(Qt::LocalTime);
        QTest::newRow("offset") << "2024-03-01T10:20:30+08:00" << true << int(Qt::OffsetFromUTC);
        QTest::newRow("millis") << "2024-03-01T10:20:30.123Z" << true << int(Qt::UTC);
        QTest::newRow("not a date") << "yesterday" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
    }
    void dateTimesParseLeniently()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, timeSpec);
        const auto dt = parseDateTime(text);
        QCOMPARE(dt.has_value(), ok);
        if (ok)
            QCOMPARE(int(dt->timeSpec()), timeSpec);
    }

    // 1e999 is beyond the largest double, about 1.8e308, and has to be refused like the words inf
    // and nan, none of which JSON could write as a number. Blanks around a number are accepted.
    void doublesMustBeFinite()
    {
        QCOMPARE(parseDouble(QStringLiteral("12.5")), std::optional<double>(12.5));
        QCOMPARE(parseDouble(QStringLiteral(" 7 ")), std::optional<double>(7));
        QVERIFY(!parseDouble(QStringLiteral("abc")));
        QVERIFY(!parseDouble(QStringLiteral("inf")));
        QVERIFY(!parseDouble(QStringLiteral("nan")));
        QVERIFY(!parseDouble(QStringLiteral("1e999")));
        QVERIFY(!parseDouble(QString()));
    }

    // QJsonObject keeps its keys sorted, which would put amount before version; comparing the
    // bytes shows that the members come out as added.
    void orderedJsonKeepsInsertionOrder()
    {
        OrderedJson o;
        o.add(QStringLiteral("version"), QStringLiteral("1.2.3.4"))
            .add(QStringLiteral("updated_at"), QStringLiteral("2024-01-01 10:00:00"))
            .add(QStringLiteral("amount"), 100.5)
            .add(QStringLiteral("n"), 3)
            .add(QStringLiteral("flag"), false)
            .add(QStringLiteral("none"), QJsonValue(QJsonValue::Null));
        QCOMPARE(o.toJson(), QByteArray(R"({"version":"1.2.3.4","updated_at":"2024-01-01 10:00:00","amount":100.5,)"
                                        R"("n":3,"flag":false,"none":null})"));
    }

    // The text is parsed back instead of compared as bytes, so the check allows any valid escaping
    // of the special characters in key and value.
    void orderedJsonEscapesLikeQt()
    {
        OrderedJson o;
        o.add(QStringLiteral("q\"k"), QStringLiteral("a\"b\\c\n\t中文\u0001"));
        const QByteArray text = o.toJson();
        const auto back = json::parse(text);
        QVERIFY(back && back->isObject());
        QCOMPARE(back->toObject().value(QStringLiteral("q\"k")).toString(), QStringLiteral("a\"b\\c\n\t中文\u0001"));
    }

    void orderedJsonReplacesInPlaceAndNests()
    {
        OrderedJson inner;
        inner.add(QStringLiteral("z"), 1).add(QStringLiteral("a"), 2);
        OrderedJson o;
        // The second add of b changes its value to 3 but leaves it in first place, giving b, a
        // rather than a, b.
        o.add(QStringLiteral("b"), 1).add(QStringLiteral("a"), 2).add(QStringLiteral("b"), 3);
        // The nested object must keep its own order too, z before a, so it cannot pass through a
        // QJsonObject on the way.
        o.add(QStringLiteral("inner"), inner);
        o.add(QStringLiteral("list"), QJsonArray{1, QStringLiteral("x")});
        QCOMPARE(o.toJson(), QByteArray(R"({"b":3,"a":2,"inner":{"z":1,"a":2},"list":[1,"x"]})"));
        QCOMPARE(o.keys(), (QStringList{"b", "a", "inner", "list"}));
        QCOMPARE(OrderedJson().toJson(), QByteArray("{}"));
    }

    void orderedJsonOptionalHelpers()
    {
        OrderedJson o;
        // An empty optional makes addIf leave the member out, while addOrNull writes it as null,
        // so the choice decides whether the key is seen at all.
        o.addIf(QStringLiteral("skip"), std::optional<QString>())
            .addIf(QStringLiteral("keep"), std::optional<QString>(QStringLiteral("v")))
            .addOrNull(QStringLiteral("nul"), std::optional<int>());
        QCOMPARE(o.toJson(), QByteArray(R"({"keep":"v","nul":null})"));
    }
};

// Q_OBJECT is used in a .cpp here, so the moc output must be included after the class, or its
// meta-object code is not built.
PEXO_TEST_GUILESS_MAIN(TestEntitiesJson)
#include "test_entities_json.moc"
