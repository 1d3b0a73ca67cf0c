#include "app/home_load_ahead.h"

#include "api/nim/nim_service.h"
#include "presentation/avatar/avatar_images.h"
#include "service/tip_player.h"

#include <QDir>
#include <QLibrary>
#include <QLibraryInfo>
#include <QThreadPool>

#include <mutex>

namespace {

// Mapped and linked here, the plug-ins (and the GLib, GIO and D-Bus libraries they bring) are
// only found again when the connectivity watch starts on the GUI thread. Never unloaded.
void loadNetworkInformationPlugins()
{
    const QDir dir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/networkinformation"));
    for (const QString &file : dir.entryList(QDir::Files)) {
        QLibrary plugin(dir.filePath(file));
        plugin.load();
    }
}

} // namespace

void loadHomeLibrariesAhead()
{
    static std::once_flag once;
    std::call_once(once, [] {
        NimService::loadLibrariesAhead();
        QThreadPool::globalInstance()->start([] {
            AvatarImages::loadAhead();
            TipPlayer::loadAhead();
            loadNetworkInformationPlugins();
        });
    });
}
