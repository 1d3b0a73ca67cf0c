/*
 * Shows a picture message as a rounded thumbnail and collects a conversation's pictures for
 * browsing. buildImageContent settles the url and the declared size, then creates either the
 * thumbnail or a text fallback. The thumbnail takes its final size at construction, so a picture
 * that arrives later causes a repaint and not a relayout. gatherGallery is independent of the
 * widgets: it reads the message history and returns urls with a start position.
 */
#include "presentation/chat/history/message/image_message_content.h"

#include "presentation/chat/history/message/message_format.h"
#include "presentation/chat/history/message/message_media.h"
#include "presentation/chat/history/message/unsupported_content.h"
#include "ui/theme.h"
#include "utils/json_reader.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

// Integer scaling to the long side: 400 x 300 gives 180 x 135. A very flat 10000 x 10 would round
// down to height 0, so the short side is held at 1. Sizes below 1 return an empty QSize before the
// division. A square takes the last return and gives 180 x 180.
QSize ImageMessageContent::boxSize(qint64 width, qint64 height)
{
    if (width < 1 || height < 1)
        return {};
    if (width > height)
        return {kLongSide, int(std::max<qint64>(1, height * kLongSide / width))};
    return {int(std::max<qint64>(1, width * kLongSide / height)), kLongSide};
}

ImageMessageContent::ImageMessageContent(QString url, qint64 width, qint64 height, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_url(std::move(url)), m_box(boxSize(width, height)), m_onTap(std::move(onTap))
{
    setFixedSize(m_box);
    setCursor(Qt::PointingHandCursor);
    message_media::loadImage(m_url, this, [this](QImage img) {
        if (img.isNull())
            return;
        // Scaled to physical pixels and then tagged with the ratio, so the picture stays sharp yet
        // measures at most m_box in logical units. At ratio 2 a 180 x 135 box holds up to 360 x
        // 270 pixels.
        m_image = img.scaled(m_box * devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_image.setDevicePixelRatio(devicePixelRatioF());
        update();
    }, m_box * 2);
}

void ImageMessageContent::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect(), kRadius, kRadius);
    p.setClipPath(clip);
    // The placeholder colour shows until the picture arrives, and around it when its real
    // proportions differ from the declared ones. A square picture in a 180 x 135 box is drawn 135
    // wide, starting at x = 22.5.
    p.fillRect(rect(), theme::argb(kBackground));
    if (!m_image.isNull()) {
        const QSizeF s = m_image.deviceIndependentSize();
        const QRectF target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
        p.drawImage(target, m_image);
    }
}

void ImageMessageContent::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
        m_onTap();
    QWidget::mouseReleaseEvent(e);
}

QWidget *buildImageContent(const im::Message &m, QString url, qint64 width, qint64 height, bool own,
                           std::function<void(QString)> onTap, QWidget *parent)
{
    if (url.isEmpty()) {
        // An empty url replaces all three values, so the width and height passed in are ignored in
        // that case. Without a file they become 0 and lead to the fallback below.
        const auto &f = m.attachment.file;
        url = f ? f->url : QString();
        width = f ? f->width : 0;
        height = f ? f->height : 0;
    }
    if (width < 1 || height < 1)
        return new UnsupportedContent(QStringLiteral("[不支持的图片格式]"), own, parent);
    // The callback captures url after it was resolved above, so a tap reports the attachment's
    // address even if the caller passed none.
    return new ImageMessageContent(url, width, height, [onTap, url] { if (onTap) onTap(url); }, parent);
}

Gallery gatherGallery(const HistoryState &state, const QString &conversationId, const QString &url)
{
    Gallery g;
    const TabHistory *tab = nullptr;
    for (ChatType t : {ChatType::all, ChatType::ongoing}) {
        const TabHistory &candidate = state.tabFor(t);
        if (!candidate.conversationId.isEmpty() && candidate.conversationId == conversationId) {
            tab = &candidate;
            break;
        }
    }
    if (tab) {
        for (const auto &m : tab->messages) {
            if (m->messageType == im::MessageType::Custom) {
                const QString raw = m->attachment.raw.trimmed();
                // Text that cannot be a JSON object or array is passed over silently. An array
                // gets through here, but attachmentObject rejects it and it is logged.
                if (!raw.startsWith(QLatin1Char('{')) && !raw.startsWith(QLatin1Char('[')))
                    continue;
                const auto o = message_format::attachmentObject(raw);
                if (!o) {
                    qDebug().noquote() << "error: undecodable attachment";
                    continue;
                }
                try {
                    if (message_format::optText(*o, QStringLiteral("type")) == QStringLiteral("image") &&
                        message_format::optText(*o, QStringLiteral("action")) == QStringLiteral("image")) {
                        const QString u = message_format::optText(*o, QStringLiteral("url")).value_or(QString());
                        if (!u.isEmpty())
                            g.urls << u;
                    }
                } catch (const json::JsonError &e) {
                    // optText throws when a member is not a string. Catching inside the loop costs
                    // one message its place and lets the rest be gathered.
                    qDebug().noquote() << "error: " + e.description();
                }
            } else if (m->messageType == im::MessageType::Image && m->attachment.file &&
                       m->attachment.file->url.startsWith(QLatin1String("http"))) {
                // The prefix matches both http and https addresses; relative ones are left out.
                g.urls << m->attachment.file->url;
            }
        }
    }
    // lastIndexOf gives -1 for a url that was not gathered, which max turns into 0.
    g.start = std::max(0, int(g.urls.lastIndexOf(url)));
    if (g.urls.isEmpty() && !url.isEmpty()) {
        // Nothing gathered (a relative plain image): show at least the tapped picture.
        g.urls << url;
        g.start = 0;
    }
    return g;
}

#include "moc_image_message_content.cpp"
