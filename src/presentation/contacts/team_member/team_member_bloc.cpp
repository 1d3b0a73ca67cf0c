/*
 * Runs the team requests and publishes their progress and results as copies of one
 * TeamMemberState. The constructor ties each event to a handler; the handlers that call the
 * backend first emit a state that clears old messages, wait for the reply, check that the bloc
 * still exists and then emit the outcome. Removing a member ends by queueing LoadTeamInfo, so the
 * member list comes from the backend again. Searches are numbered through m_searchSeq, which lets
 * a newer search or a clear discard a late reply.
 */
#include "presentation/contacts/team_member/team_member_bloc.h"

namespace {

const QString kFallbackFailure = QStringLiteral("操作失败");

// Used for invite, leave and remove. A failed load sets loadError instead and has no message text.
QString failureText(const Failure &f)
{
    return f.message.isEmpty() ? kFallbackFailure : f.message;
}

} // namespace

// An unset field in the changes means "keep", so the three optional members need separate flags to
// be emptied. The flags are applied last and win: an error passed together with clearError = true
// ends up empty.
TeamMemberState TeamMemberState::copyWith(const Changes &c, bool clearTeam, bool clearError, bool clearSuccess) const
{
    TeamMemberState s = *this;
    if (c.team)
        s.team = c.team;
    if (c.isOwner)
        s.isOwner = *c.isOwner;
    if (c.isLoading)
        s.isLoading = *c.isLoading;
    if (c.error)
        s.error = c.error;
    if (c.successMessage)
        s.successMessage = c.successMessage;
    if (c.searchResults)
        s.searchResults = *c.searchResults;
    if (c.isSearching)
        s.isSearching = *c.isSearching;
    if (c.hasSearched)
        s.hasSearched = *c.hasSearched;
    if (c.invitedAccids)
        s.invitedAccids = *c.invitedAccids;
    if (c.loadError)
        s.loadError = *c.loadError;
    if (clearTeam)
        s.team.reset();
    if (clearError)
        s.error.reset();
    if (clearSuccess)
        s.successMessage.reset();
    return s;
}

TeamMemberBloc::TeamMemberBloc(ContactServices &services)
    : Bloc(TeamMemberState{}, QStringLiteral("TeamMemberBloc")), m_services(services)
{
    on<LoadTeamInfo>([this](const LoadTeamInfo &) { return onLoad(); });
    on<InviteMember>([this](const InviteMember &e) { return onInvite(e.accid); });
    on<LeaveTeam>([this](const LeaveTeam &) { return onLeave(); });
    on<SearchMerchant>([this](const SearchMerchant &e) { return onSearch(e.vanityNumber); });
    // The clear handlers finish at once but are wrapped as coroutines to have the same return type
    // as the others.
    on<ClearSearchMerchant>([this](const ClearSearchMerchant &) -> QCoro::Task<> {
        onClearSearch();
        co_return;
    });
    on<RemoveMember>([this](const RemoveMember &e) { return onRemoveMember(e.accid); });
    on<ClearSearch>([this](const ClearSearch &) -> QCoro::Task<> {
        onClearSearch();
        co_return;
    });
}

// Has three outcomes: a failure drops the team and sets loadError, a success without a team drops
// it with loadError false, and a team is stored with the owner flag. While the request runs, the
// previous team stays in the state.
QCoro::Task<> TeamMemberBloc::onLoad()
{
    emitState(state().copyWith({.isLoading = true}, false, true, true));
    // Taken before the wait, since the bloc can be destroyed during it. After each co_await this
    // must be checked before any member is touched.
    const auto alive = this->alive();
    auto result = co_await m_services.backend.getTeamInfo();
    if (!alive)
        co_return;
    if (result.isFailure()) {
        emitState(state().copyWith({.isLoading = false, .loadError = true}, true));
        co_return;
    }
    const std::optional<TeamInfo> team = result.takeData();
    if (!team) {
        emitState(state().copyWith({.isLoading = false, .loadError = false}, true));
        co_return;
    }
    const auto me = m_services.currentUser ? m_services.currentUser() : std::nullopt;
    // Ownership needs both a team owner and a known current user; if either is absent, the flag is
    // false.
    const bool owner = team->owner && me && team->owner->id == me->id;
    emitState(state().copyWith({.team = team, .isOwner = owner, .isLoading = false, .loadError = false}));
}

// The id is taken by value because a reference could dangle once the coroutine is suspended.
QCoro::Task<> TeamMemberBloc::onInvite(QString accid)
{
    // Emptying both messages first lets the same text be announced twice. The view shows a notice
    // only when the message differs from the last one, so a second "邀请已发送" in a row would
    // otherwise stay silent.
    emitState(state().copyWith({}, false, true, true));
    const auto alive = this->alive();
    auto result = co_await m_services.backend.inviteTeamMember(accid);
    if (!alive)
        co_return;
    if (result.isFailure()) {
        emitState(state().copyWith({.error = failureText(result.failure())}));
        co_return;
    }
    // Read after the wait, so ids added by other invitations in the meantime are kept.
    QSet<QString> invited = state().invitedAccids;
    invited.insert(accid);
    emitState(state().copyWith({.successMessage = QStringLiteral("邀请已发送"), .invitedAccids = invited}, false, true));
}

QCoro::Task<> TeamMemberBloc::onLeave()
{
    emitState(state().copyWith({}, false, true, true));
    const auto alive = this->alive();
    auto result = co_await m_services.backend.leaveTeam();
    if (!alive)
        co_return;
    if (result.isFailure()) {
        emitState(state().copyWith({.error = failureText(result.failure())}));
        co_return;
    }
    // The team is dropped only after the backend has confirmed; a failed attempt leaves it on
    // screen.
    emitState(state().copyWith({.successMessage = QStringLiteral("已退出团队")}, true));
}

QCoro::Task<> TeamMemberBloc::onRemoveMember(QString accid)
{
    emitState(state().copyWith({}, false, true, true));
    const auto alive = this->alive();
    auto result = co_await m_services.backend.removeTeamMember(accid);
    if (!alive)
        co_return;
    if (result.isFailure()) {
        emitState(state().copyWith({.error = failureText(result.failure())}));
        co_return;
    }
    // The notice's state goes out before the reload clears the message again.
    emitState(state().copyWith({.successMessage = QStringLiteral("已移出成员")}, false, true));
    add(LoadTeamInfo{});
}

QCoro::Task<> TeamMemberBloc::onSearch(QString text)
{
    // If search A has number 1 and search B then takes 2, A's late reply finds 1 != 2 and is
    // dropped, even if it arrives after B's.
    const int seq = ++m_searchSeq;
    if (text.isEmpty()) {
        emitState(state().copyWith({.searchResults = QList<QJsonObject>(), .isSearching = false, .hasSearched = false}));
        co_return;
    }
    emitState(state().copyWith({.isSearching = true, .invitedAccids = QSet<QString>()}, false, true, true));
    const auto alive = this->alive();
    auto result = co_await m_services.backend.searchMerchantByVanityNumber(text);
    if (!alive || seq != m_searchSeq)
        co_return;
    // A failed search gives an empty list, the same as one without a match.
    const QList<QJsonObject> found = result.isSuccess() ? result.takeData() : QList<QJsonObject>();
    emitState(state().copyWith({.searchResults = found, .isSearching = false, .hasSearched = true}));
}

// Raising the number discards the reply of a running search, which would otherwise bring results
// back. That reply will no longer reset isSearching, so it is done here.
void TeamMemberBloc::onClearSearch()
{
    ++m_searchSeq;
    emitState(state().copyWith(
        {.searchResults = QList<QJsonObject>(), .isSearching = false, .hasSearched = false, .invitedAccids = QSet<QString>()}));
}
