/*
 * Opens a user's profile dialog after loading its data, and works out the group roles that callers
 * can pass along with it. The opening coroutine fetches the profile, writes it to the cache, waits
 * for the friend and block checks and then shows the dialog. The role helpers return the same
 * strings that the profile rules compare against.
 */
#include "presentation/profile/profile_dialog_helper.h"

#include "api/nim/nim_service.h"
#include "presentation/profile/profile_rules.h"
#include "presentation/profile/profile_services.h"
#include "presentation/profile/user_profile_dialog.h"
#include "service/biz/biz_data_provider.h"
#include "ui/loading.h"
#include "utils/result.h"

#include <QDebug>

#include <QPointer>
#include <QWidget>

QCoro::Task<> openUserProfileWithAccurateStatus(QWidget *context, ProfileContext profileContext, QString accid,
                                                std::optional<QString> groupTid, std::optional<QString> myGroupRole,
                                                std::optional<QString> targetGroupRole)
{
    try {
        ProfileServices &services = ProfileServices::current();
        // Calling an unset std::function throws, so currentUser is tested before it is called.
        if (accid.isEmpty() || !services.currentUser || !services.currentUser())
            co_return;
        // The caller may be destroyed during any co_await below, so it is tracked here and tested
        // again before the dialog opens.
        QPointer<QWidget> view(context);
        auto fetch = [accid]() -> QCoro::Task<UserProfileData> {
            auto request = ProfileServices::current().getUserProfile(accid);
            Result<UserProfileData> r = co_await request;
            if (!r.isSuccess())
                throw AppException(r.message());
            co_return r.takeData();
        };
        auto loading = utils::runWithLoading(context, fetch, true);
        const std::optional<UserProfileData> profile = co_await loading;
        if (!profile || !view)
            co_return;
        BizDataProvider &biz = services.biz();
        biz.updateUserFromBiz(accid, *profile);
        const QStringList ids{accid};
        // Both checks are called before either is awaited, so neither call has to wait for the
        // other's result.
        auto friends = biz.checkFriendStatus(ids);
        auto blocks = biz.checkBlockStatus(ids);
        co_await friends;
        co_await blocks;
        if (!view)
            co_return;
        UserProfileDialog::Params params;
        params.accid = accid;
        params.profileContext = profileContext;
        params.groupTid = groupTid;
        params.myGroupRole = myGroupRole;
        params.targetGroupRole = targetGroupRole;
        // These flags hold only because the cache update and both checks above have finished.
        params.preloaded = true;
        params.statusChecked = true;
        UserProfileDialog::open(view, std::move(params));
    } catch (const std::exception &e) {
        qWarning().noquote() << "[openUserProfileWithAccurateStatus] " << e.what();
    }
}

QString groupRoleText(im::TeamMemberRole role)
{
    return profile_rules::groupRoleText(role);
}

// The owner flag is tested first, so a group with both flags set gives "owner". A group that is
// not cached, or has no profile, gives "member".
QString myGroupRoleFor(const QString &tid)
{
    const auto group = ProfileServices::current().biz().getGroup(tid);
    if (group && group->profile) {
        if (group->profile->isOwner)
            return profile_rules::kOwner;
        if (group->profile->isAdmin)
            return profile_rules::kAdmin;
    }
    return profile_rules::kMember;
}

QCoro::Task<std::optional<QString>> targetGroupRoleFor(QString tid, QString accid)
{
    const QStringList ids{accid};
    auto query = ProfileServices::current().nim().getTeamMemberListByIds(tid, ids);
    const auto result = co_await query;
    // Codes 0 and 200 both count as success, but without data there is still no role to report.
    if ((result.code != 0 && result.code != 200) || !result.data)
        co_return std::nullopt;
    for (const im::TeamMember &m : *result.data) {
        if (m.accountId == accid)
            co_return profile_rules::groupRoleText(m.memberRole);
    }
    co_return std::nullopt;
}
