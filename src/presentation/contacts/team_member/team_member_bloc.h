/*
 * Declares the state, the events and the bloc behind the team pane. Events go in through add, the
 * private handlers work on them, and the view reads the result from the emitted states. Each new
 * state is made by copyWith from the previous one.
 */
#pragma once

// The signed-in merchant's merchant team: its members, inviting users found by their
// vanity number, removing members and leaving.

#include "domain/entities/team_info.h"
#include "presentation/contacts/contact_services.h"
#include "utils/bloc.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

struct TeamMemberState {
    std::optional<TeamInfo> team;
    bool isOwner = false;
    bool isLoading = false;
    std::optional<QString> error;
    std::optional<QString> successMessage;
    QList<QJsonObject> searchResults;
    bool isSearching = false;
    bool hasSearched = false;
    QSet<QString> invitedAccids;
    // Set when the last load failed; it separates that from a user without a team, as team is
    // empty in both cases.
    bool loadError = false;

    // Unset fields keep their old value. To empty team, error or successMessage, use the flags of
    // copyWith.
    struct Changes {
        std::optional<TeamInfo> team = {};
        std::optional<bool> isOwner = {};
        std::optional<bool> isLoading = {};
        std::optional<QString> error = {};
        std::optional<QString> successMessage = {};
        std::optional<QList<QJsonObject>> searchResults = {};
        std::optional<bool> isSearching = {};
        std::optional<bool> hasSearched = {};
        std::optional<QSet<QString>> invitedAccids = {};
        std::optional<bool> loadError = {};
    };
    TeamMemberState copyWith(const Changes &c, bool clearTeam = false, bool clearError = false,
                             bool clearSuccess = false) const;

    // Every state counts as a change.
    bool operator==(const TeamMemberState &) const { return false; }
};

struct LoadTeamInfo {};
struct InviteMember {
    QString accid;
};
struct LeaveTeam {};
struct SearchMerchant {
    QString vanityNumber;
};
struct ClearSearchMerchant {};
struct RemoveMember {
    QString accid;
};
struct ClearSearch {};

class TeamMemberBloc : public utils::Bloc<TeamMemberState> {
public:
    explicit TeamMemberBloc(ContactServices &services);

private:
    QCoro::Task<> onLoad();
    QCoro::Task<> onInvite(QString accid);
    QCoro::Task<> onLeave();
    QCoro::Task<> onSearch(QString text);
    QCoro::Task<> onRemoveMember(QString accid);
    void onClearSearch();

    ContactServices &m_services;
    // Raised by every search and every clear; a reply whose number no longer matches is ignored.
    int m_searchSeq = 0;
};
