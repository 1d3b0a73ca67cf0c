/*
 * Checks request signing at two levels. The table tests call SignatureInterceptor directly with a
 * fixed context and compare key order, canonical text and signature with stored values. The wire
 * test sends three requests through HttpClient to a local recording server and recomputes each
 * signature from the query that arrived. HttpClient and StorageService are shared by the whole
 * process, so the tests that use the storage close it first and leave it closed.
 */
#include "test_main.h"
#include <QTest>

#include "app/nim_service_defaults.h"
#include "api/http_client.h"
#include "api/signature_interceptor.h"
#include "recording_server.h"
#include "service/storage_service.h"

using test_support::await;
using test_support::CannedReply;
using test_support::RecordingServer;

namespace {

const QString kSalt = QStringLiteral("testSalt0123456789abcdefghijklm");

// Time and nonce would differ on each request, so both are pinned here; otherwise the stored
// signatures could not match. Only the version is left to the caller.
SignContext fixedContext(const QString &version = QStringLiteral("1.0.0.1"))
{
    SignContext c;
    c.deviceId = QStringLiteral("0123456789abcdef0123456789abcdef");
    c.version = version;
    c.timestampSec = 1700000000;
    c.nonce = QStringLiteral("9b2f3c1e-1111-4222-8333-444455556666");
    c.salt = kSalt;
    return c;
}

// One signing case. The two orders differ: wireKeys keeps the caller's order, while canonical is
// sorted by key.
struct Vector {
    const char *name;
    QueryParams params;
    QString version;
    QStringList wireKeys; // caller keys as they appear after the five signature keys
    QString canonical;    // without the salt
    QString sign;
};

// The signature pairs in sorted order. _v sorts last of the five and is left off because rows
// change it. Caller keys that sort before '_' have to be put in front of this text.
const QString kPrefix = QStringLiteral(
    "_cid=windows&_did=0123456789abcdef0123456789abcdef&_nonce=9b2f3c1e-1111-4222-8333-444455556666&_ts=1700000000");

// Built on the first call and kept until exit, so the row reference held in vectors() stays valid.
const std::vector<Vector> &signVectors()
{
    // Example: limit=30, cursor=c1 is sent in that order but signed as cursor=c1&limit=30. Sorting
    // is by character code: '9' (0x39), 'Z' (0x5A), '_' (0x5F), 'b' (0x62), so 9k and Zed precede
    // the signature keys and b follows them.
    static const std::vector<Vector> v = {
        {"no parameters", {}, "1.0.0.1", {}, kPrefix + "&_v=1.0.0.1", "37a30f590ead9f13bb42ddc29363fc70"},
        {"friend list", {{"limit", 30}, {"cursor", "c1"}}, "1.0.0.1", {"limit", "cursor"},
         kPrefix + "&_v=1.0.0.1&cursor=c1&limit=30", "618ea698c4735e6b47cf3feaccdab669"},
        {"null values skipped", {{"cursor", std::nullopt}, {"limit", 30}, {"x", std::optional<QString>()}}, "1.0.0.1",
         {"limit"}, kPrefix + "&_v=1.0.0.1&limit=30", "608f029b018c9cb4eba2c8ab9e1ea185"},
        {"caller _v overrides in place", {{"_v", "9.9.9"}}, "1.0.0.1", {},
         kPrefix + "&_v=9.9.9", "9df9a4ace7583905cfbbea34c96a2983"},
        {"capitals and digits sort first", {{"b", "y"}, {"Zed", 1}, {"9k", "x"}}, "1.0.0.1", {"b", "Zed", "9k"},
         "9k=x&Zed=1&" + kPrefix + "&_v=1.0.0.1&b=y", "68ceb9f9520391915bea4482eca95d09"},
        {"non-ASCII and reserved characters raw", {{"q", QString::fromUtf8("中文 &=?+")}}, "1.0.0.1", {"q"},
         kPrefix + "&_v=1.0.0.1&q=" + QString::fromUtf8("中文 &=?+"), "dc090ed41dbbbda114f2bf59fe8cd4e3"},
        {"flags as words", {{"flag", true}, {"off", false}}, "1.0.0.1", {"flag", "off"},
         kPrefix + "&_v=1.0.0.1&flag=true&off=false", "f6265d6ba1248eeb2e344b2cba63fd0c"},
        {"version unknown", {}, QString::fromUtf8("未知"), {}, kPrefix + "&_v=" + QString::fromUtf8("未知"),
         "74aaee1372fa0f828b9fc29bf85a3c21"},
    };
    return v;
}

} // namespace

class TestApiSigning : public QObject {
    Q_OBJECT

private slots:
    void vectors_data()
    {
        // Only the row index goes through Qt's data table, so Vector needs no metatype.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(signVectors().size()); ++i)
            QTest::newRow(signVectors()[i].name) << i;
    }
    void vectors()
    {
        QFETCH(int, index);
        const Vector &v = signVectors()[index];
        const QueryPairs wire = SignatureInterceptor::onRequest(v.params, fixedContext(v.version));

        QStringList keys;
        for (const auto &p : wire)
            keys << p.first;
        // The signature keys come first in fixed order, then the caller's keys, then _sign. A
        // caller's _v replaces the value in third place and adds no second key, so that row has no
        // wireKeys.
        QCOMPARE(keys, (QStringList{"_did", "_cid", "_v", "_ts", "_nonce"} + v.wireKeys + QStringList{"_sign"}));

        QueryPairs unsignedPart = wire;
        // The signature cannot cover itself. Dropping the last pair is enough because the
        // comparison above has already proved that _sign is last.
        unsignedPart.removeLast();
        QCOMPARE(SignatureInterceptor::canonicalText(unsignedPart), v.canonical);
        QCOMPARE(SignatureInterceptor::calculateSign(unsignedPart, kSalt), v.sign);
        QCOMPARE(wire.last().second, v.sign);
    }

    void queryIsPercentEncodedOnTheWire()
    {
        // Encoding applies to the wire only; the canonical text keeps raw characters. A space
        // becomes %20 and a literal plus %2B, so neither can be read as the other.
        const QByteArray q = encodeQuery({{"q", QString::fromUtf8("中 &=?+#")}, {"a b", "x"}});
        QCOMPARE(q, QByteArray("q=%E4%B8%AD%20%26%3D%3F%2B%23&a%20b=x"));
    }

    void nonceIsFreshAndCanonical()
    {
        const QString a = SignatureInterceptor::newNonce();
        const QString b = SignatureInterceptor::newNonce();
        QVERIFY(a != b);
        // The form of a version 4 UUID: lower case, no braces, third group starting with 4, fourth
        // with 8, 9, a or b.
        static const QRegularExpression re(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY2(re.match(a).hasMatch(), qPrintable(a));
    }

    // End to end: what reaches the server verifies against the salt, the body takes
    // no part, and two requests in the same second still differ.
    void requestsOnTheWireVerify()
    {
        QTemporaryDir dir;
        StorageService::instance().close();
        configureBackendAccess();
        StorageService::instance().setTokenProtector(std::make_unique<test_support::FakeTokenProtector>());
        await(StorageService::instance().initAt(dir.filePath("prefs.ini")));
        await(StorageService::instance().setDeviceId(QStringLiteral("feedfacefeedfacefeedfacefeedface")));

        RecordingServer server;
        QVERIFY(server.start());
        // The client gets the same salt that the loop below uses to recompute the signatures.
        HttpClient::reset({server.apiBaseUrl(), kSalt, 30000});
        HttpClient::setVersionProvider([] { return QStringLiteral("2.3.4.5"); });

        OrderedJson bodyA;
        bodyA.add("x", 1);
        OrderedJson bodyB;
        bodyB.add("x", 2).add("y", "z");
        const auto r1 = await(HttpClient::instance().api().post<Unit>("/echo", bodyA));
        const auto r2 = await(HttpClient::instance().api().post<Unit>("/echo", bodyB));
        const auto r3 = await(HttpClient::instance().api().get<Unit>("/echo", {}, {{"limit", 5}}));
        QVERIFY(r1 && r2 && r3);
        QCOMPARE(server.count(), 3);

        QStringList nonces;
        for (const auto &req : server.requests()) {
            QueryPairs pairs = req.query();
            QCOMPARE(pairs.last().first, QStringLiteral("_sign"));
            const QString sign = pairs.takeLast().second;
            QCOMPARE(SignatureInterceptor::calculateSign(pairs, kSalt), sign);
            QCOMPARE(req.queryValue("_did"), std::optional<QString>("feedfacefeedfacefeedfacefeedface"));
            QCOMPARE(req.queryValue("_cid"), std::optional<QString>("windows"));
            QCOMPARE(req.queryValue("_v"), std::optional<QString>("2.3.4.5"));
            nonces << *req.queryValue("_nonce");
        }
        QCOMPARE(server.requests().at(2).queryKeys(),
                 (QStringList{"_did", "_cid", "_v", "_ts", "_nonce", "limit", "_sign"}));
        // The two posts share path and parameters, so within one second the nonce alone makes
        // their signatures differ.
        QVERIFY(nonces[0] != nonces[1]);
        QVERIFY(server.requests()[0].queryValue("_sign") != server.requests()[1].queryValue("_sign"));

        // Clearing the provider matters to the next test, which expects the fallback version text.
        HttpClient::setVersionProvider({});
        StorageService::instance().close();
    }

    void unknownDeviceBeforeStorageOpens()
    {
        StorageService::instance().close();
        QCOMPARE(SignatureInterceptor::lazyDeviceId(), QStringLiteral("unknown"));
        QCOMPARE(HttpClient::currentVersion(), QString::fromUtf8("未知"));
    }
};

PEXO_TEST_GUILESS_MAIN(TestApiSigning)
#include "test_api_signing.moc"
