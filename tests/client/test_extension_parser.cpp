/*
 * Checks how the user and group extension parsers treat good, odd and broken input, looking at
 * both the returned record and the log. Bad input shows up as an empty record plus a log line, not
 * as an exception, so LogCapture has to be in place before the parser is called, and its list is
 * read while the capture is still in scope. The tables mark absent members with -1 or "-", which
 * the slots turn into empty optionals before comparing.
 */
#include "test_main.h"
#include <QTest>

#include "service/biz/nim_extension_parser.h"

namespace {

// Collects log lines while alive.
class LogCapture {
public:
    // qInstallMessageHandler takes a plain function pointer, so the lambda cannot capture this and
    // reaches the list through the static pointer, which is set before the handler goes in.
    // Messages are not passed on to the previous handler while the capture lives.
    LogCapture()
    {
        s_lines = &m_lines;
        m_prev = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &msg) {
            if (s_lines)
                s_lines->append(msg);
        });
    }
    // Puts the previous handler back before clearing the pointer, so the lambda is out of use by
    // the time the list is destroyed.
    ~LogCapture()
    {
        qInstallMessageHandler(m_prev);
        s_lines = nullptr;
    }
    const QStringList &lines() const { return m_lines; }
    bool contains(const QString &part) const
    {
        for (const auto &l : m_lines)
            if (l.contains(part))
                return true;
        return false;
    }

private:
    // Shared by all instances, so keep one capture alive at a time: a second would take over the
    // pointer, and its destructor would leave the first without one.
    static inline QStringList *s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_prev = nullptr;
};

} // namespace

using OptI = std::optional<qint64>;

class TestExtensionParser : public QObject {
    Q_OBJECT
private slots:
    void userExtension_data()
    {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<qint64>("id");       // -1 = absent
        QTest::addColumn<qint64>("role");     // -1 = absent
        QTest::addColumn<qint64>("vanity");   // -1 = absent
        QTest::addColumn<QString>("initial"); // "-" = absent
        QTest::addColumn<QString>("log");     // "" = no log line at all

        // An invalid QVariant has no type name, so the message ends after the colon. The match is
        // by substring, so this text would also accept a line that names a type.
        QTest::newRow("none") << QVariant() << true << -1LL << -1LL << -1LL << "-" << "NimUserExtension: Invalid json type: ";
        QTest::newRow("number") << QVariant(5) << true << -1LL << -1LL << -1LL << "-" << "NimUserExtension: Invalid json type: int";
        // Empty text and an empty object are normal input and must stay silent, unlike a missing
        // value, which is logged.
        QTest::newRow("empty text") << QVariant(QString()) << true << -1LL << -1LL << -1LL << "-" << "";
        QTest::newRow("empty object") << QVariant(QStringLiteral("{}")) << true << -1LL << -1LL << -1LL << "-" << "";
        QTest::newRow("role and vanity") << QVariant(QStringLiteral(R"({"role":2,"vanity_number":10086})")) << false << -1LL << 2LL
                                         << 10086LL << "-" << "";
        QTest::newRow("all four and others") << QVariant(QStringLiteral(R"({"id":7,"name_initial":"Z","role":1,"vanity_number":3,"x":[1]})"))
                                             << false << 7LL << 1LL << 3LL << "Z" << "";
        // A null member is treated like a missing one, so role is still read and nothing is
        // logged.
        QTest::newRow("nulls are absent") << QVariant(QStringLiteral(R"({"id":null,"role":4})")) << false << -1LL << 4LL << -1LL << "-" << "";
        QTest::newRow("integral double accepted") << QVariant(QStringLiteral(R"({"role":2.0})")) << false << -1LL << 2LL << -1LL << "-" << "";
        QTest::newRow("role as text") << QVariant(QStringLiteral(R"({"role":"2"})")) << true << -1LL << -1LL << -1LL << "-"
                                      << "NimUserExtension.fromJson error: ";
        // role is valid here but is still expected to be absent: one bad member empties the whole
        // record instead of dropping just itself.
        QTest::newRow("fractional id") << QVariant(QStringLiteral(R"({"id":1.5,"role":1})")) << true << -1LL << -1LL << -1LL << "-"
                                       << "NimUserExtension.fromJson error: ";
        QTest::newRow("initial as number") << QVariant(QStringLiteral(R"({"name_initial":1})")) << true << -1LL << -1LL << -1LL << "-"
                                           << "NimUserExtension.fromJson error: ";
        QTest::newRow("list") << QVariant(QStringLiteral("[1]")) << true << -1LL << -1LL << -1LL << "-" << "NimUserExtension.fromJson error: ";
        QTest::newRow("not json") << QVariant(QStringLiteral("{oops")) << true << -1LL << -1LL << -1LL << "-"
                                  << "NimUserExtension.fromJson error: ";
    }

    void userExtension()
    {
        QFETCH(QVariant, input);
        QFETCH(bool, empty);
        QFETCH(qint64, id);
        QFETCH(qint64, role);
        QFETCH(qint64, vanity);
        QFETCH(QString, initial);
        QFETCH(QString, log);

        LogCapture cap;
        const auto e = NimUserExtension::fromJson(input);
        QCOMPARE(e.isEmpty(), empty);
        QCOMPARE(e.id, id < 0 ? OptI() : OptI(id));
        // role is converted explicitly, so that it is compared as a qint64 like the other numbers.
        QCOMPARE(e.role ? OptI(*e.role) : OptI(), role < 0 ? OptI() : OptI(role));
        QCOMPARE(e.vanityNumber, vanity < 0 ? OptI() : OptI(vanity));
        QCOMPARE(e.nameInitial, initial == "-" ? std::optional<QString>() : std::optional<QString>(initial));
        // An empty log column asks for complete silence, so any captured line fails the row;
        // otherwise one line containing the text is enough.
        if (log.isEmpty())
            QVERIFY2(cap.lines().isEmpty(), qPrintable(cap.lines().join('\n')));
        else
            QVERIFY2(cap.contains(log), qPrintable(cap.lines().join('\n')));
    }

    void userExtensionFromOptionalText()
    {
        LogCapture cap;
        // An empty optional is logged like an invalid QVariant, not passed over like empty text.
        // The log is checked before the second call, which uses the same capture.
        QVERIFY(NimUserExtension::fromJson(std::optional<QString>()).isEmpty());
        QVERIFY(cap.contains("Invalid json type"));
        QCOMPARE(NimUserExtension::fromJson(std::optional<QString>(R"({"id":3})")).id, OptI(3));
    }

    void groupExtension_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("scrolling"); // -1 absent, 0/1
        QTest::addColumn<int>("groupType"); // -1 absent
        QTest::addColumn<QString>("orderNo"); // "-" absent
        QTest::addColumn<int>("orderStatus"); // -1 absent
        QTest::addColumn<bool>("logsError");

        QTest::newRow("empty") << "" << -1 << -1 << "-" << -1 << false;
        QTest::newRow("scrolling only") << R"({"scrolling":true})" << 1 << -1 << "-" << -1 << false;
        QTest::newRow("order") << R"({"orderNo":"A1","orderStatus":3})" << -1 << -1 << "A1" << 3 << false;
        // An empty orderNo and an orderStatus of 0 are values and must come out as set, which is
        // why absence needs the marks "-" and -1. The unknown key k is ignored.
        QTest::newRow("all and others") << R"({"scrolling":false,"groupType":2,"orderNo":"","orderStatus":0,"k":1})" << 0 << 2 << ""
                                        << 0 << false;
        QTest::newRow("fractional group type") << R"({"groupType":2.5})" << -1 << -1 << "-" << -1 << true;
        // orderNo is fine by itself, but the numeric scrolling empties the whole record, as a bad
        // member does in the user extension.
        QTest::newRow("scrolling as number") << R"({"scrolling":1,"orderNo":"A"})" << -1 << -1 << "-" << -1 << true;
        QTest::newRow("order number as number") << R"({"orderNo":12})" << -1 << -1 << "-" << -1 << true;
        QTest::newRow("not json") << "not json" << -1 << -1 << "-" << -1 << true;
        // This is valid JSON but not an object, hence an error, whereas the empty text in the
        // first row is accepted quietly.
        QTest::newRow("list") << "[]" << -1 << -1 << "-" << -1 << true;
    }

    void groupExtension()
    {
        QFETCH(QString, input);
        QFETCH(int, scrolling);
        QFETCH(int, groupType);
        QFETCH(QString, orderNo);
        QFETCH(int, orderStatus);
        QFETCH(bool, logsError);

        LogCapture cap;
        const auto e = NimGroupExtension::fromJson(input);
        QCOMPARE(e.scrolling, scrolling < 0 ? std::optional<bool>() : std::optional<bool>(scrolling == 1));
        QCOMPARE(e.groupType, groupType < 0 ? std::optional<int>() : std::optional<int>(groupType));
        QCOMPARE(e.orderNo, orderNo == "-" ? std::optional<QString>() : std::optional<QString>(orderNo));
        QCOMPARE(e.orderStatus, orderStatus < 0 ? std::optional<int>() : std::optional<int>(orderStatus));
        QCOMPARE(cap.contains("NimGroupExtension.fromJson error: "), logsError);
        // The check above looks for one particular message; a row without an error must not log
        // anything else either.
        if (!logsError)
            QVERIFY(cap.lines().isEmpty());
    }
};

PEXO_TEST_GUILESS_MAIN(TestExtensionParser)
#include "test_extension_parser.moc"
