// The order roads, driven as a user drives them through the client's production start-up
// against the devserver's demo world: 申请接单 in the order hall, the merchant team
// invitation card, and an order action reaching each member's status bar. Other people act
// over signed HTTP; where a road ends on the server, the server is asked.

#include "test_main.h"
#include "e2e_client.h"
#include "ui_fakes.h"
#include "window_input.h"

#include "build_config.h"
#include "service/biz/biz_data_provider.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/orders/order_intent_button.h"
#include "request_injections.h"

#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QtTest>

using namespace test_support;

namespace {

// The text message row that holds this widget.
QString rowTextOf(QWidget *w)
{
    for (QWidget *up = w ? w->parentWidget() : nullptr; up; up = up->parentWidget()) {
        const auto texts = up->findChildren<TextMessageContent *>();
        if (!texts.isEmpty())
            return texts.first()->text();
        if (qobject_cast<ChatMessageList *>(up))
            break;
    }
    return {};
}

const QString kSystem = QString::fromUtf8(build_config::kSystemAccount);

} // namespace

class TestE2eOrders : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;

    E2eClient &c() { return *m_client; }

    // A new group of the merchant, player 1 and customer service around a new order in that status.
    QString groupWithOrder(const QString &orderNo, int status)
    {
        const QJsonObject order{{"order_no", orderNo},
                                {"player_accid", demo::kPlayer1},
                                {"customer_service_accid", demo::kService},
                                {"status", status}};
        const HttpResult made = c().server().dev("POST", QStringLiteral("/groups/create"),
                                                 {{"owner", demo::kMerchant},
                                                  {"name", QStringLiteral("订单通知·") + orderNo},
                                                  {"members", QJsonArray{demo::kPlayer1, demo::kService}},
                                                  {"order", order}});
        return made.data().toObject().value(QStringLiteral("tid")).toString();
    }

    // Signs in as that account and opens the group's chat once its order header is shown.
    bool openOrderChat(const QString &phone, const QString &accid, const QString &tid, const QString &label,
                       QString *failed)
    {
        const QString id = demo::team(accid, tid);
        if (!c().become(phone, accid, failed))
            return false;
        if (!waitSteps({{"the group's row", [&] { return c().rowOf(id).has_value(); }}}, failed))
            return false;
        return c().openConversation(id, failed)
               && waitSteps({{"order header shown", [&] { return c().orderStatusLabel() == label; }}}, failed);
    }

    // The enabled button of the shown order header that reads text.
    QPushButton *headerButton(const QString &text)
    {
        QWidget *detail = c().chatDetail();
        QWidget *bar = detail ? detail->findChild<QWidget *>("orderStatusBar") : nullptr;
        if (!bar)
            return nullptr;
        for (auto *b : bar->findChildren<QPushButton *>())
            if (b->isVisible() && b->isEnabled() && b->text() == text)
                return b;
        return nullptr;
    }

    // Taps the header's button, then the confirmation's confirm button, through the window.
    bool actAndConfirm(const QString &button, QString *failed)
    {
        QPushButton *b = nullptr;
        if (!waitSteps({{"header button", [&] { return (b = headerButton(button)) != nullptr; }}}, failed))
            return false;
        if (!tapThroughWindow(b)) {
            *failed = QStringLiteral("the header button is covered");
            return false;
        }
        QPushButton *ok = nullptr;
        if (!waitSteps({{"confirmation shown", [&] {
                            ok = c().shown<QPushButton>(QStringLiteral("confirmOk"));
                            return ok && ok->isEnabled();
                        }}},
                       failed))
            return false;
        if (!tapThroughWindow(ok)) {
            *failed = QStringLiteral("the confirm button is covered");
            return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
    }

    void cleanup()
    {
        // A failed case leaves no dialog over the next one.
        for (QDialog *d : c().shownOfType<QDialog>())
            d->reject();
        QTest::qWait(0);
    }

    void cleanupTestCase() { m_client.reset(); }

    // A player taps 申请接单 under a merchant's message in the order hall: the server hears
    // of the interest and the client opens the player's one-to-one chat with that merchant.
    void applyInTheOrderHallOpensTheChatWithTheMerchant()
    {
        QString failed;
        QVERIFY2(c().become(demo::kPlayer2Phone, demo::kPlayer2, &failed), qPrintable(failed));
        const QString hall = c().teamIdNamed(demo::kOrderHallName);
        QVERIFY(!hall.isEmpty());
        QVERIFY2(c().openConversation(demo::team(demo::kPlayer2, hall), &failed), qPrintable(failed));

        // Rows built before the hall's profile reached the cache never get the button (a
        // fault of its own): the offer comes once the client knows the hall.
        QVERIFY(waitUntil([&] {
            const auto group = BizDataProvider::instance().getGroup(hall);
            const auto merchant = BizDataProvider::instance().getUser(demo::kMerchant);
            return group && group->profile && group->profile->groupType == 2 && merchant && merchant->profile
                   && merchant->profile->role == UserRole::merchant;
        }));
        const QString offer = QStringLiteral("新单：王者 星耀到王者，今晚完成");
        QCOMPARE(c().sendTeamText(demo::kMerchant, hall, offer).code(), 0);
        QPushButton *apply = nullptr;
        QVERIFY2(waitUntil([&] {
            apply = nullptr;
            for (auto *button : c().shownOfType<OrderIntentButton>())
                if (rowTextOf(button).contains(offer))
                    apply = button->findChild<QPushButton *>("intentApply");
            return apply && apply->isVisible() && apply->isEnabled();
        }), qPrintable(QStringLiteral("intent buttons: %1 built, %2 shown; ")
                                .arg(c().messageList()->findChildren<OrderIntentButton *>().size())
                                .arg(c().shownOfType<OrderIntentButton>().size())
                            + c().describe()));
        QCOMPARE(apply->text(), QStringLiteral("申请接单"));
        c().click(apply);

        const QString chat = demo::p2p(demo::kPlayer2, demo::kMerchant);
        QVERIFY2(waitSteps({{"one-to-one chat open", [&] { return c().openConversationId() == chat; }},
                            {"merchant named in the header", [&] {
                                 QWidget *header = c().chatDetail()->findChild<QWidget *>("chatHeader");
                                 for (auto *l : header->findChildren<QLabel *>())
                                     if (l->isVisible() && l->text() == demo::kMerchantName)
                                         return true;
                                 return false;
                             }}},
                           &failed),
                 qPrintable(failed + QStringLiteral(" (open: ")
                            + c().openConversationId().value_or(QStringLiteral("none")) + QLatin1Char(')')));
        QVERIFY(waitUntil([&] { return !c().shownMessageTexts().isEmpty(); }));
    }

    // The demo world's invitation of the merchant's team: the player taps the card in the
    // system chat, accepts in its dialog, and the server counts them in the team.
    void invitationCardTapJoinsTheTeam()
    {
        QString failed;
        QVERIFY2(c().become(demo::kPlayer2Phone, demo::kPlayer2, &failed), qPrintable(failed));
        // The one it names is open: a second one is not made.
        const HttpResult again = c().server().post(QStringLiteral("/merchant-team/invite"), {{"accid", demo::kPlayer2}},
                                                   c().as(demo::kMerchantPhone));
        QCOMPARE(again.code(), 1502);

        const QString system = demo::p2p(demo::kPlayer2, kSystem);
        QVERIFY(waitUntil([&] { return c().rowOf(system).has_value(); }));
        QVERIFY2(c().openConversation(system, &failed), qPrintable(failed));
        QWidget *card = nullptr;
        QVERIFY(waitUntil([&] {
            const auto cards = c().shownOfType<QWidget>();
            card = nullptr;
            for (QWidget *w : cards) {
                if (w->objectName() != QLatin1String("inviteCard") || !c().messageList()->isAncestorOf(w))
                    continue;
                // The team's card, not the group invitation's.
                for (QLabel *l : w->findChildren<QLabel *>())
                    if (l->text().contains(QStringLiteral("的团队")))
                        card = w; // the newest is the lowest
            }
            return card != nullptr;
        }));
        c().click(card);
        QPushButton *join = nullptr;
        QVERIFY2(waitUntil([&] { return (join = c().shown<QPushButton>(QStringLiteral("teamInviteJoin"))) != nullptr; }),
                 "the card's tap opened no invitation dialog");
        QVERIFY(waitUntil([&] { return join->isEnabled(); }));
        c().click(join);
        QVERIFY(waitUntil([&] { return c().showsText(QStringLiteral("已加入团队")); }));

        const HttpResult team = c().server().get(QStringLiteral("/merchant-team/info"), c().as(demo::kMerchantPhone));
        QStringList members;
        for (const QJsonValue &m : team.data().toObject().value(QStringLiteral("members")).toArray())
            members << m.toObject().value(QStringLiteral("accid")).toString();
        QVERIFY2(members.contains(demo::kPlayer2), qPrintable(members.join(QLatin1Char(','))));
    }

    // The player asks for acceptance: the merchant, watching the order chat, sees the
    // status bar change at once; customer service and the player see it when they look.
    void orderActionReachesEveryMembersStatusBar()
    {
        QString failed;
        const QString tid = c().teamIdNamed(demo::kOrderGroupName);
        QVERIFY(!tid.isEmpty());
        QVERIFY2(c().become(demo::kMerchantPhone, demo::kMerchant, &failed), qPrintable(failed));
        QVERIFY2(c().openConversation(demo::team(demo::kMerchant, tid), &failed), qPrintable(failed));
        QVERIFY(waitUntil([&] { return c().orderStatusLabel() == QStringLiteral("进行中"); }));

        const HttpResult asked = c().server().post(QStringLiteral("/orders/%1/request-acceptance").arg(demo::kOrderNo), {},
                                                   c().as(demo::kPlayer1Phone));
        QVERIFY2(asked.code() == 0, asked.body.constData());
        QVERIFY2(waitUntil([&] { return c().orderStatusLabel() == QStringLiteral("验收中"); }), qPrintable(c().orderStatusLabel()));

        const std::pair<QString, QString> others[] = {{demo::kServicePhone, demo::kService},
                                                      {demo::kPlayer1Phone, demo::kPlayer1}};
        for (const auto &[phone, accid] : others) {
            QVERIFY2(c().become(phone, accid, &failed), qPrintable(accid + QStringLiteral(": ") + failed));
            QVERIFY2(c().openConversation(demo::team(accid, tid), &failed), qPrintable(accid + QStringLiteral(": ") + failed));
            QVERIFY2(waitUntil([&] { return c().orderStatusLabel() == QStringLiteral("验收中"); }),
                     qPrintable(accid + QStringLiteral(": ") + c().orderStatusLabel()));
        }
    }

    // The backend posts an action's order card before it answers, so the card's refresh of the
    // header overtakes the answer: the user still hears how the action went.
    void actionNoticeShowsThoughItsCardCameFirst_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("accid");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("after");
        QTest::newRow("player asks for acceptance")
            << demo::kPlayer1Phone << demo::kPlayer1 << 1 << "申请验收" << "/orders/%1/request-acceptance"
            << "已申请验收" << "验收中";
        QTest::newRow("player agrees to the change")
            << demo::kPlayer1Phone << demo::kPlayer1 << 2 << "同意修改" << "/orders/%1/confirm" << "已同意修改"
            << "进行中";
        QTest::newRow("merchant fails the acceptance")
            << demo::kMerchantPhone << demo::kMerchant << 3 << "验收不通过" << "/orders/%1/handle-acceptance"
            << "验收不通过，进入仲裁" << "仲裁中";
        QTest::newRow("merchant rates") << demo::kMerchantPhone << demo::kMerchant << 6 << "提交" << "/reviews"
                                        << "评价已提交" << "已完成";
    }
    void actionNoticeShowsThoughItsCardCameFirst()
    {
        QFETCH(QString, phone);
        QFETCH(QString, accid);
        QFETCH(int, status);
        QFETCH(QString, button);
        QFETCH(QString, path);
        QFETCH(QString, notice);
        QFETCH(QString, after);
        static int serial = 0;
        const QString orderNo = QStringLiteral("PXNOTE%1").arg(++serial, 6, 10, QLatin1Char('0'));
        const QString tid = groupWithOrder(orderNo, status);
        QVERIFY(!tid.isEmpty());
        QString failed;
        const QString labels[] = {{}, "进行中", "待确认", "验收中", "仲裁中", "待结算", "已完成"};
        QVERIFY2(openOrderChat(phone, accid, tid, labels[status], &failed), qPrintable(failed));

        // The answer leaves the server a moment after the card did.
        const QString answered = path.contains(QLatin1String("%1")) ? path.arg(orderNo) : path;
        QCOMPARE(c().server().dev("POST", "/inject", {{"path", answered}, {"delay_ms", 200}}).code(), 0);
        NoticeRecorder notices;
        QVERIFY2(actAndConfirm(button, &failed), qPrintable(failed));
        QVERIFY2(waitUntil([&] { return c().orderStatusLabel() == after; }), qPrintable(c().orderStatusLabel()));
        QVERIFY2(waitUntil([&] { return notices.texts.contains(notice); }), qPrintable(notices.texts.join('|')));
        QCOMPARE(notices.texts.count(notice), 1);
    }

    // Merchant and player act at once: the player's request for acceptance reaches the server
    // first, the merchant's cancel is refused, and its refusal comes after the player's card.
    void refusedCancelIsToldThoughTheOtherMembersCardCameFirst()
    {
        const QString orderNo = QStringLiteral("PXRACE000001");
        const QString tid = groupWithOrder(orderNo, 1);
        QVERIFY(!tid.isEmpty());
        QString failed;
        QVERIFY2(openOrderChat(demo::kMerchantPhone, demo::kMerchant, tid, QStringLiteral("进行中"), &failed),
                 qPrintable(failed));

        // The merchant's client misses the player's card for now, so it still offers 取消订单.
        QCOMPARE(c().server().dev("POST", "/im/stall", {{"accid", demo::kMerchant}}).code(), 0);
        const HttpResult asked = c().server().post(QStringLiteral("/orders/%1/request-acceptance").arg(orderNo), {},
                                                   c().as(demo::kPlayer1Phone));
        QCOMPARE(c().server().dev("POST", "/im/unstall", {{"accid", demo::kMerchant}}).code(), 0);
        QVERIFY2(asked.code() == 0, asked.body.constData());
        QCOMPARE(c().server().dev("POST", "/inject",
                                  {{"path", QStringLiteral("/orders/%1/cancel").arg(orderNo)}, {"delay_ms", 300}})
                     .code(),
                 0);
        NoticeRecorder notices;
        QVERIFY2(actAndConfirm(QStringLiteral("取消订单"), &failed), qPrintable(failed));
        QVERIFY(waitUntil([&] { return c().server().server().injections().pending() == 0; }));
        // The player's card reaches the merchant while the refusal is on its way.
        QCOMPARE(c().server().dev("POST", "/orders/card", {{"order_no", orderNo}, {"action", "acceptance_requested"}})
                     .code(),
                 0);

        QVERIFY2(waitUntil([&] { return c().orderStatusLabel() == QStringLiteral("验收中"); }), qPrintable(c().orderStatusLabel()));
        QVERIFY2(waitUntil([&] { return notices.texts.contains(QStringLiteral("取消失败")); }),
                 qPrintable(notices.texts.join('|')));
    }
};

PEXO_TEST_MAIN(TestE2eOrders)
#include "test_e2e_orders.moc"
