/*
 * Answers the conversation calls and keeps the account's copy of the conversations up to date.
 * Reads are served from the copy, while most changes go to the service as requests and reach the
 * copy through takeEvent() or the sync pages. The copy holds the records as they came; withLocal()
 * adds the device's newest message only to what is returned or emitted. Methods that alter the
 * copy do so before they emit, so a slot that reads back sees the new state.
 */
#include "im_conversation_service.h"

#include "im_codec.h"
#include "im_core.h"
#include "protocol/im_protocol_names.h"

#include <QJsonArray>
#include <QLoggingCategory>

namespace im {

namespace req = im::protocol::request;
namespace ev = im::protocol::event;

using detail::notLoggedIn;
using detail::Reply;

ConversationService::ConversationService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

// The stored total is -1 until the first count of a session, which is shown as 0.
int ConversationService::totalUnreadCount() const { return std::max(0, m_core.account.totalUnread()); }

QCoro::Task<Result<ConversationListResult>> ConversationService::getConversationList(int offset, int limit)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<ConversationListResult>();
    if (offset < 0 || limit <= 0)
        co_return Result<ConversationListResult>::fail(code::kBadRequest, QString::fromUtf8("bad offset or limit"));
    // Held by reference, so no co_await may come between here and its last use: a change in the
    // meantime could reorder the list under the loop.
    const QStringList &ids = m_core.account.sortedConversationIds();
    ConversationListResult out;
    // The sum is made in qsizetype, so on 64-bit platforms a large offset plus limit does not
    // overflow int. With 120 ids, offset 100 and limit 50, end is 120 and 20 records follow.
    const qsizetype end = std::min<qsizetype>(ids.size(), qsizetype(offset) + limit);
    // An offset past the end would make the reserved size negative. It gives an empty page that
    // keeps the offset and is marked finished.
    if (offset < end)
        out.conversationList.reserve(end - offset);
    for (qsizetype i = offset; i < end; ++i)
        out.conversationList.append(m_core.account.withLocal(m_core.account.conversations().value(ids.at(i))));
    out.offset = offset + int(out.conversationList.size());
    out.finished = out.offset >= ids.size();
    out.total = int(ids.size());
    co_return Result<ConversationListResult>::ok(out);
}

QCoro::Task<Result<Conversation>> ConversationService::getConversation(QString conversationId)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Conversation>();
    auto it = m_core.account.conversations().constFind(conversationId);
    if (it == m_core.account.conversations().constEnd())
        co_return Result<Conversation>::fail(code::kNotFound, QString::fromUtf8("conversation not found"));
    co_return Result<Conversation>::ok(m_core.account.withLocal(*it));
}

QCoro::Task<Result<QList<Conversation>>> ConversationService::getConversationListByIds(QStringList conversationIds)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<QList<Conversation>>();
    QList<Conversation> out;
    // Unknown ids are left out without an error, so the answer can be shorter than the request;
    // match the records by id, not by position.
    for (const auto &id : conversationIds) {
        auto it = m_core.account.conversations().constFind(id);
        if (it != m_core.account.conversations().constEnd())
            out.append(m_core.account.withLocal(*it));
    }
    co_return Result<QList<Conversation>>::ok(out);
}

QCoro::Task<Result<Conversation>> ConversationService::createConversation(QString conversationId)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Conversation>();
    QString own;
    // The first part must be the signed-in account: with "a" signed in, "b|1|a" is refused before
    // any request.
    if (!codec::splitConversationId(conversationId, &own, nullptr, nullptr) || own != m_core.account.id())
        co_return Result<Conversation>::fail(code::kBadRequest, QString::fromUtf8("bad conversation id"));
    // A known conversation is answered from the copy, with no request and no signal.
    auto it = m_core.account.conversations().constFind(conversationId);
    if (it != m_core.account.conversations().constEnd())
        co_return Result<Conversation>::ok(m_core.account.withLocal(*it));
    const Reply r = co_await m_core.link.request(QString(req::kConversationCreate),
                                                 QJsonObject{{"conversationId", conversationId}});
    if (!r.ok())
        co_return r.fail<Conversation>();
    Conversation c = codec::conversationFromJson(r.data.toObject());
    // Looked up again because the created event may have come during the wait. Applying c then
    // would replace a possibly newer record and emit conversationCreated a second time.
    if (!m_core.account.conversations().contains(c.conversationId))
        apply(c, true);
    co_return Result<Conversation>::ok(m_core.account.withLocal(c));
}

// The copy is not changed here: the record leaves it, and conversationDeleted is emitted, when the
// deleted event reaches takeEvent().
QCoro::Task<Result<>> ConversationService::deleteConversation(QString conversationId, bool clearMessage)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Void>();
    const Reply r = co_await m_core.link.request(QString(req::kConversationDelete),
                                                 QJsonObject{{"conversationId", conversationId},
                                                             {"clearMessage", clearMessage}});
    // Keep this ahead of the store access: a dead reply returns without touching m_core again.
    if (r.dead)
        co_return r.fail<Void>();
    // The store is tested after the wait, since a closed account has none. It is cleaned only once
    // the service has agreed.
    if (r.ok() && clearMessage && m_core.account.store())
        m_core.account.store()->removeConversation(conversationId);
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

QCoro::Task<Result<>> ConversationService::clearUnreadCountByIds(QStringList conversationIds)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Void>();
    // Asked of the service whatever the copy says (after events lost on the way the copy may
    // say 0 while the service still counts, and it answers a clear of nothing with no event),
    // unless the service took this device's last clear of it and counted nothing since.
    QStringList wanted;
    // Drops empty ids and repeats but keeps the order: "a", "", "b", "a" becomes a, b.
    for (const auto &id : conversationIds) {
        if (!id.isEmpty() && !wanted.contains(id))
            wanted.append(id);
    }
    // Nothing to clear counts as success and does not reach m_core.clears.
    if (wanted.isEmpty())
        co_return Result<>::ok();
    // Read on this device at once; the service hears of it once the burst of clears is over.
    co_return co_await m_core.clears.clear(wanted);
}

// Success means that the service took the change. The copy is not written here, so a read straight
// afterwards may still show the old stickTop.
QCoro::Task<Result<>> ConversationService::stickTopConversation(QString conversationId, bool stickTop)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Void>();
    const Reply r = co_await m_core.link.request(QString(req::kConversationStickTop),
                                                 QJsonObject{{"conversationId", conversationId},
                                                             {"stickTop", stickTop}});
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

QCoro::Task<Result<>> ConversationService::setP2PMessageMuteMode(QString accountId, P2PMessageMuteMode mode)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Void>();
    // The service mutes by conversation, so the id is put together from the own account and the
    // other one.
    const QString id = codec::conversationId(m_core.account.id(), ConversationType::P2P, accountId);
    const Reply r = co_await m_core.link.request(QString(req::kConversationMute),
                                                 QJsonObject{{"conversationId", id},
                                                             {"mute", mode == P2PMessageMuteMode::On}});
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

QCoro::Task<Result<>> ConversationService::setTeamMessageMuteMode(QString teamId, TeamType teamType,
                                                                  TeamMessageMuteMode mode)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Void>();
    Q_UNUSED(teamType);
    const QString id = codec::conversationId(m_core.account.id(), ConversationType::Team, teamId);
    // The request knows only on and off, so every mode other than Off is sent as muted.
    const Reply r = co_await m_core.link.request(QString(req::kConversationMute),
                                                 QJsonObject{{"conversationId", id},
                                                             {"mute", mode != TeamMessageMuteMode::Off}});
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

// Puts one record into the copy and announces only new ones. Changes are announced by the callers,
// which gather a batch into a single conversationChanged.
void ConversationService::apply(Conversation c, bool created)
{
    // A record read from incomplete JSON has an empty id, and inserting it would add a
    // conversation that nobody can ask for.
    if (c.conversationId.isEmpty())
        return;
    m_core.account.conversations().insert(c);
    if (created)
        emit conversationCreated(m_core.account.withLocal(c));
}

// Sets the unread counts to 0 on this device without asking the service. Unknown and already read
// conversations are skipped, so a repeated call emits nothing for them.
void ConversationService::markRead(const QStringList &conversationIds)
{
    if (!m_core.account.isOpen())
        return;
    const detail::ConversationStore &copy = m_core.account.conversations();
    QList<Conversation> changed;
    for (const auto &id : conversationIds) {
        const auto it = copy.constFind(id);
        if (it == copy.constEnd() || it->unreadCount == 0)
            continue;
        // Copied before it is changed, because apply() replaces the very record the iterator
        // points to.
        Conversation c = *it;
        c.unreadCount = 0;
        apply(c, false);
        changed.append(m_core.account.withLocal(std::move(c)));
    }
    if (!changed.isEmpty())
        emit conversationChanged(changed);
    countUnread();
}

// Sums the copy afresh instead of adding differences, so it can be called after any change and
// stays silent when the total is the same. From -1, a sum of 0 is stored quietly and a sum of 3 is
// emitted; later, going from 3 to 0 is emitted too.
void ConversationService::countUnread()
{
    const int total = m_core.account.conversations().unreadSum();
    const int before = m_core.account.totalUnread();
    if (total == before)
        return;
    // Stored before the signal, so a slot that calls totalUnreadCount() gets the new value.
    m_core.account.setTotalUnread(total);
    // The first count after a login is news only when something is unread.
    if (before >= 0 || total != 0)
        emit totalUnreadCountChanged(total);
}

// The record in the copy stays the same, but withLocal() may now give another last message, so it
// is emitted again. Conversations not in the copy are ignored.
void ConversationService::localMessagesChanged(const QString &conversationId)
{
    const detail::ConversationStore &copy = m_core.account.conversations();
    if (const auto it = copy.constFind(conversationId); it != copy.constEnd())
        emit conversationChanged({m_core.account.withLocal(*it)});
}

// Returns false for an event that is none of the three handled here, with nothing changed. The
// unread total is recounted once per handled event, after its own signal.
bool ConversationService::takeEvent(const QString &event, const QJsonObject &data)
{
    using namespace codec;
    if (event == ev::kConversationCreated) {
        apply(conversationFromJson(data.value("conversation").toObject()), true);
    } else if (event == ev::kConversationChanged) {
        QList<Conversation> changed;
        for (const auto &c : listFromJson<Conversation>(data.value("conversations"), conversationFromJson)) {
            // apply() would ignore such a record, but without this test it would still be listed
            // in the signal.
            if (c.conversationId.isEmpty())
                continue;
            apply(c, false);
            changed.append(m_core.account.withLocal(c));
        }
        if (!changed.isEmpty())
            emit conversationChanged(changed);
    } else if (event == ev::kConversationDeleted) {
        const QStringList ids = stringList(data.value("conversationIds"));
        // Removed first, so slots of conversationDeleted no longer find the records.
        m_core.account.conversations().remove(ids);
        if (!ids.isEmpty())
            emit conversationDeleted(ids);
    } else {
        return false;
    }
    countUnread();
    return true;
}

void ConversationService::showSnapshot(QList<Conversation> head)
{
    // The copy starts from them; the sync tells what differs from them and what is gone.
    m_core.account.conversations().putSnapshot(head);
    // Done after putSnapshot(), so the local messages go only into the signal and not into the
    // copy.
    for (Conversation &c : head)
        c = m_core.account.withLocal(std::move(c));
    emit conversationChanged(head);
}

void ConversationService::beginSync() { emit syncStarted(); }

// Takes one page of the sync. The first page has to be marked as such, because clearForSync() must
// run with its stamp before any page is inserted.
void ConversationService::takeSyncPage(QList<Conversation> page, quint64 stamp, bool first)
{
    detail::ConversationStore &copy = m_core.account.conversations();
    // The page is taken up a loop step after it came; changes that came behind it in the
    // meantime are newer than the page and stay.
    if (first)
        copy.clearForSync(stamp);
    // Only the records that insertPage() gives back are announced, so a page that yields none
    // emits nothing.
    QList<Conversation> changed = copy.insertPage(std::move(page), stamp);
    if (changed.isEmpty())
        return;
    for (Conversation &c : changed)
        c = m_core.account.withLocal(std::move(c));
    emit conversationChanged(changed);
}

// Closes the paging: what endSync() reports as gone is announced as deleted, and the unread total
// is counted here instead of after each page.
void ConversationService::endSyncPages(bool complete)
{
    const QStringList gone = m_core.account.conversations().endSync(complete);
    if (!gone.isEmpty())
        emit conversationDeleted(gone);
    countUnread();
}

// Emits exactly one of the two closing signals and leaves the copy alone; that work belongs to
// endSyncPages().
void ConversationService::endSync(std::optional<Error> error)
{
    if (error)
        emit syncFailed(*error);
    else
        emit syncFinished();
}

} // namespace im

#include "moc_im_conversation_service.cpp"
