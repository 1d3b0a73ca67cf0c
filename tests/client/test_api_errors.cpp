/*
 * Drives the client's HTTP stack against a local recording server and checks the message, code and
 * sign-out count that a caller gets for each kind of answer. The client and the storage are
 * process-wide singletons, so init and cleanup rebuild their setup around each test and each data
 * row. Most tests queue a canned reply, send a request through HttpClient and then compare the
 * result with the server's record of what arrived. A few call the interceptors directly, which
 * covers error kinds without any network traffic.
 */
#include "test_main.h"
#include <QtTest>

#include "app/nim_service_defaults.h"
#include "api/auth_interceptor.h"
#include "api/error_interceptor.h"
#include "api/http_client.h"
#include "domain/entities/user.h"
#include "domain/entities/wallet.h"
#include "recording_server.h"
#include "service/storage_service.h"
#include "utils/clock.h"

#include <QTcpServer>

#include <optional>
#include <tuple>

using test_support::await;
using test_support::CannedReply;
using test_support::RecordingServer;

namespace {

// Flattens a result into one string so that a table row can state outcome, message and code in a
// single column: message "操作失败" with code 5 becomes "fail:操作失败|5", and a failure without a code
// ends in "|none". The payload of a success is dropped, so "ok" says nothing about the data.
QString describe(const Result<QJsonValue> &r)
{
    if (r)
        return QStringLiteral("ok");
    return QStringLiteral("fail:") + r.message() + QLatin1Char('|')
        + (r.code() ? QString::number(*r.code()) : QStringLiteral("none"));
}

} // namespace

class TestApiErrors : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaced in init, so count() and requests() cover the current row alone.
    std::unique_ptr<RecordingServer> m_server;
    // Raised by the sign-out handler and compared exactly, so a handler that runs twice for one
    // answer fails a test as well.
    int m_signOuts = 0;

private slots:
    // Qt Test calls this before each test function and again before each data row. The directory
    // lives as long as the test object, so prefs.ini is the same path every time, and the storage
    // is closed before it is opened again with a new protector.
    void init()
    {
        StorageService::instance().close();
        configureBackendAccess();
        StorageService::instance().setTokenProtector(std::make_unique<test_support::FakeTokenProtector>());
        await(StorageService::instance().initAt(m_dir.filePath(QStringLiteral("prefs.ini"))));
        m_server = std::make_unique<RecordingServer>();
        // The base URL is read on the next line, so the server has to be listening by then. A
        // failure here makes Qt Test skip the test function.
        QVERIFY(m_server->start());
        HttpClient::reset({m_server->apiBaseUrl(), QStringLiteral("salt"), 30000});
        m_signOuts = 0;
        // The handler captures this and only counts; it does not clear the token or change any
        // other session state.
        HttpClient::setSignOutHandler([this] { ++m_signOuts; });
    }
    void cleanup()
    {
        // The handler goes first, so nothing that happens while the rest is torn down can still
        // touch the counter.
        HttpClient::setSignOutHandler({});
        configureBackendAccess();
        m_server.reset();
        StorageService::instance().close();
    }

    // Every row of the mapping a caller can observe, through a real request.
    void mapping_data()
    {
        // The path is a column because the outcome may depend on it: a 401 is treated differently
        // on "/auth/logout". The expected column has the form that describe() builds.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("signOuts");

        // Code 1015 inside a 2xx answer counts as an invalid session and signs out once. The next
        // row shows that the logout path is no exception here, unlike for status 401.
        QTest::newRow("2xx code 1015") << "/user/me" << 200 << QByteArray(R"({"code":1015,"message":"会话失效"})")
                                       << "fail:会话失效|1015" << 1;
        QTest::newRow("2xx code 1015 on logout") << "/auth/logout" << 200
                                                 << QByteArray(R"({"code":1015,"message":"会话失效"})")
                                                 << "fail:会话失效|1015" << 1;
        // For a 2xx failure, a missing message and one that is not text both fall back to the
        // general wording, while an empty string is text and is passed on as it is, giving
        // "fail:|5".
        QTest::newRow("2xx code 5 no message") << "/x" << 200 << QByteArray(R"({"code":5})") << "fail:操作失败|5" << 0;
        QTest::newRow("2xx code 5 empty message") << "/x" << 200 << QByteArray(R"({"code":5,"message":""})")
                                                  << "fail:|5" << 0;
        QTest::newRow("2xx code 5 message not text") << "/x" << 200 << QByteArray(R"({"code":5,"message":7})")
                                                     << "fail:操作失败|5" << 0;
        // A code sent as text is read as a number: "6" is reported as 6.
        QTest::newRow("2xx code as text") << "/x" << 200 << QByteArray(R"({"code":"6","message":"m"})") << "fail:m|6"
                                          << 0;
        // Code 0 means success even when a message comes with it. A missing or null code counts as
        // success too, as the next rows show.
        QTest::newRow("2xx code 0 with message") << "/x" << 200 << QByteArray(R"({"code":0,"message":"错误?"})") << "ok"
                                                 << 0;
        QTest::newRow("2xx without code") << "/x" << 200 << QByteArray(R"({"data":1})") << "ok" << 0;
        QTest::newRow("2xx code null") << "/x" << 200 << QByteArray(R"({"code":null})") << "ok" << 0;
        // 1.5 is not zero, so the answer is a failure, but it is no whole number either, so no
        // code is reported instead of a rounded one.
        QTest::newRow("2xx fractional code") << "/x" << 200 << QByteArray(R"({"code":1.5,"message":"m"})")
                                             << "fail:m|none" << 0;
        QTest::newRow("401 elsewhere") << "/user/me" << 401 << QByteArray() << "fail:登录已过期，请重新登录|none" << 1;
        // The same status as the row above, but a 401 for the logout request itself must not
        // trigger another sign-out.
        QTest::newRow("401 on logout") << "/auth/logout" << 401 << QByteArray()
                                       << "fail:登录已过期，请重新登录|none" << 0;
        // Message and code from the body replace the text for the status, while the sign-out still
        // follows from the 401.
        QTest::newRow("401 with body message") << "/user/me" << 401 << QByteArray(R"({"code":77,"message":"被踢了"})")
                                               << "fail:被踢了|77" << 1;
        // With an empty body the text depends on the status alone. 418 has no text of its own and
        // gets the general one.
        QTest::newRow("400") << "/x" << 400 << QByteArray() << "fail:请求参数有误|none" << 0;
        QTest::newRow("403") << "/x" << 403 << QByteArray() << "fail:没有操作权限|none" << 0;
        QTest::newRow("404") << "/x" << 404 << QByteArray() << "fail:请求的资源不存在|none" << 0;
        QTest::newRow("429") << "/x" << 429 << QByteArray() << "fail:操作太频繁，请稍后重试|none" << 0;
        QTest::newRow("418") << "/x" << 418 << QByteArray() << "fail:请求失败，请稍后重试|none" << 0;
        QTest::newRow("500") << "/x" << 500 << QByteArray() << "fail:服务暂时不可用，请稍后重试|none" << 0;
        QTest::newRow("503 html") << "/x" << 503 << QByteArray("<html>down</html>")
                                  << "fail:服务暂时不可用，请稍后重试|none" << 0;
        // Outside 2xx an empty message is not passed on: the text for the status takes its place
        // and code 9 is dropped with it. The next row keeps the 9 because its message is not
        // empty.
        QTest::newRow("500 empty message") << "/x" << 500 << QByteArray(R"({"code":9,"message":""})")
                                           << "fail:服务暂时不可用，请稍后重试|none" << 0;
        QTest::newRow("500 message and code") << "/x" << 500 << QByteArray(R"({"code":9,"message":"坏了"})")
                                              << "fail:坏了|9" << 0;
        // Code 1015 ends the session only in a 2xx answer. Here it is handed to the caller as an
        // ordinary code.
        QTest::newRow("non-2xx 1015 no sign-out") << "/x" << 404 << QByteArray(R"({"code":1015,"message":"m"})")
                                                  << "fail:m|1015" << 0;
    }
    void mapping()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QFETCH(int, signOuts);
        // Has to be queued before the request goes out. With nothing queued the server gives a
        // successful default answer, which bearerReadAtEveryRequest relies on.
        m_server->enqueue(CannedReply::raw(body, status));
        const auto r = await(HttpClient::instance().api().post<QJsonValue>(path));
        QCOMPARE(describe(r), expected);
        QCOMPARE(m_signOuts, signOuts);
    }

    // An invalid session ends the one that sent the request: answered after a sign-out, or
    // after another account signed in, it ends nothing.
    void aLateAnswerEndsOnlyTheSessionThatAsked_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("tokenAtAnswer");
        QTest::addColumn<int>("signOuts");
        // Named and typed because QTestData takes the column type from the streamed value: a bare
        // std::nullopt would not match the std::optional<QString> column. The tokens below are
        // wrapped for the same reason.
        const std::optional<QString> none;
        // Crosses the two signs of an invalid session with three states of the token at answer
        // time, giving six rows. Only the unchanged token leads to a sign-out.
        for (const auto &[name, body, status] : {std::tuple{"401", QByteArray(), 401},
                                                  std::tuple{"code 1015", QByteArray(R"({"code":1015,"message":"会话失效"})"), 200}}) {
            QTest::addRow("%s, the same session", name) << body << status << std::optional<QString>(QStringLiteral("token-a")) << 1;
            QTest::addRow("%s, another account since", name) << body << status << std::optional<QString>(QStringLiteral("token-b")) << 0;
            QTest::addRow("%s, signed out since", name) << body << status << none << 0;
        }
    }
    void aLateAnswerEndsOnlyTheSessionThatAsked()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(std::optional<QString>, tokenAtAnswer);
        QFETCH(int, signOuts);
        std::optional<QString> token = QStringLiteral("token-a");
        // The provider refers to a local variable, so it must not be called once this row has
        // returned.
        HttpClient::setTokenProvider([&token] { return token; });
        m_server->enqueue(CannedReply::raw(reply, status));
        // Sent with the first token; the answer is read after the change.
        auto sent = HttpClient::instance().api().post<QJsonValue>(QStringLiteral("/users/batch-profile"));
        // The request has already taken its token when post returns, so this changes only what the
        // client finds when the answer comes in.
        token = tokenAtAnswer;
        await(std::move(sent));
        // Confirms the order the row depends on: the request really carried the first token
        // although the change came before the await.
        QCOMPARE(m_server->last().header("Authorization"), std::optional<QByteArray>("Bearer token-a"));
        QCOMPARE(m_signOuts, signOuts);
    }

    // Pins the limit from both sides on a fake clock: with a limit of 500, the request is still
    // pending at 499 and has failed at 500.
    void timeOutUsesTheConfiguredLimit()
    {
        // Installed before the client is reset and the request is sent, so the limit is measured
        // on the fake clock from the start.
        utils::ScopedFakeClock clock;
        HttpClient::reset({m_server->apiBaseUrl(), QStringLiteral("salt"), 500});
        // A reply that never completes leaves the time limit as the only thing that can end the
        // request.
        m_server->enqueue(CannedReply::stalled());
        bool done = false;
        Result<QJsonValue> result = Failure{};
        // The closure is named: a coroutine reads its captures through it while suspended.
        const auto body = [&]() -> QCoro::Task<void> {
            result = co_await HttpClient::instance().api().get<QJsonValue>(QStringLiteral("/slow"));
            done = true;
        };
        // Started but not awaited, because the test has to move the clock while the request is
        // pending.
        auto task = body();
        // Time moves only after the request has reached the server, so the time-out hits a request
        // in flight.
        QVERIFY(m_server->waitForRequests(1));
        clock.clock.advance(499);
        // Gives a timer that expired too early the chance to fire; without it the next check would
        // pass whatever the limit was.
        QCoreApplication::processEvents();
        QVERIFY(!done);
        clock.clock.advance(1);
        // The 1000 is real time, allowed for the event loop to deliver the time-out and resume the
        // coroutine.
        QTRY_VERIFY_WITH_TIMEOUT(done, 1000);
        QCOMPARE(describe(result), QStringLiteral("fail:网络连接超时，请稍后重试|none"));
        QCOMPARE(m_signOuts, 0);
    }

    void connectionRefused()
    {
        // Binding to port 0 makes the system pick a free port. Once the probe is closed nothing
        // listens there, so connecting to it fails.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        // Read before close(), since serverPort() returns 0 for a server that is not listening.
        const quint16 port = probe.serverPort();
        probe.close();
        HttpClient::reset({QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port), QStringLiteral("salt"), 30000});
        const auto r = await(HttpClient::instance().api().get<QJsonValue>(QStringLiteral("/x")));
        QCOMPARE(describe(r), QStringLiteral("fail:网络连接异常，请检查网络|none"));
    }

    void kindTable_data()
    {
        // The enum travels as an int and is cast back in kindTable.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        // The three time-outs share one text and a connection error has its own; the remaining
        // kinds get the general text.
        QTest::newRow("connection time-out") << int(TransportErrorKind::connectionTimeout) << "网络连接超时，请稍后重试";
        QTest::newRow("send time-out") << int(TransportErrorKind::sendTimeout) << "网络连接超时，请稍后重试";
        QTest::newRow("receive time-out") << int(TransportErrorKind::receiveTimeout) << "网络连接超时，请稍后重试";
        QTest::newRow("bad certificate") << int(TransportErrorKind::badCertificate) << "请求失败，请稍后重试";
        QTest::newRow("connection error") << int(TransportErrorKind::connectionError) << "网络连接异常，请检查网络";
        QTest::newRow("cancel") << int(TransportErrorKind::cancel) << "请求失败，请稍后重试";
        QTest::newRow("unknown") << int(TransportErrorKind::unknown) << "请求失败，请稍后重试";
    }
    void kindTable()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        RequestOptions o;
        o.path = QStringLiteral("/x");
        TransportError e;
        e.kind = TransportErrorKind(kind);
        const TransportError mapped = ErrorInterceptor::onError(o, e);
        // QVERIFY leaves the function on failure, so the optional is dereferenced below only when
        // it holds a value.
        QVERIFY(mapped.apiError);
        QCOMPARE(mapped.apiError->message, message);
        QVERIFY(!mapped.apiError->code);
    }

    // A connection error would normally get the network text. Since apiError is already set, its
    // message "keep" and code 3 must survive instead.
    void alreadyMappedErrorsPassUnchanged()
    {
        RequestOptions o;
        o.path = QStringLiteral("/x");
        TransportError e;
        e.kind = TransportErrorKind::connectionError;
        e.apiError = ApiErrorInfo{QStringLiteral("keep"), 3};
        const TransportError mapped = ErrorInterceptor::onError(o, e);
        QCOMPARE(mapped.apiError->message, QStringLiteral("keep"));
        QCOMPARE(mapped.apiError->code, std::optional<int>(3));
    }

    // The expected log lines are the whole check: Qt Test fails the function if a message
    // registered with ignoreMessage does not arrive, so they have to be registered before onError
    // runs. The first line carries the mapped text for 404, whereas the detail line shows the
    // error's own message, which is empty here.
    void firstDebugLineNamesPathMessageAndKind()
    {
        RequestOptions o;
        o.path = QStringLiteral("/orders/by-no/O1");
        TransportError e;
        e.kind = TransportErrorKind::badResponse;
        e.response = HttpResponse::fromRaw(404, QByteArray());
        QTest::ignoreMessage(QtDebugMsg, "[API Error] /orders/by-no/O1: 请求的资源不存在 (badResponse)");
        QTest::ignoreMessage(QtDebugMsg, "[API Error Details] Error: badResponse");
        QTest::ignoreMessage(QtDebugMsg, "[API Error Details] Message: ");
        QTest::ignoreMessage(QtDebugMsg, "[API Error Details] Status: 404");
        QTest::ignoreMessage(QtDebugMsg, "[API Error Details] Data: ");
        ErrorInterceptor::onError(o, e);
    }

    void bearerStep_data()
    {
        QTest::addColumn<QString>("token"); // "<none>" for none
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("token") << "abc" << QByteArray("Bearer abc");
        // An empty token is treated like a missing one, so no "Bearer " without a value is sent.
        QTest::newRow("empty token") << "" << QByteArray();
        QTest::newRow("no token") << "<none>" << QByteArray();
    }
    void bearerStep()
    {
        QFETCH(QString, token);
        QFETCH(QByteArray, header);
        RequestOptions o;
        AuthInterceptor::onRequest(o, token == "<none>" ? std::nullopt : std::optional<QString>(token));
        // An absent header compares as an empty one here; bearerReadAtEveryRequest checks the
        // absence itself on the server's side.
        QCOMPARE(o.header("Authorization").value_or(QByteArray()), header);
    }

    // The same client sends three requests while the stored token goes from "tok-1" to cleared to
    // empty. Only the first may carry the header, which shows that the token is not cached between
    // requests.
    void bearerReadAtEveryRequest()
    {
        await(StorageService::instance().setToken(QStringLiteral("tok-1")));
        QVERIFY(await(HttpClient::instance().api().get<Unit>(QStringLiteral("/a"))));
        await(StorageService::instance().clearToken());
        QVERIFY(await(HttpClient::instance().api().get<Unit>(QStringLiteral("/a"))));
        await(StorageService::instance().setToken(QString()));
        QVERIFY(await(HttpClient::instance().api().get<Unit>(QStringLiteral("/a"))));
        QCOMPARE(m_server->requests().at(0).header("Authorization"), std::optional<QByteArray>("Bearer tok-1"));
        QVERIFY(!m_server->requests().at(1).header("Authorization"));
        QVERIFY(!m_server->requests().at(2).header("Authorization"));
    }

    // Payload unwrapping and decoding through ApiClient.
    void decoding_data()
    {
        // The expected column holds only a prefix, because failure texts go on with details after
        // the colon.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("decoder");
        QTest::addColumn<QString>("expected"); // "ok" or a failure prefix
        const QByteArray user = R"({"id":1,"phone":"p","accid":"a","nickname":"n","role":1,"status":1,)"
                                R"("role_changed":1,"vanity_number":1,"team_id":0,"team_member_count":0,"name_initial":"N"})";
        QTest::newRow("user ok") << (QByteArray(R"({"code":0,"data":)") + user + "}") << "user" << "ok";
        // Missing and null data get as far as the user decoder and fail there, which gives the
        // parse prefix instead of the format one.
        QTest::newRow("no data for a user") << QByteArray(R"({"code":0})") << "user" << "fail:数据解析失败: ";
        QTest::newRow("data null for a user") << QByteArray(R"({"data":null})") << "user" << "fail:数据解析失败: ";
        // 1e300 fits in a double, so the body parses and the decoder refuses the id. 1e400 in the
        // next row is beyond the double range of about 1.8e308, so the body itself is rejected
        // with the format prefix.
        QTest::newRow("user huge id") << QByteArray(R"({"data":{"id":1e300}})") << "user" << "fail:数据解析失败: ";
        QTest::newRow("number beyond JSON") << QByteArray(R"({"data":{"id":1e400}})") << "user" << "fail:数据格式错误: ";
        // A 2xx answer that is not an envelope is a format failure, whatever the decoder.
        QTest::newRow("array body") << QByteArray("[1,2]") << "array" << "fail:数据格式错误: ";
        QTest::newRow("text body") << QByteArray("hello") << "string" << "fail:数据格式错误: ";
        QTest::newRow("text body for an object") << QByteArray("hello") << "object" << "fail:数据格式错误: ";
        QTest::newRow("empty body for a unit") << QByteArray() << "unit" << "fail:数据格式错误: ";
        QTest::newRow("html page for a unit") << QByteArray("<html>proxy</html>") << "unit" << "fail:数据格式错误: ";
        QTest::newRow("number body for a unit") << QByteArray("1") << "unit" << "fail:数据格式错误: ";
        // A unit ignores what data holds, but the body still has to be an envelope, as the three
        // rows above show.
        QTest::newRow("anything for a unit") << QByteArray(R"({"data":[1,{}]})") << "unit" << "ok";
        QTest::newRow("wallet letters") << QByteArray(R"({"data":{"balance":"abc"}})") << "wallet"
                                        << "fail:数据格式错误: ";
        QTest::newRow("decoder throws something else") << QByteArray(R"({"data":1})") << "throws"
                                                       << "fail:数据格式错误: ";
    }
    void decoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, decoder);
        QFETCH(QString, expected);
        m_server->enqueue(CannedReply::raw(body, 200, "application/json"));
        auto &api = HttpClient::instance().api();
        QString got;
        // Generic because each branch below yields a Result of a different type. Unlike describe()
        // it leaves out the code.
        auto summary = [](const auto &r) {
            return r ? QStringLiteral("ok") : QStringLiteral("fail:") + r.message();
        };
        // The result type is fixed at compile time, so the table names a decoder and this chain
        // picks the matching call. An unknown name leaves got empty, which fails the prefix check.
        if (decoder == "user")
            got = summary(await(api.get<User>(QStringLiteral("/d"), &User::fromJson)));
        else if (decoder == "array")
            got = summary(await(api.get<QJsonArray>(QStringLiteral("/d"))));
        else if (decoder == "string")
            got = summary(await(api.get<QString>(QStringLiteral("/d"))));
        else if (decoder == "object")
            got = summary(await(api.get<QJsonObject>(QStringLiteral("/d"))));
        else if (decoder == "unit")
            got = summary(await(api.get<Unit>(QStringLiteral("/d"))));
        else if (decoder == "wallet")
            got = summary(await(api.get<Wallet>(QStringLiteral("/d"), &Wallet::fromJson)));
        else if (decoder == "throws")
            got = summary(await(api.get<int>(QStringLiteral("/d"), [](const QJsonValue &) -> int {
                // An exception of a foreign type must come back as a failed result and not escape
                // through the await.
                throw std::runtime_error("boom");
            })));
        QVERIFY2(got.startsWith(expected), qPrintable(got));
    }

    // Ids are percent-encoded; empty ids never reach another endpoint.
    void pathsAreGuarded()
    {
        // The character "|" is 0x7C, hence "%7C". Encoding "/", "?" and "#" in the next line keeps
        // an id from adding path levels, a query or a fragment.
        QCOMPARE(ApiClient::segment(QStringLiteral("a|2|t")), QStringLiteral("a%7C2%7Ct"));
        QCOMPARE(ApiClient::segment(QStringLiteral("../x?y#z")), QStringLiteral("..%2Fx%3Fy%23z"));
        // Dots stay as they are inside a longer id, but a segment of just ".." would mean the
        // parent directory, so here they are encoded.
        QCOMPARE(ApiClient::segment(QStringLiteral("..")), QStringLiteral("%2E%2E"));
        const auto r = await(HttpClient::instance().api().post<Unit>(QStringLiteral("/orders/") + ApiClient::segment(QString())
                                                                      + QStringLiteral("/cancel")));
        QCOMPARE(r.message(), QStringLiteral("请求参数有误"));
        // No request arrived, so the empty id was refused before anything was sent.
        QCOMPARE(m_server->count(), 0);
    }

    void oversizedBodyIsRefused()
    {
        MultipartForm form;
        // The file alone is one byte over the limit, so the body is too large whatever the form
        // adds around it.
        form.files.append({QStringLiteral("file"), QStringLiteral("big.bin"), QByteArray(ApiClient::kMaxBodyBytes + 1, 'x')});
        const auto r = await(HttpClient::instance().api().post<Unit>(QStringLiteral("/upload/doc"), form));
        QCOMPARE(r.message(), QStringLiteral("请求内容过大"));
        QCOMPARE(m_server->count(), 0);
    }

    // The fields sit at the top level with no data key, so finding build_number there shows that
    // the answer was not unwrapped. The request still carries a "_sign" query value.
    void getRawKeepsTheWholeBody()
    {
        m_server->enqueue(CannedReply::raw(R"({"version":"1.2.0","build_number":3})"));
        const auto r = await(HttpClient::instance().getRaw(QStringLiteral("/app/version"),
                                                           {{"Content-Type", "application/json"}}));
        QVERIFY(r);
        QCOMPARE(r.data().toObject().value(QStringLiteral("build_number")).toInt(), 3);
        QCOMPARE(m_server->last().apiPath(), QByteArray("/app/version"));
        QVERIFY(m_server->last().queryValue(QStringLiteral("_sign")));
    }
};

// The moc include that follows is needed because the Q_OBJECT class is defined in a source file
// and not in a header.
PEXO_TEST_GUILESS_MAIN(TestApiErrors)
#include "test_api_errors.moc"
