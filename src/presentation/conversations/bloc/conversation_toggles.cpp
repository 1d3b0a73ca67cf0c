#include "presentation/conversations/bloc/conversation_toggles.h"

#include "api/nim/nim_service.h"
#include "utils/result.h"
#include "service/biz/biz_data_provider.h"

#include <QDebug>

namespace {
void log(const QString &line)
{
    qDebug().noquote() << line;
}
} // namespace

QString conversationErrorText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Exception: unknown error");
}

QCoro::Task<QString> ConversationToggles::p2pMute(NimService *nim, QString accountId, bool mute)
{
    try {
        const auto mode = mute ? im::P2PMessageMuteMode::On : im::P2PMessageMuteMode::Off;
        const auto result = co_await nim->setP2PMessageMuteMode(accountId, mode);
        if (!im::isSuccessCode(result.code))
            co_return QStringLiteral("设置免打扰失败");
    } catch (...) {
        const QString text = conversationErrorText(std::current_exception());
        log(QStringLiteral("[ConversationListBloc] mute error: ") + text);
        co_return QStringLiteral("设置免打扰失败: ") + text;
    }
    co_return QString();
}

QCoro::Task<QString> ConversationToggles::teamMute(NimService *nim, QString teamId, bool mute)
{
    try {
        const auto mode = mute ? im::TeamMessageMuteMode::On : im::TeamMessageMuteMode::Off;
        const auto result = co_await nim->setTeamMessageMuteMode(teamId, mode);
        if (!im::isSuccessCode(result.code))
            co_return QStringLiteral("设置群免打扰失败");
    } catch (...) {
        const QString text = conversationErrorText(std::current_exception());
        log(QStringLiteral("[ConversationListBloc] mute error: ") + text);
        co_return QStringLiteral("设置群免打扰失败: ") + text;
    }
    co_return QString();
}

QCoro::Task<QString> ConversationToggles::stickTop(NimService *nim, QString conversationId, bool stickTop)
{
    QString failure;
    try {
        const auto result = co_await nim->stickTopConversation(conversationId, stickTop);
        if (!im::isSuccessCode(result.code))
            failure = QStringLiteral("Exception: 置顶操作失败: ") + QString::number(result.code);
    } catch (...) {
        failure = conversationErrorText(std::current_exception());
    }
    if (failure.isEmpty())
        co_return QString();
    log(QStringLiteral("[ConversationListBloc] stickTop error: ") + failure);
    co_return QStringLiteral("设置置顶失败: ") + failure;
}

QCoro::Task<QString> ConversationToggles::scrolling(BizDataProvider *biz, UpdateGroupFlag update, QString teamId, bool scrolling)
{
    biz->updateGroupField(teamId, std::nullopt, std::nullopt, scrolling);
    QString failure;
    try {
        co_await update(teamId, QStringLiteral("scrolling"), scrolling);
    } catch (...) {
        failure = conversationErrorText(std::current_exception());
    }
    if (failure.isEmpty())
        co_return QString();
    biz->updateGroupField(teamId, std::nullopt, std::nullopt, !scrolling);
    log(QStringLiteral("[ConversationListBloc] scrolling error: ") + failure);
    co_return QStringLiteral("展示公告失败: ") + failure;
}
