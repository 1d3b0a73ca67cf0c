// The tip sound through Qt Multimedia, as a plug-in of the client.

#include "service/media/tip_sound_backend.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDebug>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QObject>
#include <QUrl>

#include <memory>

// Keeps one player and its audio output alive between sounds, so repeating the same source costs
// only a stop and a play. The pair is built on the first call that finds an output device, and
// rebuilt when the source changes.
class MediaTipSound : public QObject, public TipSoundBackend {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PexoTipSoundBackend_iid)
    Q_INTERFACES(TipSoundBackend)
public:
    void play(const QUrl &source) override
    {
        // Without an output device there is nothing to play on.
        if (QMediaDevices::audioOutputs().isEmpty())
            return;
        if (!m_player || m_source != source) {
            m_player = std::make_unique<QMediaPlayer>();
            m_output = std::make_unique<QAudioOutput>();
            m_player->setAudioOutput(m_output.get());
            QObject::connect(m_player.get(), &QMediaPlayer::errorOccurred, m_player.get(),
                             [](QMediaPlayer::Error, const QString &text) {
                                 qDebug().noquote() << QStringLiteral("[NotificationService] play error: ") + text;
                             });
            m_player->setSource(source);
            m_source = source;
        }
        // stop() takes the position back to the start, so a tip that comes while the last one
        // still sounds begins again; play() alone would leave a playing player running on.
        m_player->stop();
        m_player->play();
    }

private:
    QUrl m_source;
    std::unique_ptr<QMediaPlayer> m_player;
    std::unique_ptr<QAudioOutput> m_output;
};

#include "media_tip_sound.moc"
