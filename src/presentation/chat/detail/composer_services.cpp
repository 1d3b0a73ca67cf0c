/*
 * Wires the composer's service functions to the application's singletons, Qt's file dialogs and
 * the process environment. The composer works only through the returned object, so another set of
 * functions can take the place of these.
 */
#include "composer_services.h"

#include "api/nim/nim_service.h"
#include "dialog/order/create_order_dialog.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/storage_service.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"

#include <QFileDialog>
#include <QStandardPaths>

// Each call builds a new shared object. The functions capture nothing and ask for the singleton
// when they are called, so building the set touches no service.
std::shared_ptr<ComposerServices> ComposerServices::defaults()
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
    // Nobody waits for the draft to be stored; the inner function holds its own copies of id and
    // text because it can outlive this call.
    s->setDraft = [](QString id, QString text) {
        utils::fireAndForget("ChatInputBar", [id, text]() { return StorageService::instance().setDraft(id, text); });
    };
    s->getString = [](QString k) { return StorageService::instance().getString(k); };
    s->setString = [](QString k, QString v) { return StorageService::instance().setString(k, v); };
    // A variable that is set but empty gives an empty string, while one that is not set gives no
    // value, so callers can tell the two apart.
    s->environment = [](QString name) -> std::optional<QString> {
        if (!qEnvironmentVariableIsSet(name.toUtf8().constData()))
            return std::nullopt;
        return qEnvironmentVariable(name.toUtf8().constData());
    };
    s->downloadsFolder = [] { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); };
    // Our order is filter then folder, but Qt takes the folder first, so the two change places
    // here. A cancelled dialog gives an empty list.
    s->openFiles = [](QWidget *parent, QString title, QString filter, QString folder) {
        return QFileDialog::getOpenFileNames(parent, title, folder, filter);
    };
    s->createOrder = [](QWidget *parent, QString teamId) { return CreateOrderDialog::show(parent, std::move(teamId)); };
    s->isSystemAccount = [](QString a) { return AppConstants::isSystemAccount(a); };
    return s;
}
