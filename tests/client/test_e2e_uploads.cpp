// A document larger than the client's in-memory request cap, sent by the merchant through the
// composer's production port to a devserver in its default settings: it goes up streamed from
// its file and arrives whole; an upload the devserver refuses keeps the document with a notice
// that says why.

#include "test_main.h"
#include "app/wiring/history_composer_wiring.h"
#include "api/api_client.h"
#include "e2e_client.h"
#include "presentation/chat/composer/chat_input_bar.h"
#include "presentation/chat/composer/composer_services.h"
#include "presentation/pexo_app.h"
#include "test_support.h"
#include "ui_fakes.h"
#include "await_task.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace test_support;

namespace {

QByteArray md5Of(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return {};
    return hash.result().toHex();
}

// A file of `bytes` bytes that is not all one value.
QString makeFile(const QTemporaryDir &dir, const QString &name, qint64 bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QByteArray block(1024 * 1024, '\0');
    for (qint64 written = 0; written < bytes; written += block.size()) {
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char(((written + i) * 131) % 251);
        f.write(block.constData(), std::min<qint64>(block.size(), bytes - written));
    }
    return path;
}

} // namespace

class TestE2eUploads : public QObject {
    Q_OBJECT

    std::unique_ptr<E2eClient> m_client;

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        QString failed;
        QVERIFY2(m_client->signIn(demo::kMerchantPhone, demo::kPassword, &failed), qPrintable(failed));
    }
    void cleanupTestCase() { m_client.reset(); }

    void documentOverTheRequestCapArrivesWhole()
    {
        E2eClient &client = *m_client;
        QTemporaryDir dir;
        const qint64 bytes = ApiClient::kMaxBodyBytes + 5 * 1024 * 1024 + 3;
        const QString path = makeFile(dir, QStringLiteral("战绩录像.zip"), bytes);
        QVERIFY(!path.isEmpty());
        const QString conversation = demo::p2p(demo::kMerchant, demo::kPlayer1);
        const auto services = wiring::composerServices();
        std::optional<im::Result<im::SendResult>> sent;
        QString thrown;
        // In an event loop that runs on, as the client's does: the file goes up as the link takes it.
        auto send = [&]() -> QCoro::Task<> {
            try {
                sent = co_await services->sendFile(conversation, path);
            } catch (const std::exception &e) {
                thrown = QString::fromUtf8(e.what());
            }
        };
        await(send());
        QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
        QVERIFY(sent);
        QVERIFY2(sent->code == 0 || sent->code == 200, qPrintable(QString::number(sent->code)));
        const QJsonObject doc = QJsonDocument::fromJson(sent->data->message.attachment.raw.toUtf8()).object();
        QCOMPARE(doc.value(QStringLiteral("type")).toString(), QStringLiteral("doc"));
        QCOMPARE(doc.value(QStringLiteral("name")).toString(), QStringLiteral("战绩录像.zip"));
        QCOMPARE(qint64(doc.value(QStringLiteral("size")).toDouble()), bytes);
        const QByteArray md5 = md5Of(path);
        QCOMPARE(doc.value(QStringLiteral("md5")).toString().toLatin1(), md5);
        // Stored whole where the devserver serves it from.
        const QString url = doc.value(QStringLiteral("url")).toString();
        QVERIFY(url.startsWith(QStringLiteral("/uploads/")));
        const QString stored = client.server().server().uploadsDir() + url.mid(int(qstrlen("/uploads")));
        QCOMPARE(QFileInfo(stored).size(), bytes);
        QCOMPARE(md5Of(stored), md5);
    }

    // An upload the devserver refuses (an empty file) stays pending, and the notice names the
    // server's reason.
    void refusedUploadSaysWhy()
    {
        E2eClient &client = *m_client;
        QString failed;
        QVERIFY2(client.openConversation(demo::p2p(demo::kMerchant, demo::kPlayer1), &failed), qPrintable(failed));
        auto *bar = client.shown<ChatInputBar>(QStringLiteral("chatInputBar"));
        QVERIFY(bar);
        QTemporaryDir dir;
        const QString path = makeFile(dir, QStringLiteral("报告.pdf"), 0);
        NoticeRecorder notices;
        bar->dropFiles({path});
        QTRY_COMPARE_WITH_TIMEOUT(bar->pendingDocuments().size(), 1, 1000);
        QTest::keyClick(client.window().windowHandle(), Qt::Key_Return);
        QVERIFY2(waitUntil([&] { return !notices.texts.isEmpty(); }, 10 * kWaitMs), "no notice");
        QCOMPARE(notices.texts.last(), QStringLiteral("1 个附件发送失败，已保留，可重新发送（请选择要上传的文件）"));
        QCOMPARE(bar->pendingDocuments().size(), 1);
    }
};

PEXO_TEST_MAIN(TestE2eUploads)
#include "test_e2e_uploads.moc"
