/*
 * Hands the tip sound's URL to an audio backend that the first play() fetches from optional_plugin
 * and later ones reuse, whether or not loadAhead() mapped the library before.
 */
#include "service/tip_player.h"

#include "service/media/tip_sound_backend.h"
#include "service/optional_plugin.h"

#include <QDebug>
#include <QUrl>

namespace {

const QUrl kTipSound(QStringLiteral("qrc:/sounds/tip.mp3"));
const char *kPlugin = "pexo_tip_sound";

// Loads the audio plug-in on the first sound; without it the client stays silent.
class PluginTipPlayer final : public TipPlayer {
public:
    void play() override
    {
        if (!m_tried) {
            // Set before loading, so a plug-in that fails to load is asked for and warned about
            // once per player.
            m_tried = true;
            QString why;
            m_backend = qobject_cast<TipSoundBackend *>(optional_plugin::load(QLatin1String(kPlugin), &why));
            if (!m_backend)
                qWarning().noquote() << QStringLiteral("[NotificationService] 提示音不可用，缺少音频组件: ") + why;
        }
        if (m_backend)
            m_backend->play(kTipSound);
    }

private:
    bool m_tried = false;
    TipSoundBackend *m_backend = nullptr;
};

} // namespace

std::unique_ptr<TipPlayer> TipPlayer::createDefault() { return std::make_unique<PluginTipPlayer>(); }

void TipPlayer::loadAhead() { optional_plugin::loadAhead(QLatin1String(kPlugin)); }
