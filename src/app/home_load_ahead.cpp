#include "app/home_load_ahead.h"

#include "presentation/avatar/avatar_images.h"
#include "service/tip_player.h"

#include <QThreadPool>

#include <mutex>

void loadHomeLibrariesAhead()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QThreadPool::globalInstance()->start([] {
            AvatarImages::loadAhead();
            TipPlayer::loadAhead();
        });
    });
}
