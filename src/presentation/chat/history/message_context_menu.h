#pragma once

// The message menu of bubble rows: which items a message offers, what "复制" copies, and the
// menu that the list opens on a right click.

#include "domain/entities/user_role.h"

#include <im_types.h>

#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>
#include <optional>

class ChatMessageList;
class QMimeData;

namespace message_menu {

constexpr qint64 kRevokeWindowMs = 120'000;
constexpr int kWidth = 100;
constexpr int kWidthWithDeleteForAll = 116;

struct MenuItems {
    bool forward = false;
    bool revoke = false;
    bool deleteForAll = false;
    bool operator==(const MenuItems &) const = default;
};

// "复制", "引用" and "删除" are always there.
MenuItems itemsFor(const im::Message &m, qint64 nowMs, bool teamConversation, bool ownerOrAdmin,
                   std::optional<UserRole> role);

// The selection kept by the bubble's content view, if any.
std::optional<QString> selectionFor(const im::Message &m);

// What "复制" puts on the clipboard.
struct CopyPlan {
    enum Kind { nothing, text, image } kind = nothing;
    QString value;  // the text, or the image's URL
    bool operator==(const CopyPlan &) const = default;
};
CopyPlan copyPlanFor(const im::Message &m, const std::optional<QString> &selection);

// The clipboard item of a copied picture: its bytes unchanged under their own type, and the
// decoded picture beside them for programs that only take an image. None when the bytes are
// not a picture.
std::unique_ptr<QMimeData> imageClipboardData(const QByteArray &bytes);

// The key of a delete for everybody: sender, "|2|", team id.
inline QString deleteForAllKey(const QString &senderId, const QString &teamId)
{
    return senderId + QStringLiteral("|2|") + teamId;
}

} // namespace message_menu

// The menu of the list's messages: copy, quote, forward, revoke and delete, acting through the list's history.
class MessageContextMenu : public QObject {
public:
    explicit MessageContextMenu(ChatMessageList &list);
    void open(const im::Message &message, QPoint globalPos);

private:
    ChatMessageList &m_list;
};
