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
#include "utils/clock.h"
#include "utils/json_reader.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QBuffer>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>

namespace message_menu {

MenuItems itemsFor(const im::Message &m, qint64 nowMs, bool teamConversation, bool ownerOrAdmin, std::optional<UserRole> role)
{
    const bool own = message_format::isOwn(m);
    const bool sent = m.sendingState == im::SendingState::Succeeded;
    MenuItems items;
    items.forward = !own || sent;
    items.revoke = own && sent && nowMs - m.createTime <= kRevokeWindowMs;
    items.deleteForAll = teamConversation && ownerOrAdmin && (role == UserRole::admin || role == UserRole::service) &&
                         !(own && !sent);
    return items;
}

std::optional<QString> selectionFor(const im::Message &m)
{
    if (m.messageClientId.isEmpty())
        return std::nullopt;
    if (m.messageType == im::MessageType::Text)
        return TextMessageContent::getSelection(m.messageClientId);
    if (m.messageType != im::MessageType::Custom)
        return std::nullopt;
    // Routed by the attachment's type, so a reply whose text mentions "intent" keeps its own store.
    const auto o = message_format::attachmentObject(m.attachment.raw);
    const QString type = o ? o->value(QStringLiteral("type")).toString() : QString();
    if (type == QLatin1String("intent"))
        return IntentMessageContent::getSelection(m.messageClientId);
    if (type == QLatin1String("quote"))
        return QuoteMessageContent::getSelection(m.messageClientId);
    return std::nullopt;
}

CopyPlan copyPlanFor(const im::Message &m, const std::optional<QString> &selection)
{
    const QString sel = selection.value_or(QString());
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
            const auto q = message_format::optObject(*o, QStringLiteral("quote")).value_or(QJsonObject());
            return textPlan(optText(*o, QStringLiteral("text")).value_or(QString()) + QLatin1Char('\n') +
                            optText(q, QStringLiteral("name")).value_or(QString()) + QStringLiteral(": ") +
                            optText(q, QStringLiteral("text")).value_or(QString()));
        }
    } catch (const json::JsonError &e) {
        qDebug().noquote() << "error: " + e.description();
    }
    return {};
}

std::unique_ptr<QMimeData> imageClipboardData(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format().toLower();
    const QImage image = reader.read();
    if (image.isNull())
        return nullptr;
    const QMimeType type = QMimeDatabase().mimeTypeForData(bytes);
    const QString mime = type.name().startsWith(QLatin1String("image/")) ? type.name()
                                                                         : QStringLiteral("image/") + QString::fromLatin1(format);
    auto data = std::make_unique<QMimeData>();
    data->setData(mime, bytes);
    data->setImageData(image);
    return data;
}

} // namespace message_menu

namespace {

// A menu divider: 8 high, a 0.5 line indented 8 on both sides.
class MenuDivider : public QWidget {
public:
    explicit MenuDivider(QWidget *parent = nullptr) : QWidget(parent) { setFixedHeight(8); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xE0, 0xE0, 0xE0), 0.5));
        p.drawLine(QPointF(8, 4), QPointF(width() - 8, 4));
    }
};

void copyImage(QPointer<ChatMessageList> list, const QString &url)
{
    message_media::fetchBytes(url, list, [url](std::optional<QByteArray> bytes) {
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

void ChatMessageList::openMessageMenu(const im::Message &message, QPoint globalPos)
{
    const auto selection = message_menu::selectionFor(message);
    const bool hasSelection = selection && !selection->isEmpty();
    const auto item = ConversationCachItem::parse(m_shownConversationId);
    const bool team = item && item->isTeam();
    bool ownerOrAdmin = false;
    if (team && m_env.biz) {
        const auto g = m_env.biz->getGroup(item->targetId);
        ownerOrAdmin = g && g->profile && (g->profile->isOwner || g->profile->isAdmin);
    }
    const auto user = m_env.currentUser ? m_env.currentUser() : std::nullopt;
    const auto items = message_menu::itemsFor(message, utils::Clock::instance().nowMs(), team, ownerOrAdmin,
                                              user ? std::optional<UserRole>(user->role) : std::nullopt);
    QString key;
    if (items.deleteForAll) {
        if (item->targetId.isEmpty()) {
            qDebug().noquote() << QStringLiteral("[ChatMessageList] 无法获取 targetId，conversationId: ") + m_shownConversationId;
            return;
        }
        key = message_menu::deleteForAllKey(message.senderId, item->targetId);
    }
    if (!hasSelection)
        setHighlightedMessageId(message.messageClientId);

    QPointer<ChatMessageList> self(this);
    const auto m = std::make_shared<const im::Message>(message);
    const ChatType type = m_type;
    QList<QWidget *> children;
    children << new MenuItem(QStringLiteral("复制"), [self, m, selection] {
        InstantContextMenu::dismiss();
        if (!self)
            return;
        const auto plan = message_menu::copyPlanFor(*m, selection);
        if (plan.kind == message_menu::CopyPlan::text)
            QGuiApplication::clipboard()->setText(plan.value);
        else if (plan.kind == message_menu::CopyPlan::image)
            copyImage(self, plan.value);
    });
    children << new MenuItem(QStringLiteral("引用"), [self, m] {
        InstantContextMenu::dismiss();
        if (self)
            self->m_history.add(HistorySetQuote{m});
    });
    if (items.forward) {
        children << new MenuItem(QStringLiteral("转发"), [self, m] {
            InstantContextMenu::dismiss();
            if (!self)
                return;
            const auto candidates = self->m_env.forwardCandidates ? self->m_env.forwardCandidates() : std::vector<ForwardCandidate>{};
            ForwardPorts ports = self->m_env.forward;
            ports.media = self->m_env.media;
            utils::fireAndForget("ChatMessageList", [self, m, candidates, ports]() -> QCoro::Task<> {
                const bool ok = co_await ForwardMessageDialog::open(self, *m, candidates, ports);
                if (ok && self)
                    utils::showNotice(self, QStringLiteral("已转发"), utils::NoticeKind::normal, 2000);
            });
        });
    }
    if (items.revoke) {
        children << new MenuItem(QStringLiteral("撤回"), [self, m] {
            InstantContextMenu::dismiss();
            if (self)
                self->m_history.add(HistoryRevokeMessage{*m});
        });
    }
    children << new MenuDivider;
    children << new MenuItem(QStringLiteral("删除"), [self, m] {
        InstantContextMenu::dismiss();
        if (self)
            self->m_history.add(HistoryDeleteMessage{{*m}});
    });
    if (items.deleteForAll) {
        children << new MenuDivider;
        children << new MenuItem(QStringLiteral("撤回(所有人)"), [self, m, key] {
            InstantContextMenu::dismiss();
            if (self)
                self->m_history.add(HistoryDeleteMessageForAll{*m, key});
        }, QColor::fromRgba(0xFFF44336));
    }
    Q_UNUSED(type);
    const QPointF pointer = window()->mapFromGlobal(QPointF(globalPos));
    InstantContextMenu::show(this, pointer, children,
                             items.deleteForAll ? message_menu::kWidthWithDeleteForAll : message_menu::kWidth, [self] {
                                 if (self)
                                     self->setHighlightedMessageId(std::nullopt);
                             });
}
