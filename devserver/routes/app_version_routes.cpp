/*
 * Serves the app version manifest and offers development routes to read, replace, reset and
 * announce it. One AppVersionState, owned by the server, holds the manifest; the handlers share a
 * pointer to it. setManifest builds a full candidate in a local state and copies it over only once
 * the checks and the package write have succeeded, so a refused request leaves the served manifest
 * alone. A raw manifest hides the ordinary fields until the next regular update or a reset.
 */
#include "routes/app_version_routes.h"

#include "dev_server.h"
#include "im/im_service.h"
#include "routes/request_helpers.h"

#include "build_config.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <optional>

namespace devserver {

namespace {

using M = QHttpServerRequest::Method;

constexpr auto kStateName = "appVersionState";
constexpr auto kPackagesDir = "packages";

// One JSON value in compact form, with Qt's escaping.
QByteArray encode(const QJsonValue &value)
{
    // The value is wrapped in an array because QJsonDocument is built from an array or an object,
    // not from a bare value; the brackets are then cut off. For example true becomes [true], 6
    // bytes, of which the middle 4 are kept.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// What /app/version answers; lives as a child of the server.
class AppVersionState : public QObject {
public:
    explicit AppVersionState(QObject *parent) : QObject(parent) { setObjectName(QLatin1String(kStateName)); }

    QString version = QString::fromUtf8(build_config::kAppVersion);
    qint64 buildNumber = build_config::kBuildNumber;
    QString zipPath;           // below /uploads/, or empty
    QString zipUrl;            // absolute; overrides zipPath when set
    qint64 zipSize = 0;
    QString zipMd5;
    QString releaseNotes;
    bool forceUpdate = false;
    std::optional<QJsonValue> rawManifest; // answered as is (malformed payload tests)
    // Number used in the latest package name; storePackage raises it first, so the first package
    // gets 1.
    int packageCounter = 0;

    QByteArray manifest(const QString &baseUrl) const
    {
        if (rawManifest)
            return encode(*rawManifest);
        // zipUrl wins if set; otherwise a stored path such as /uploads/packages/pexo-package-1.zip
        // is appended to the base URL, and without a package the URL is empty.
        const QString url = !zipUrl.isEmpty() ? zipUrl : zipPath.isEmpty() ? QString() : baseUrl + zipPath;
        // Members in the order the manifest documents them.
        const QList<std::pair<const char *, QJsonValue>> members{
            {"version", version},       {"build_number", buildNumber},   {"zip_url", url},
            {"zip_size", zipSize},      {"zip_md5", zipMd5},             {"release_notes", releaseNotes},
            {"force_update", forceUpdate}};
        // Joined by hand because QJsonObject sorts its keys, which would lose the order of the
        // list above.
        QByteArray out = "{";
        for (const auto &[key, value] : members) {
            if (out.size() > 1)
                out += ',';
            out += encode(QString::fromLatin1(key)) + ':' + encode(value);
        }
        return out + '}';
    }
};

ApiReply badRequest(const QString &what)
{
    return ApiReply::error(1000, what, 400);
}

// Stores the package under a server-chosen name, so nothing from the request reaches a path.
std::optional<QString> storePackage(DevServer &server, AppVersionState &state, const QByteArray &bytes)
{
    const QString dir = server.uploadsDir() + QLatin1Char('/') + QLatin1String(kPackagesDir);
    if (!QDir().mkpath(dir))
        return std::nullopt;
    const QString name = QStringLiteral("pexo-package-%1.zip").arg(++state.packageCounter);
    // QSaveFile writes to a temporary file and puts it in place only on commit, so an early return
    // leaves no half-written package under the final name.
    QSaveFile file(dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return std::nullopt;
    return QStringLiteral("/uploads/%1/%2").arg(QLatin1String(kPackagesDir), name);
}

ApiReply setManifest(DevServer &server, AppVersionState &state, const ApiRequest &req)
{
    // Tests for the key, not its value, so an explicit null is also taken as a raw manifest. The
    // request's other members are ignored in this case.
    if (body::has(req.body, QStringLiteral("manifest"))) {
        state.rawManifest = body::object(req.body).value(QStringLiteral("manifest"));
        // The reply can only show an object: a raw manifest that is a string or an array appears
        // here as an empty object, although /app/version serves it as given.
        return ApiReply::ok(QJsonDocument::fromJson(state.manifest(server.baseUrl())).object());
    }
    const auto version = body::text(req.body, QStringLiteral("version"));
    const auto build = body::integer(req.body, QStringLiteral("build_number"));
    // A build number with a fraction, such as 12.5, reads as absent and is refused here too.
    if (!version || !build)
        return badRequest(QStringLiteral("缺少 version 或 build_number"));

    QByteArray package;
    // Kept apart from the bytes, since a zero-byte file still counts as a package.
    bool hasPackage = false;
    // Inline data takes precedence: package_path is looked at only when package_base64 is absent
    // or not a string.
    if (const auto b64 = body::text(req.body, QStringLiteral("package_base64"))) {
        auto decoded = QByteArray::fromBase64Encoding(b64->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return badRequest(QStringLiteral("package_base64 无法解码"));
        package = *decoded;
        hasPackage = true;
    } else if (const auto path = body::text(req.body, QStringLiteral("package_path"))) {
        QFile f(*path);
        if (!QFileInfo(*path).isFile() || !f.open(QIODevice::ReadOnly))
            return badRequest(QStringLiteral("无法读取安装包: ") + *path);
        package = f.readAll();
        hasPackage = true;
    }

    // Starts from the defaults, not from the current state, so whatever the request omits is
    // cleared. A request with just version and build_number ends up offering no package.
    AppVersionState next(nullptr);
    next.version = *version;
    next.buildNumber = *build;
    next.forceUpdate = body::flag(req.body, QStringLiteral("force_update")).value_or(false);
    next.releaseNotes = body::text(req.body, QStringLiteral("release_notes")).value_or(QString());
    if (hasPackage) {
        // Numbering continues from the live state: with 2 packages stored, the new one becomes
        // pexo-package-3.zip instead of replacing the first.
        next.packageCounter = state.packageCounter;
        const auto stored = storePackage(server, next, package);
        if (!stored)
            return ApiReply::error(500, QStringLiteral("安装包保存失败"), 500);
        next.zipPath = *stored;
        next.zipSize = package.size();
        next.zipMd5 = QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex());
    }
    // Overrides for fault tests: another address, a wrong digest or size.
    next.zipUrl = body::text(req.body, QStringLiteral("zip_url")).value_or(QString());
    // The overrides must follow the package block, which would otherwise overwrite them with the
    // real digest and size.
    if (const auto md5 = body::text(req.body, QStringLiteral("zip_md5")))
        next.zipMd5 = *md5;
    if (const auto size = body::integer(req.body, QStringLiteral("zip_size")))
        next.zipSize = *size;

    // Copied field by field because a QObject cannot be assigned. A new manifest field needs a
    // line here and in the reset route.
    state.version = next.version;
    state.buildNumber = next.buildNumber;
    state.forceUpdate = next.forceUpdate;
    state.releaseNotes = next.releaseNotes;
    state.zipPath = next.zipPath;
    state.zipUrl = next.zipUrl;
    state.zipSize = next.zipSize;
    state.zipMd5 = next.zipMd5;
    // Without a package, next still counts from 0, so the maximum keeps the live number: max(3, 0)
    // stays 3.
    state.packageCounter = std::max(state.packageCounter, next.packageCounter);
    // Has to go, or manifest() would keep answering with the raw value instead of the new fields.
    state.rawManifest.reset();
    return ApiReply::ok(QJsonDocument::fromJson(state.manifest(server.baseUrl())).object());
}

} // namespace

void registerAppVersionRoutes(DevServer &server)
{
    auto *state = new AppVersionState(&server);
    DevServer *s = &server;

    // The manifest comes without the envelope.
    s->registerApi(M::Get, QStringLiteral("/app/version"), Auth::None, [s, state](const ApiRequest &) {
        return ApiReply::raw(state->manifest(s->baseUrl()), "application/json");
    });

    s->registerDev(M::Get, QStringLiteral("/app_version"), [s, state](const ApiRequest &) {
        return ApiReply::ok(QJsonDocument::fromJson(state->manifest(s->baseUrl())).object());
    });
    s->registerDev(M::Post, QStringLiteral("/app_version"),
                   [s, state](const ApiRequest &req) { return setManifest(*s, *state, req); });
    // Tells every connected client to check for a new version, as the backend does after a release.
    s->registerDev(M::Post, QStringLiteral("/app_update_broadcast"), [s](const ApiRequest &req) {
        QJsonObject content = body::object(req.body);
        // Inserted last so that it replaces any type the request sent; a body that is not an
        // object gives a message with the type alone.
        content.insert(QStringLiteral("type"), QStringLiteral("app_update"));
        s->im().postBroadcastNotification(
            QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact)));
        return ApiReply::ok();
    });
    s->registerDev(M::Post, QStringLiteral("/app_version/reset"), [s, state](const ApiRequest &) {
        // The count survives the reset, so later uploads do not reuse the names of packages
        // already written.
        const int counter = state->packageCounter;
        state->version = QString::fromUtf8(build_config::kAppVersion);
        state->buildNumber = build_config::kBuildNumber;
        state->zipPath.clear();
        state->zipUrl.clear();
        state->zipSize = 0;
        state->zipMd5.clear();
        state->releaseNotes.clear();
        state->forceUpdate = false;
        state->rawManifest.reset();
        state->packageCounter = counter;
        return ApiReply::ok(QJsonDocument::fromJson(state->manifest(s->baseUrl())).object());
    });
}

} // namespace devserver
