/*
 * Draws a document card and saves its file on a click. The constructor settles url, name and size,
 * from which the labels, icon, tile colour and preferred width are derived. A left release inside
 * the card calls save, which asks for a path and starts the download; its callbacks update the
 * received and total counts and request repaints. paintEvent reads those counts and the hover flag
 * to choose between the plain card, the download button and the progress display.
 */
#include "presentation/chat/history/message/file_message_content.h"

#include "presentation/chat/composer/composer_glyphs.h"
#include "presentation/chat/history/message/message_glyphs.h"
#include "presentation/chat/history/message/message_media.h"
#include "ui/notice.h"
#include "utils/lifetime.h"
#include "ui/theme.h"
#include "utils/shown_text.h"

#include <QFileDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace {
constexpr int kNameSize = 13;
constexpr int kMetaSize = 11;
constexpr int kGap = 12;

// Takes what follows the last dot, so "a.tar.gz" is looked up as "gz". A name without a dot is
// unknown.
DocumentType documentTypeOf(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? DocumentType::unknown : ClipboardDocumentHandler::getDocumentType(name.mid(dot + 1));
}
} // namespace

FileMessageContent::FileMessageContent(const im::Message &m, QString url, QString name, qint64 size, QWidget *parent)
    : QWidget(parent), m_url(std::move(url)), m_name(utils::shownName(name)), m_size(size)
{
    // An empty url also discards the name and size arguments: all three come from the attachment,
    // or become empty and 0 if the message has none.
    if (m_url.isEmpty()) {
        const auto &f = m.attachment.file;
        m_url = f ? f->url : QString();
        m_name = f ? utils::shownName(f->name) : QString();
        m_size = f ? f->size : 0;
    }
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Returns a reference to one shared function, so assigning to it replaces the dialog for every
// card.
std::function<QString(QWidget *, const QString &, const QString &)> &FileMessageContent::saveDialog()
{
    static std::function<QString(QWidget *, const QString &, const QString &)> fn =
        [](QWidget *parent, const QString &title, const QString &suggested) {
            return QFileDialog::getSaveFileName(parent, title, suggested);
        };
    return fn;
}

// Units step by 1024: 1023 gives "1023B" and 1536 gives "1.5K". Rounding comes after the unit is
// chosen, so 1048575 reads "1024.0K".
QString FileMessageContent::sizeLabel(qint64 size)
{
    if (size < 1024)
        return QString::number(size) + QStringLiteral("B");
    if (size < 1048576)
        return QString::number(double(size) / 1024.0, 'f', 1) + QStringLiteral("K");
    if (size < 1073741824)
        return QString::number(double(size) / 1048576.0, 'f', 1) + QStringLiteral("M");
    return QString::number(double(size) / 1073741824.0, 'f', 1) + QStringLiteral("G");
}

// "report.pdf" gives "PDF" and a name without a dot "FILE"; a name ending in a dot gives an empty
// label.
QString FileMessageContent::typeLabel(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? name.mid(dot + 1).toUpper() : QStringLiteral("FILE");
}

ComposerGlyph FileMessageContent::glyphFor(const QString &name)
{
    return documentGlyph(documentTypeOf(name));
}

quint32 FileMessageContent::tileColour(const QString &name)
{
    return documentColor(documentTypeOf(name));
}

// Room for the hover button is included from the start, so pointing at the card does not resize
// it. Everything but the text takes 116 pixels: a text of 100 gives 216, one under 84 the minimum
// of 200, one over 164 the maximum of 280. The height is always 68. The idle meta line is
// measured, so a running download leaves the width alone too.
QSize FileMessageContent::sizeHint() const
{
    const QFontMetrics nameFm(theme::font(kNameSize, QFont::Medium));
    const QFontMetrics metaFm(theme::font(kMetaSize));
    const QString meta = typeLabel(m_name) + QStringLiteral(" · ") + sizeLabel(m_size);
    const int text = std::max(nameFm.horizontalAdvance(m_name), metaFm.horizontalAdvance(meta));
    const int w = std::clamp(kPadding * 2 + kTile + kGap + text + 8 + kHoverTile, kMinWidth, kMaxWidth);
    return {w, kPadding * 2 + kTile};
}

void FileMessageContent::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::argb(kOutline), 1));
    p.setBrush(theme::argb(kBackground));
    // The half-pixel inset centres the one-pixel outline on the pixels of the edge, keeping it
    // sharp and inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

    const QRectF tile(kPadding, kPadding, kTile, kTile);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::argb(tileColour(m_name)));
    p.drawRoundedRect(tile, kTileRadius, kTileRadius);
    paintComposerGlyph(p, glyphFor(m_name), QRectF(tile.center().x() - 12, tile.center().y() - 12, 24, 24), theme::argb(theme::kWhite));

    const int textLeft = kPadding + kTile + kGap;
    int textRight = width() - kPadding;
    if (m_hover) {
        const QRectF hoverTile(width() - kPadding - kHoverTile, (height() - kHoverTile) / 2.0, kHoverTile, kHoverTile);
        QColor c = theme::argb(kHoverColour);
        c.setAlphaF(0.1);
        p.setBrush(c);
        p.drawRoundedRect(hoverTile, 4, 4);
        paintMessageGlyph(p, MessageGlyph::download, hoverTile.adjusted(6, 6, -6, -6), theme::argb(kHoverColour));
        // The text gives way to the button. At a width of 280 the button starts at 240, so the
        // text runs from 68 to 232.
        textRight = int(hoverTile.left()) - 8;
    }
    // A card squeezed below its hint could give a negative width; zero keeps the text rectangles
    // valid.
    const int textW = std::max(0, textRight - textLeft);
    const QFont nameFont = theme::font(kNameSize, QFont::Medium);
    const QFont metaFont = theme::font(kMetaSize);
    const QFontMetrics nameFm(nameFont), metaFm(metaFont);
    // Name, a gap of 4 and meta line are centred as one block.
    const int block = nameFm.height() + 4 + metaFm.height();
    int y = (height() - block) / 2;
    p.setFont(nameFont);
    p.setPen(theme::argb(kNameColour));
    p.drawText(QRect(textLeft, y, textW, nameFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameFm.elidedText(m_name, Qt::ElideRight, textW));
    y += nameFm.height() + 4;
    p.setFont(metaFont);
    p.setPen(theme::argb(kMetaColour));
    const QString meta = m_downloading ? progressLabel(m_received, m_total)
                                       : typeLabel(m_name) + QStringLiteral(" · ") + sizeLabel(m_size);
    p.drawText(QRect(textLeft, y, textW, metaFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               metaFm.elidedText(meta, Qt::ElideRight, textW));
    // The total is -1 until the first progress report and may stay unknown. The bar is left out
    // then, which also avoids dividing by zero.
    if (m_downloading && m_total > 0) {
        // How far the download is, as a bar along the card's foot.
        const qreal done = qBound(0.0, double(m_received) / double(m_total), 1.0);
        const QRectF track(kRadius, height() - kProgressHeight - 1, width() - 2 * kRadius, kProgressHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::argb(kOutline));
        p.drawRoundedRect(track, kProgressHeight / 2.0, kProgressHeight / 2.0);
        p.setBrush(theme::argb(kHoverColour));
        p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * done, track.height()), kProgressHeight / 2.0,
                          kProgressHeight / 2.0);
    }
}

void FileMessageContent::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void FileMessageContent::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

void FileMessageContent::mouseReleaseEvent(QMouseEvent *e)
{
    // Releasing outside the card cancels the click, as the press keeps the mouse grabbed until
    // then.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        save();
    QWidget::mouseReleaseEvent(e);
}

void FileMessageContent::save()
{
    // A second click during a download is ignored, so one card does not run two at once.
    if (m_url.isEmpty() || m_downloading)
        return;
    // Taken before the dialog opens: the dialog runs its own event loop, in which the row can be
    // bound again and delete this card. The check after it must come before any member is touched.
    const utils::LifetimeGuard alive = utils::guard(this);
    const QString url = m_url;
    const QString path = saveDialog()(window(), QStringLiteral("选择保存位置"), message_media::saveSuggestion(m_name));
    if (path.isEmpty() || !alive)
        return;
    // Set before the download starts, so that its callbacks find fresh counts and the card at once
    // shows 0B received.
    m_downloading = true;
    m_received = 0;
    m_total = -1;
    update();
    message_media::download(
        url, path, this,
        utils::guarded(alive,
                       [this](DownloadFailure failure) {
                           // Cleared on success and failure alike, so the next click can save
                           // again.
                           m_downloading = false;
                           update();
                           if (failure == DownloadFailure::none)
                               utils::showSuccessNotice(this, QStringLiteral("下载成功"));
                           else
                               utils::showFailureNotice(
                                   this, message_media::failureNotice(QStringLiteral("下载失败"), failure));
                       }),
        [this](qint64 received, qint64 total) {
            m_received = received;
            m_total = total;
            update();
            emit downloadProgressed(received, total);
        });
}

// 512 of 2048 gives 25%. The product comes before the integer division, which would otherwise give
// 0 until the end, and the clamp holds the result at 100 if more arrives than announced. Without a
// total, 1536 bytes show as "1.5K".
QString FileMessageContent::progressLabel(qint64 received, qint64 total)
{
    if (total > 0)
        return QStringLiteral("下载中 %1%").arg(int(std::clamp<qint64>(received * 100 / total, 0, 100)));
    return QStringLiteral("下载中 ") + sizeLabel(received);
}

#include "moc_file_message_content.cpp"
