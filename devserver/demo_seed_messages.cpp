/*
 * Posts three sample messages into one group through the IM service, each from a demo account. The
 * mention goes first because the second message quotes it; a plain text with an emoji closes the
 * exchange. A message that is not stored is logged, and the next one is still sent.
 */
#include "demo_seed_messages.h"

#include "dev_server.h"
#include "im/im_service.h"

#include <QDebug>

namespace devserver {

namespace {
constexpr int kTeam = 2;
constexpr int kText = 0;
constexpr int kCustom = 100;
const QString kMerchant = QStringLiteral("demo_merchant");
const QString kPlayer2 = QStringLiteral("demo_player2");
const QString kService = QStringLiteral("demo_service");

void store(DevServer &server, const QString &from, const QString &group, int type, const QString &text,
           const QString &attachment = {}, const QString &extension = {})
{
    const ImSendOutcome sent = server.im().sendAsUser(from, kTeam, group, type, text, attachment, extension);
    if (sent.code != 0)
        qWarning().noquote() << "[devserver] demo message from" << from << "not stored:" << sent.error;
}
} // namespace

void seedMessageKinds(DevServer &server, const QString &group)
{
    store(server, kService, group, kText, QStringLiteral("@打手小鱼 接单前先看一下群公告"), {},
          QStringLiteral(R"({"mentions":[{"accid":"demo_player2"}]})"));
    // The quote repeats the first message's text and its sender's nickname as literals, so a
    // change to either must be made here too.
    store(server, kPlayer2, group, kCustom, QStringLiteral("好的，马上看"),
          QStringLiteral(R"({"type":"quote","action":"quote","text":"好的，马上看","quote":{"id":"","name":"客服小美","text":"@打手小鱼 接单前先看一下群公告","msg_type":0}})"));
    store(server, kMerchant, group, kText, QStringLiteral("辛苦两位 😀"));
}

} // namespace devserver
