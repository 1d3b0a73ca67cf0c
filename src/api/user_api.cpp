/*
 * Maps user and admin operations onto backend endpoints and decodes their answers. No method here
 * is a coroutine: each builds its path and body at once and hands back the task of the API call.
 * Calls of type Unit give the caller success or failure and no data, while the others turn the
 * payload into a profile, an object or a text.
 */
#include "api/user_api.h"

#include "api/http_client.h"
#include "utils/json_reader.h"
#include "utils/ordered_json.h"

#include <QJsonArray>

QCoro::Task<Result<UserProfileData>> UserApi::getUserProfile(QString accid)
{
    return HttpClient::instance().api().get<UserProfileData>(
        QStringLiteral("/user/profile/accid/") + ApiClient::segment(accid), &UserProfileData::fromJson);
}

QCoro::Task<Result<QJsonObject>> UserApi::batchProfile(QStringList accids)
{
    OrderedJson body;
    // The list goes out as it is, duplicates included; an empty one sends {"accids":[]}.
    body.add(QStringLiteral("accids"), QJsonArray::fromStringList(accids));
    return HttpClient::instance().api().post<QJsonObject>(QStringLiteral("/users/batch-profile"), body,
                                                          [](const QJsonValue &v) {
                                                              // The absent case must come first, because
                                                              // requireObject is meant for a payload that is
                                                              // there; an absent one counts as no profiles.
                                                              if (json::JsonReader::isAbsent(v))
                                                                  return QJsonObject();
                                                              return json::requireObject(v);
                                                          });
}

QCoro::Task<Result<Unit>> UserApi::updateProfile(RequestBody fields)
{
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/user/profile/update"), std::move(fields));
}

QCoro::Task<Result<QString>> UserApi::uploadAvatar(MultipartForm form)
{
    return HttpClient::instance().api().post<QString>(QStringLiteral("/user/avatar/upload"), form,
                                                      [](const QJsonValue &v) {
                                                          // Reduces the payload to one text:
                                                          // {"url":"/a/1.png"} gives "/a/1.png".
                                                          return json::JsonReader(v, QStringLiteral("data"))
                                                              .requiredString(QStringLiteral("url"));
                                                      });
}

QCoro::Task<Result<Unit>> UserApi::selectRole(int role)
{
    OrderedJson body;
    // Travels as a number, as in {"role":2}; the UserRole overload converts its value and ends up
    // here.
    body.add(QStringLiteral("role"), role);
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/auth/role/select"), body);
}

QCoro::Task<Result<Unit>> UserApi::adminBanUser(QString accid)
{
    // Ban and unban send the same body, so the path alone decides which one happens.
    OrderedJson body;
    body.add(QStringLiteral("accid"), accid);
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/admin/user/ban"), body);
}

QCoro::Task<Result<Unit>> UserApi::adminUnbanUser(QString accid)
{
    OrderedJson body;
    body.add(QStringLiteral("accid"), accid);
    return HttpClient::instance().api().post<Unit>(QStringLiteral("/admin/user/unban"), body);
}

QCoro::Task<Result<Unit>> UserApi::updateVanityNumberByAdmin(qint64 userId, qint64 vanityNumber)
{
    OrderedJson body;
    // The user is named in the path and the number in the body: user 42 and number 8888 post
    // {"vanity_number":8888} to /admin/user/42/vanity.
    body.add(QStringLiteral("vanity_number"), vanityNumber);
    return HttpClient::instance().api().post<Unit>(
        QStringLiteral("/admin/user/") + QString::number(userId) + QStringLiteral("/vanity"), body);
}
