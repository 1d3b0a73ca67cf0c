/*
 * Decides what a message's right-click menu offers, what copying puts on the clipboard, and builds
 * the menu over the list. The functions in message_menu work from the message and the values
 * handed to them, apart from the selection lookup, which asks the content classes by client id.
 * MessageContextMenu::open gathers the conversation, group and user facts, feeds them to those
 * functions and wires each item to a callback. Quote, revoke and both deletes are sent to the
 * list's history as events; copying goes to the clipboard and forwarding to a dialog.
 */
#include "presentation/chat/history/message_context_menu.h"

#include "presentation/chat/history/forward_message_dialog.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/message/intent_message_content.h"
#include "presentation/chat/history/message/message_format.h"
#include "presentation/chat/history/message/message_media.h"
#include "presentation/chat/history/message/quote_message_content.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "service/biz/biz_data_provider.h"
#include "ui/notice.h"
#include "ui/popup_menu.h"
#include "ui/theme.h"
#include "utils/clock.h"
#include "utils/json_reader.h"
#include "utils/lifetime.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QBuffer>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>

namespace message_menu {

// Each flag depends only on the arguments, the clock included, so a given moment can be checked
// without a running list. An empty role rules out deleteForAll, since it equals neither admin nor
// service.
MenuItems itemsFor(const im::Message &m, qint64 nowMs, bool teamConversation, bool ownerOrAdmin, std::optional<UserRole> role)
{
    const bool own = message_format::isOwn(m);
    const bool sent = m.sendingState == im::SendingState::Succeeded;
    MenuItems items;
    // Another person's message can be forwarded whatever its sending state; one's own only once it
    // has been sent.
    items.forward = !own || sent;
    // The window's end is included: a message created at 1,000 can be revoked at 121,000 but not
    // at 121,001. The test is made when the menu opens, not again on the click.
    items.revoke = own && sent && nowMs - m.createTime <= kRevokeWindowMs;
    // Needs both the group right and the account role. The last term excludes only one's own
    // message that has not been sent; other people's messages pass whatever their state.
    items.deleteForAll = teamConversation && ownerOrAdmin && (role == UserRole::admin || role == UserRole::service) &&
                         !(own && !sent);
    return items;
}

std::optional<QString> selectionFor(const im::Message &m)
{
    // Selections are looked up by client id, so a message without one has none to find.
    if (m.messageClientId.isEmpty())
        return std::nullopt;
    if (m.messageType == im::MessageType::Text)
        return TextMessageContent::getSelection(m.messageClientId);
    if (m.messageType != im::MessageType::Custom)
        return std::nullopt;
    // Routed by the attachment's type, so a reply whose text mentions "intent" keeps its own store.
    const auto o = message_format::attachmentObject(m.attachment.raw);
    // A missing or non-string type gives an empty string, which matches neither branch and ends in
    // no selection.
    const QString type = o ? o->value(QStringLiteral("type")).toString() : QString();
    if (type == QLatin1String("intent"))
        return IntentMessageContent::getSelection(m.messageClientId);
    if (type == QLatin1String("quote"))
        return QuoteMessageContent::getSelection(m.messageClientId);
    return std::nullopt;
}

// A non-empty selection wins for text, intent and quote messages and is ignored for the other
// kinds. An empty selection counts as none, so the whole message is copied.
CopyPlan copyPlanFor(const im::Message &m, const std::optional<QString> &selection)
{
    const QString sel = selection.value_or(QString());
    // Empty text becomes the nothing plan, which leaves the clipboard as it was instead of
    // clearing it.
    const auto textPlan = [](const QString &t) { return t.isEmpty() ? CopyPlan{} : CopyPlan{CopyPlan::text, t}; };
    switch (m.messageType) {
    case im::MessageType::Text:
        return textPlan(sel.isEmpty() ? m.text : sel);
    case im::MessageType::Image: {
        const QString url = m.attachment.file ? m.attachment.file->url : QString();
        return url.isEmpty() ? CopyPlan{} : CopyPlan{CopyPlan::image, url};
    }
    case im::MessageType::File: {
        const QString url = m.attachment.file ? m.attachment.file->url : QString();
        return textPlan(url);
    }
    case im::MessageType::Custom:
        break;
    default:
        return {};
    }
    // Only custom messages get here; their real kind is in the attachment's JSON.
    const auto o = message_format::attachmentObject(m.attachment.raw);
    if (!o)
        return {};
    try {
        using message_format::optText;
        const QString type = optText(*o, QStringLiteral("type")).value_or(QString());
        if (type == QLatin1String("image")) {
            const QString url = optText(*o, QStringLiteral("url")).value_or(QString());
            return url.isEmpty() ? CopyPlan{} : CopyPlan{CopyPlan::image, url};
        }
        if (type == QLatin1String("doc"))
            return textPlan(optText(*o, QStringLiteral("url")).value_or(QString()));
        if (type == QLatin1String("intent"))
            return textPlan(sel.isEmpty() ? optText(*o, QStringLiteral("text")).value_or(QString()) : sel);
        if (type == QLatin1String("quote")) {
            if (!sel.isEmpty())
                return textPlan(sel);
            // Without a selection the reply comes first and the quoted message below it: reply
            // "ok" to "hi" from Ann copies as "ok", a line break, then "Ann: hi". A missing quote
            // object leaves its name and text empty.
            const auto q = message_format::optObject(*o, QStringLiteral("quote")).value_or(QJsonObject());
            return textPlan(optText(*o, QStringLiteral("text")).value_or(QString()) + QLatin1Char('\n') +
                            optText(q, QStringLiteral("name")).value_or(QString()) + QStringLiteral(": ") +
                            optText(q, QStringLiteral("text")).value_or(QString()));
        }
    } catch (const json::JsonError &e) {
        // A JsonError from reading the fields is logged and falls through to the nothing plan.
        qDebug().noquote() << "error: " + e.description();
    }
    return {};
}

std::unique_ptr<QMimeData> imageClipboardData(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Asked before read(), which moves the device on; afterwards the reader may no longer be able
    // to tell the format.
    const QByteArray format = reader.format().toLower();
    const QImage image = reader.read();
    if (image.isNull())
        return nullptr;
    const QMimeType type = QMimeDatabase().mimeTypeForData(bytes);
    // The type detected from the bytes is preferred; the reader's format name is used only when
    // detection does not give an image type, so "png" would become "image/png".
    const QString mime = type.name().startsWith(QLatin1String("image/")) ? type.name()
                                                                         : QStringLiteral("image/") + QString::fromLatin1(format);
    auto data = std::make_unique<QMimeData>();
    data->setData(mime, bytes);
    data->setImageData(image);
    return data;
}

} // namespace message_menu

namespace {

// Copies the picture itself when it can be fetched and decoded, and otherwise its URL as text, so
// a failed copy still leaves something to paste.
void copyImage(QObject *context, const QString &url)
{
    message_media::fetchBytes(url, context, [url](std::optional<QByteArray> bytes) {
        QString error;
        if (!bytes || bytes->isEmpty()) {
            error = bytes ? QStringLiteral("图片数据为空") : QStringLiteral("fetch failed");
        } else {
            if (auto data = message_menu::imageClipboardData(*bytes))
                QGuiApplication::clipboard()->setMimeData(data.release());
            else
                error = QStringLiteral("undecodable picture");
        }
        if (!error.isEmpty()) {
            qDebug().noquote() << QStringLiteral("复制图片到剪切板失败: ") + error;
            qDebug().noquote() << QStringLiteral("复制图片失败: ") + error;
            QGuiApplication::clipboard()->setText(url);
        }
    });
}

} // namespace

MessageContextMenu::MessageContextMenu(ChatMessageList &list) : QObject(&list), m_list(list) {}

void MessageContextMenu::open(const im::Message &message, QPoint globalPos)
{
    ChatMessageList *list = &m_list;
    const ChatMessageListEnv &env = list->env();
    const QString &conversationId = list->shownConversationId();
    const auto selection = message_menu::selectionFor(message);
    const bool hasSelection = selection && !selection->isEmpty();
    const auto item = ConversationCachItem::parse(conversationId);
    const bool team = item && item->isTeam();
    bool ownerOrAdmin = false;
    if (team && env.biz) {
        const auto g = env.biz->getGroup(item->targetId);
        ownerOrAdmin = g && g->profile && (g->profile->isOwner || g->profile->isAdmin);
    }
    const auto user = env.currentUser ? env.currentUser() : std::nullopt;
    const auto items = message_menu::itemsFor(message, utils::Clock::instance().nowMs(), team, ownerOrAdmin,
                                              user ? std::optional<UserRole>(user->role) : std::nullopt);
    QString key;
    if (items.deleteForAll) {
        // deleteForAll implies a team conversation, which implies a parsed item, so item can be
        // dereferenced here. This runs before the highlight is set, so returning without a menu
        // leaves no row highlighted.
        if (item->targetId.isEmpty()) {
            qDebug().noquote() << QStringLiteral("[ChatMessageList] 无法获取 targetId，conversationId: ") + conversationId;
            return;
        }
        key = message_menu::deleteForAllKey(message.senderId, item->targetId);
    }
    if (!hasSelection)
        list->setHighlightedMessageId(message.messageClientId);

    // The items outlive neither the list nor their message.
    const utils::LifetimeGuard alive = utils::guard(list);
    // One copy of the message is shared by the callbacks, which run after the caller's reference
    // may be gone.
    const auto m = std::make_shared<const im::Message>(message);
    // Closes the menu first, then runs the action only if the list still exists, as the actions
    // use the raw list pointer.
    const auto dismissed = [alive](auto fn) {
        return [alive, fn] {
            InstantContextMenu::dismiss();
            if (alive)
                fn();
        };
    };
    QList<QWidget *> children;
    children << new MenuItem(QStringLiteral("复制"), dismissed([list, m, selection] {
        const auto plan = message_menu::copyPlanFor(*m, selection);
        if (plan.kind == message_menu::CopyPlan::text)
            QGuiApplication::clipboard()->setText(plan.value);
        else if (plan.kind == message_menu::CopyPlan::image)
            copyImage(list, plan.value);
    }));
    children << new MenuItem(QStringLiteral("引用"), dismissed([list, m] { list->history().add(HistorySetQuote{m}); }));
    if (items.forward) {
        children << new MenuItem(QStringLiteral("转发"), dismissed([list, alive, m] {
            const ChatMessageListEnv &env = list->env();
            const auto candidates = env.forwardCandidates ? env.forwardCandidates() : std::vector<ForwardCandidate>{};
            ForwardPorts ports = env.forward;
            ports.media = env.media;
            // Candidates and ports are captured by value, so the dialog does not depend on the
            // list's environment while it is open. The guard is tested again after the wait
            // because the list may be destroyed meanwhile.
            utils::fireAndForget("ChatMessageList", [list, alive, m, candidates, ports]() -> QCoro::Task<> {
                const bool ok = co_await ForwardMessageDialog::open(list, *m, candidates, ports);
                if (ok && alive)
                    utils::showNotice(list, QStringLiteral("已转发"), utils::NoticeKind::normal, 2000);
            });
        }));
    }
    if (items.revoke) {
        children << new MenuItem(QStringLiteral("撤回"),
                                 dismissed([list, m] { list->history().add(HistoryRevokeMessage{*m}); }));
    }
    children << new MenuDivider(theme::argb(theme::kBorderLight));
    children << new MenuItem(QStringLiteral("删除"), dismissed([list, m] { list->history().add(HistoryDeleteMessage{{*m}}); }));
    if (items.deleteForAll) {
        children << new MenuDivider(theme::argb(theme::kBorderLight));
        children << new MenuItem(QStringLiteral("撤回(所有人)"),
                                 dismissed([list, m, key] { list->history().add(HistoryDeleteMessageForAll{*m, key}); }),
                                 theme::argb(theme::kDanger));
    }
    const QPointF pointer = list->window()->mapFromGlobal(QPointF(globalPos));
    // The closing callback clears the highlight, and is guarded because the list may already be
    // gone by then.
    InstantContextMenu::show(list, pointer, children,
                             items.deleteForAll ? message_menu::kWidthWithDeleteForAll : message_menu::kWidth,
                             utils::guarded(alive, [list] { list->setHighlightedMessageId(std::nullopt); }));
}
