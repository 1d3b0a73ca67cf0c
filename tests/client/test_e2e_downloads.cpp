// A document larger than anything the media loader holds in memory, uploaded to a devserver
// that takes bodies that large, sent by the merchant and saved by the player from its card:
// it arrives whole under the chosen name, the card showing how far it is meanwhile.

#include "test_main.h"
#include "e2e_client.h"
#include "presentation/chat/history/message/file_message_content.h"
#include "test_support.h"
#include "ui_fakes.h"
#include "ui/notice.h"

#include <QPointer>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using namespace test_support;

class TestE2eDownloads : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }

    void documentLargerThanTheMemoryCapSavesWhole()
    {
        constexpr qint64 kBytes = 24LL * 1024 * 1024 + 7;
        E2eClient client([](devserver::DevServerConfig &c) { c.maxBodyBytes = 64LL * 1024 * 1024; });
        QVERIFY2(client.startFailure().isEmpty(), qPrintable(client.startFailure()));
        QByteArray bytes(kBytes, '\0');
        for (qint64 i = 0; i < kBytes; ++i)
            bytes[i] = char((i * 131) % 251);
        const HttpResult up = client.server().upload(QStringLiteral("/upload/doc"), bytes, QStringLiteral("战绩录像.zip"),
                                                     client.as(demo::kMerchantPhone));
        QCOMPARE(up.code(), 0);
        const QJsonObject doc = up.data().toObject();
        // Absolute, as the build's media base names another port than this devserver's.
        QString url = doc.value(QStringLiteral("url")).toString();
        QVERIFY(url.startsWith(QLatin1Char('/')));
        url = client.server().baseUrl() + url;
        const QJsonObject attachment{{"type", "doc"}, {"action", "doc"}, {"url", url},
                                     {"name", doc.value(QStringLiteral("name"))}, {"size", kBytes}};
        const HttpResult sent = client.server().dev(
            "POST", QStringLiteral("/im/send"),
            {{"from", demo::kMerchant}, {"to", demo::kPlayer1}, {"type", "custom"}, {"text", QStringLiteral("[文件]")},
             {"attachment", QString::fromUtf8(QJsonDocument(attachment).toJson(QJsonDocument::Compact))}});
        QCOMPARE(sent.code(), 0);

        QString failed;
        QVERIFY2(client.signIn(demo::kPlayer1Phone, demo::kPassword, &failed), qPrintable(failed));
        QVERIFY2(client.openConversation(demo::p2p(demo::kPlayer1, demo::kMerchant), &failed), qPrintable(failed));
        const auto shownCard = [&]() -> FileMessageContent * {
            for (FileMessageContent *c : client.shownOfType<FileMessageContent>())
                if (c->url() == url)
                    return c;
            return nullptr;
        };
        QVERIFY2(waitUntil([&] { return shownCard() != nullptr; }, 5 * kWaitMs), qPrintable(client.describe()));

        QTemporaryDir downloads;
        const QString path = downloads.filePath(QStringLiteral("录像.zip"));
        const auto previous = FileMessageContent::saveDialog();
        FileMessageContent::saveDialog() = [path](QWidget *, const QString &, const QString &) { return path; };
        NoticeRecorder notices;
        // The open chat may still be laying out its rows (slowly, under instrumentation, and a row
        // can be built anew meanwhile): click the card once it stands still, as a user would.
        QPointer<FileMessageContent> card;
        QPoint at;
        QVERIFY(waitUntil([&] {
            QTest::qWait(100);
            FileMessageContent *now = shownCard();
            const QPoint nowAt = now ? now->mapTo(now->window(), now->rect().center()) : QPoint();
            const bool still = now && now == card && nowAt == at && now->window()->rect().contains(nowAt);
            card = now;
            at = nowAt;
            return still;
        }));
        QList<qint64> received;
        QList<qint64> totals;
        connect(card.data(), &FileMessageContent::downloadProgressed, this, [&](qint64 got, qint64 total) {
            received << got;
            totals << total;
        });
        QWidget *top = card->window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, at);
        const bool ended = waitUntil([&] { return !notices.texts.isEmpty(); }, 20 * kWaitMs);
        FileMessageContent::saveDialog() = previous;
        QVERIFY(ended);
        QCOMPARE(notices.texts, QStringList{QStringLiteral("下载成功")});
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.size(), kBytes);
        QCOMPARE(QCryptographicHash::hash(saved.readAll(), QCryptographicHash::Md5),
                 QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
        QVERIFY(!received.isEmpty());
        QCOMPARE(received.last(), kBytes);
        QCOMPARE(totals.last(), kBytes);
        QCOMPARE(QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("录像.zip")});
    }
};

PEXO_TEST_MAIN(TestE2eDownloads)
#include "test_e2e_downloads.moc"
