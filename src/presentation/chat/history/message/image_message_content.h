#pragma once

// The thumbnail of a picture message (custom "image" attachments and plain IM images),
// and gathering the conversation's pictures for the gallery.

#include "presentation/chat/history/history_style.h"
#include "presentation/chat/history/history_state.h"

#include <QImage>
#include <QWidget>

#include <functional>

class ImageMessageContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongSide = 180;
    static constexpr int kRadius = 4;
    static constexpr quint32 kBackground = history_style::kImagePlaceholder;

    // Box of a declared size: long side 180, the other in proportion (small pictures grow).
    static QSize boxSize(qint64 width, qint64 height);

    // url, width and height already resolved; both sizes at least 1.
    ImageMessageContent(QString url, qint64 width, qint64 height, std::function<void()> onTap, QWidget *parent = nullptr);

    const QString &url() const { return m_url; }
    QSize sizeHint() const override { return m_box; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QString m_url;
    QSize m_box;
    QImage m_image;
    std::function<void()> m_onTap;
};

// The content of a picture message; falls back to "[不支持的图片格式]" for a declared size below 1.
// url empty: the message's IM image attachment.
QWidget *buildImageContent(const im::Message &m, QString url, qint64 width, qint64 height, bool own,
                           std::function<void(QString url)> onTap, QWidget *parent);

struct Gallery {
    QStringList urls;
    int start = 0;
    bool operator==(const Gallery &) const = default;
};

// The pictures of the first tab showing conversationId, oldest first; start is the last
// entry equal to url. The tapped picture itself when nothing could be gathered.
Gallery gatherGallery(const HistoryState &state, const QString &conversationId, const QString &url);
