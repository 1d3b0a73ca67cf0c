/*
 * Builds the horizontally scrolling strips of picture and document tiles, each tile with a close
 * button, and the thumbnail cache behind the pictures. A strip is a snapshot of the list it was
 * built from, and a close button reports its item's position in that list. A picture tile asks the
 * cache for its thumbnail; a miss returns an empty pixmap and starts a background read, and the
 * ready signal makes the tile ask again. The cache is separate from the strips, so a rebuilt strip
 * can reuse pictures already read.
 */
#include "presentation/chat/composer/composer_preview_bars.h"

#include "presentation/chat/composer/composer_glyphs.h"
#include "presentation/chat/composer/composer_style.h"
#include "ui/focus_mark.h"
#include "ui/picture_tile.h"
#include "ui/theme.h"
#include "utils/scaled_image_read.h"
#include "utils/shown_text.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrent>

namespace {
using namespace composer_style::previews;


// A Tab stop too: the keys take an attachment off as the pointer does.
class CloseButton : public KeyControl {
public:
    CloseButton(std::function<void()> onClick, QWidget *parent) : KeyControl(parent), m_onClick(std::move(onClick))
    {
        setFixedSize(kCloseSize, kCloseSize);
        setCursor(Qt::PointingHandCursor);
        setFocusRing(kPill);
    }

protected:
    void press() override
    {
        // A copy: the press takes this button away.
        if (auto cb = m_onClick)
            cb();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kCloseFill));
        p.drawEllipse(rect());
        paintComposerGlyph(p, ComposerGlyph::close, QRectF(rect()).adjusted(2, 2, -2, -2), theme::argb(theme::kWhite));
    }

private:
    std::function<void()> m_onClick;
};

// A picked picture, drawn once its thumbnail is read off the GUI thread.
PictureTile *thumb(const QString &path, ComposerThumbnails *thumbs)
{
    auto *t = new PictureTile(ImagePreviewBar::kThumb, kRadius, QColor::fromRgba(kTileFill));
    t->setObjectName(QStringLiteral("previewThumb"));
    t->setBorder(QColor::fromRgba(kThumbBorder));
    t->setToolTip(utils::shownName(QFileInfo(path).fileName()));
    if (thumbs) {
        // The tile is the connection's context, so the connection ends with it. The signal carries
        // every finished path, hence the comparison, and the guarded pointer covers a cache that
        // has gone away.
        QObject::connect(thumbs, &ComposerThumbnails::ready, t, [t, thumbs = QPointer<ComposerThumbnails>(thumbs), path](const QString &p) {
            if (p == path && thumbs)
                t->setPicture(thumbs->get(path));
        });
        // This first call also starts the read when the path is new; until it finishes the tile is
        // given an empty pixmap.
        t->setPicture(thumbs->get(path));
    }
    return t;
}

class DocTile : public QWidget {
public:
    DocTile(DocumentFile doc, QWidget *parent) : QWidget(parent), m_doc(std::move(doc))
    {
        setFixedSize(DocumentPreviewBar::kTileW, DocumentPreviewBar::kTileH);
        setToolTip(utils::shownName(m_doc.name));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel of inset puts the 1 px border on pixel centres, so it stays sharp and
        // inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(QColor::fromRgba(kTileBorder), 1));
        p.setBrush(QColor::fromRgba(kTileFill));
        p.drawRoundedRect(r, kRadius, kRadius);
        const QRect icon(10, (height() - kDocIcon) / 2, kDocIcon, kDocIcon);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(documentColor(m_doc.type())));
        p.drawRoundedRect(icon, 6, 6);
        paintComposerGlyph(p, documentGlyph(m_doc.type()), QRectF(icon).adjusted(8, 8, -8, -8), theme::argb(theme::kWhite));
        // QRect::right() is left + width - 1, so the text starts 9 px past the icon's real edge,
        // not 10.
        const int textLeft = icon.right() + 10;
        // The 24 px keep the text off the right side, where the close button sits.
        const int textW = width() - textLeft - 24;
        QFont nameFont = font();
        nameFont.setPixelSize(12);
        p.setFont(nameFont);
        p.setPen(QColor::fromRgba(kNameColor));
        const QFontMetrics nfm(nameFont);
        p.drawText(QRect(textLeft, 16, textW, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   nfm.elidedText(utils::shownName(m_doc.name), Qt::ElideRight, textW));
        QFont metaFont = font();
        metaFont.setPixelSize(11);
        p.setFont(metaFont);
        p.setPen(QColor::fromRgba(kMetaColor));
        p.drawText(QRect(textLeft, 38, textW, 16), Qt::AlignLeft | Qt::AlignVCenter,
                   m_doc.extension.toUpper() + QStringLiteral(" · ") + m_doc.formattedSize());
    }

private:
    DocumentFile m_doc;
};

// Sets up the area as a one-line strip and returns its inner widget. Both bars cast that widget's
// layout to QHBoxLayout, so the layout type must not change here alone. Both also get the image
// bar's height.
QWidget *row(QScrollArea *area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Lets the inner widget follow the size its layout needs as tiles are added after setWidget.
    area->setWidgetResizable(true);
    area->setFixedHeight(ImagePreviewBar::kBarHeight);
    auto *inner = new QWidget(area);
    inner->setAutoFillBackground(false);
    auto *lay = new QHBoxLayout(inner);
    lay->setContentsMargins(kSideMargin, kVMargin, kSideMargin, kVMargin + 1);
    lay->setSpacing(kGap);
    area->setWidget(inner);
    area->viewport()->setAutoFillBackground(false);
    return inner;
}

// An item with its close button in the top-right corner.
QWidget *withClose(QWidget *item, std::function<void()> onClose, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    // The item must already have its final size here, because the holder copies it once.
    // Reparenting then hands the item's ownership to the holder.
    holder->setFixedSize(item->size());
    item->setParent(holder);
    item->move(0, 0);
    auto *close = new CloseButton(std::move(onClose), holder);
    close->move(holder->width() - kCloseSize - 3, 3);
    close->raise();
    return holder;
}
} // namespace

// Call it on the GUI thread only: the two containers have no lock and pixmaps belong to that
// thread. A path is either done, loading or new, and only a new one starts a read.
QPixmap ComposerThumbnails::get(const QString &path)
{
    auto it = m_done.constFind(path);
    if (it != m_done.constEnd())
        return *it;
    if (!m_loading.contains(path)) {
        // Marked before the job starts, so further calls for the same path while it runs don't
        // start a second read.
        m_loading.insert(path);
        // The job captures only a copy of the path, not the cache, so it can outlast the cache. It
        // yields a QImage because a QPixmap is not for worker threads.
        QFuture<QImage> job = QtConcurrent::run([path] {
            QImageReader r(path);
            r.setAutoTransform(true);
            QSize s = r.size();
            // The reader reports the size as stored, before rotation. The bit test matches all
            // quarter turns, mirrored ones and 270 degrees included: a stored 4000x3000 becomes
            // 3000x4000.
            if (s.isValid() && (r.transformation() & QImageIOHandler::TransformationRotate90))
                s.transpose();
            const int box = ImagePreviewBar::kThumb * 2;
            // Expanding makes the shorter side fill the box and lets the longer one overshoot:
            // 4000x2000 becomes twice the box wide and once the box high. An unreadable size is
            // passed on as an invalid QSize.
            return utils::readScaled(r, s.isValid() ? s.scaled(box, box, Qt::KeepAspectRatioByExpanding) : QSize());
        });
        auto *watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, path] {
            m_loading.remove(path);
            // Stored before the signal goes out, because the tiles answer it by calling get()
            // again and must find the entry; otherwise they would start another read. An empty
            // result is stored too, so it isn't retried on each call.
            m_done.insert(path, QPixmap::fromImage(watcher->result()));
            watcher->deleteLater();
            emit ready(path);
        });
        // Set after connecting, so that a job that finishes at once is still reported.
        watcher->setFuture(job);
    }
    return {};
}

ImagePreviewBar::ImagePreviewBar(const QStringList &files, ComposerThumbnails *thumbs, std::function<void(int)> onRemove,
                                 QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("imagePreviewBar"));
    QWidget *inner = row(this);
    auto *lay = static_cast<QHBoxLayout *>(inner->layout());
    for (int i = 0; i < files.size(); ++i) {
        // The index is fixed when the bar is built. After item 1 of three is removed, the old item
        // 2 sits at 1 while its button still reports 2, so a changed list needs a new bar.
        lay->addWidget(withClose(thumb(files[i], thumbs), [onRemove, i] { onRemove(i); }, inner));
    }
    lay->addStretch(1);
}

DocumentPreviewBar::DocumentPreviewBar(const QList<DocumentFile> &docs, std::function<void(int)> onRemove, QWidget *parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("documentPreviewBar"));
    QWidget *inner = row(this);
    auto *lay = static_cast<QHBoxLayout *>(inner->layout());
    for (int i = 0; i < docs.size(); ++i) {
        auto *tile = new DocTile(docs[i], nullptr);
        lay->addWidget(withClose(tile, [onRemove, i] { onRemove(i); }, inner));
    }
    // Takes up the spare width, so a few tiles stay together on the left.
    lay->addStretch(1);
}

#include "moc_composer_preview_bars.cpp"
