/*
 * Supplies the message list and the composer with their outside calls as lambdas over singletons,
 * so neither has to name those services itself. Most lambdas look up the singleton when called and
 * hand its task or value straight back. Opening a profile and saving a draft are instead started
 * detached, so their callers get nothing to await. Creating an order borrows the ports built in
 * the orders wiring.
 */
#include "app/wiring/history_composer_wiring.h"

#include "api/nim/nim_service.h"
#include "app/wiring/orders_wiring.h"
#include "presentation/profile/user_profile_dialog.h"
#include "presentation/orders/order_intent_button.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/storage_service.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"
#include "presentation/profile/profile_dialog_helper.h"

#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace wiring {

// The shared pointer is captured by value, so the applications live at least as long as this
// environment or a copy of it, and buttons built from it share one set.
ChatMessageListEnv messageListEnv(std::shared_ptr<OrderIntentApplications> intents)
{
    ChatMessageListEnv env;
    env.biz = &BizDataProvider::instance();
    env.currentUser = [] { return AuthService::instance().currentUser(); };
    // Unlike currentUser, which asks again on each call, this stream is fetched once, while the
    // environment is built, so AuthService has to be usable by then.
    env.userChanges = AuthService::instance().user();
    // The rows ask only for a player reading a merchant's message in an order hall.
    env.intentButton = [intents](const im::Message &m, QWidget *parent) -> QWidget * {
        return new OrderIntentButton(m, intents, parent);
    };
    env.openProfile = [](QWidget *context, QString accid, std::optional<QString> tid, std::optional<QString> myRole,
                         std::optional<QString> targetRole) {
        // The presence of a team id alone picks the context: with a tid the profile opens as a
        // group member's, without one as a one-to-one contact's.
        const ProfileContext kind = tid ? ProfileContext::group : ProfileContext::p2p;
        // The work runs detached, so the widget may be destroyed before it starts; the QPointer
        // then reads null and the coroutine ends without opening a dialog.
        QPointer<QWidget> guard(context);
        utils::fireAndForget("ChatMessageList", [guard, kind, accid, tid, myRole, targetRole]() -> QCoro::Task<> {
            if (!guard)
                co_return;
            co_await openUserProfileWithAccurateStatus(guard, kind, accid, tid, myRole, targetRole);
        });
    };
    env.openOwnProfile = [](QWidget *context) { UserProfileDialog::openOwn(context); };
    env.forward.createForward = [](im::Message m) { return NimService::instance().createForwardMessage(std::move(m)); };
    env.forward.send = [](QString id, im::Message m) {
        return NimService::instance().sendMessage(std::move(id), std::move(m));
    };
    return env;
}

// The lambdas capture nothing from this function, so the returned object can outlive its caller
// and be shared freely between holders.
std::shared_ptr<ComposerServices> composerServices()
{
    auto s = std::make_shared<ComposerServices>();
    s->sendImage = [](QString c, QString p) { return NimService::instance().sendCustomImageMessage(c, p); };
    s->sendFile = [](QString c, QString p) { return NimService::instance().sendCustomFileMessage(c, p); };
    s->teamMembers = [](QString t, im::TeamMemberQueryOption o) { return NimService::instance().getTeamMemberList(t, o); };
    s->teamMembersByIds = [](QString t, QStringList ids) { return NimService::instance().getTeamMemberListByIds(t, ids); };
    s->group = [](QString t) { return BizDataProvider::instance().getGroup(t); };
    s->user = [](QString a) { return BizDataProvider::instance().getUser(a); };
    s->displayName = [](QString a) { return BizDataProvider::instance().displayNameFor(a); };
    s->ensureUsers = [](QStringList ids) { BizDataProvider::instance().ensureUsers(ids); };
    s->userUpdated = [] { return BizDataProvider::instance().onUserUpdated(); };
    s->currentUser = [] { return AuthService::instance().currentUser(); };
    s->roleStream = [] { return AuthService::instance().role(); };
    s->getDraft = [](QString id) { return StorageService::instance().getDraft(id); };
    s->setDraft = [](QString id, QString text) {
        // The id and text are captured by copy because the write may finish after the input bar
        // has moved on or gone. The caller learns nothing of its outcome.
        utils::fireAndForget("ChatInputBar", [id, text]() { return StorageService::instance().setDraft(id, text); });
    };
    s->getString = [](QString k) { return StorageService::instance().getString(k); };
    s->setString = [](QString k, QString v) { return StorageService::instance().setString(k, v); };
    s->environment = [](QString name) -> std::optional<QString> {
        // The explicit check keeps two cases apart: an unset variable gives nullopt, one set to
        // nothing gives an empty string.
        if (!qEnvironmentVariableIsSet(name.toUtf8().constData()))
            return std::nullopt;
        return qEnvironmentVariable(name.toUtf8().constData());
    };
    s->downloadsFolder = [] { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); };
    s->openFiles = [](QWidget *parent, QString title, QString filter, QString folder) {
        // Qt takes the folder before the filter, the reverse of this port's order, and both are
        // strings, so a mix-up would compile. A cancelled dialog returns an empty list.
        return QFileDialog::getOpenFileNames(parent, title, folder, filter);
    };
    s->createOrder = [](QWidget *parent, QString teamId) {
        // No order is passed, which marks a new one; the status bar's modify call in the orders
        // wiring passes the existing order to the same dialog.
        return CreateOrderDialog::show(parent, std::move(teamId), std::nullopt, createOrderPorts());
    };
    s->isSystemAccount = [](QString a) { return AppConstants::isSystemAccount(a); };
    return s;
}

} // namespace wiring
