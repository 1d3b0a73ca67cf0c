#include "service/tip_player.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDebug>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

namespace {

const QUrl kTipSound(QStringLiteral("qrc:/sounds/tip.mp3"));

class MediaTipPlayer final : public TipPlayer {
public:
    void play() override
    {
        // Without an output device there is nothing to play on.
        if (QMediaDevices::audioOutputs().isEmpty())
            return;
        if (!m_player) {
            m_player = std::make_unique<QMediaPlayer>();
            m_output = std::make_unique<QAudioOutput>();
            m_player->setAudioOutput(m_output.get());
            QObject::connect(m_player.get(), &QMediaPlayer::errorOccurred, m_player.get(),
                             [](QMediaPlayer::Error, const QString &text) {
                                 qDebug().noquote() << QStringLiteral("[NotificationService] play error: ") + text;
                             });
            m_player->setSource(kTipSound);
        }
        m_player->stop();
        m_player->play();
    }

private:
    std::unique_ptr<QMediaPlayer> m_player;
    std::unique_ptr<QAudioOutput> m_output;
};

} // namespace

std::unique_ptr<TipPlayer> TipPlayer::createDefault() { return std::make_unique<MediaTipPlayer>(); }
