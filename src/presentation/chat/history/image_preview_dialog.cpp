/*
 * Shows one picture at a time from a list of URLs on a black modal layer, with paging arrows, a
 * counter, and close and save buttons on top. Every page change goes through showPage, which
 * resets zoom and pan, refreshes the controls and calls load. The picture arrives in load's
 * callback, which stores it in m_image for paintEvent to draw. Wheel and mouse only change m_zoom
 * and m_pan and ask for a repaint, except that a wide enough drag at normal zoom turns the page.
 */
#include "presentation/chat/history/image_preview_dialog.h"

#include "presentation/chat/history/message/message_glyphs.h"
#include "presentation/chat/history/message/message_media.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "ui/rounded_box_label.h"
#include "utils/lifetime.h"
#include "ui/theme.h"

#include <QFileDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QWheelEvent>

namespace {

// Zoom multiplies the size at which the picture fits the window, not its pixel size: 1.0 is
// fitted, 0.5 half of that.
constexpr qreal kMinZoom = 0.5;
constexpr qreal kMaxZoom = 5.0;
constexpr int kSpinnerSize = 36;

// Draws the glyph at twice the logical size and marks the pixmap with ratio 2, so it stays sharp
// on dense screens. For size 30 the pixmap is 60 by 60 pixels, the icon 30 by 30 and the button 38
// by 38.
QPushButton *glyphButton(MessageGlyph g, int size, QColor colour, QWidget *parent)
{
    QPixmap pm(size * 2, size * 2);
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is altered and copied into the icon.
        QPainter p(&pm);
        paintMessageGlyph(p, g, QRectF(0, 0, size * 2, size * 2), colour);
    }
    pm.setDevicePixelRatio(2);
    auto *b = new QPushButton(parent);
    b->setIcon(QIcon(pm));
    b->setIconSize(QSize(size, size));
    b->setFixedSize(size + 8, size + 8);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    return b;
}

} // namespace

// Returns a reference to one function-local static, so a replacement assigned through it holds for
// every dialog until it is assigned again.
std::function<QString(QWidget *, const QString &, const QString &)> &ImagePreviewDialog::saveDialog()
{
    static std::function<QString(QWidget *, const QString &, const QString &)> fn =
        [](QWidget *parent, const QString &title, const QString &suggested) {
            return QFileDialog::getSaveFileName(parent, title, suggested);
        };
    return fn;
}

// For "a/b.png?w=80" the result is "b.png". Without a slash lastIndexOf gives -1, so the cut
// starts at 0 and keeps the whole string.
QString ImagePreviewDialog::suggestedName(const QString &url)
{
    QString last = url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
    const int q = last.indexOf(QLatin1Char('?'));
    if (q >= 0)
        last = last.left(q);
    return last;
}

// The start index is forced into the list: 7 with three pictures becomes 2, and a negative one
// becomes 0. An empty list also gives 0, which showPage then rejects, so nothing is loaded.
ImagePreviewDialog::ImagePreviewDialog(QStringList urls, int start, QWidget *parent)
    : LayerDialog(parent), m_urls(std::move(urls)), m_index(std::clamp(start, 0, std::max(0, int(m_urls.size()) - 1)))
{
    setObjectName(QStringLiteral("imagePreviewDialog"));
    setModal(true);
    m_spinner = new Spinner(kSpinnerSize, theme::argb(theme::kWhite), this);
    m_spinner->setObjectName(QStringLiteral("previewSpinner"));
    m_spinner->hide();
    m_close = glyphButton(MessageGlyph::close, 30, theme::argb(theme::kWhite), this);
    m_close->setObjectName(QStringLiteral("previewClose"));
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    m_save = glyphButton(MessageGlyph::download, 30, theme::argb(theme::kWhite), this);
    m_save->setObjectName(QStringLiteral("previewSave"));
    m_save->setToolTip(QStringLiteral("保存图片"));
    connect(m_save, &QPushButton::clicked, this, &ImagePreviewDialog::save);
    QColor arrow(255, 255, 255, 138);
    m_prev = glyphButton(MessageGlyph::back, 40, arrow, this);
    m_prev->setObjectName(QStringLiteral("previewPrevious"));
    connect(m_prev, &QPushButton::clicked, this, [this] { showPage(m_index - 1); });
    m_next = glyphButton(MessageGlyph::forward, 40, arrow, this);
    m_next->setObjectName(QStringLiteral("previewNext"));
    connect(m_next, &QPushButton::clicked, this, [this] { showPage(m_index + 1); });
    m_position = new RoundedBoxLabel(theme::argb(theme::kBlack54), 20, this);
    m_position->setObjectName(QStringLiteral("previewPosition"));
    m_position->setFont(theme::font(16));
    m_position->setStyleSheet(QStringLiteral("color: %1; padding: 6px 12px;").arg(theme::cssColor(theme::kWhite)));
    // Comes last because showPage uses the label, both arrows and the spinner created above.
    showPage(m_index);
}

void ImagePreviewDialog::open(QWidget *context, QStringList urls, int start)
{
    if (!context || urls.isEmpty())
        return;
    auto *d = new ImagePreviewDialog(std::move(urls), start, context);
    d->setAttribute(Qt::WA_DeleteOnClose);
    // Qualified because the static open of this class hides the one of QDialog. It returns at
    // once, so the dialog must live on the heap and delete itself on close.
    d->QDialog::open();
}

QString ImagePreviewDialog::positionText() const
{
    return QStringLiteral("%1 / %2").arg(m_index + 1).arg(m_urls.size());
}

bool ImagePreviewDialog::hasPreviousArrow() const
{
    return m_urls.size() >= 2 && m_index > 0;
}

bool ImagePreviewDialog::hasNextArrow() const
{
    return m_urls.size() >= 2 && m_index < m_urls.size() - 1;
}

// An index outside the list is ignored, which lets the arrows and the swipe pass m_index - 1 or +
// 1 unchecked.
void ImagePreviewDialog::showPage(int index)
{
    if (index < 0 || index >= m_urls.size())
        return;
    m_index = index;
    m_zoom = 1.0;
    m_pan = {};
    m_position->setText(positionText());
    // The label needs its new size first, since placeControls derives its top edge from its
    // height.
    m_position->adjustSize();
    m_prev->setVisible(hasPreviousArrow());
    m_next->setVisible(hasNextArrow());
    placeControls();
    load();
}

// Drops the old picture first, so the layer stays black under the spinner until the new one is
// there.
void ImagePreviewDialog::load()
{
    m_image = QImage();
    m_loading = true;
    m_failed = false;
    // Each load takes a new number and its callback compares it. If page A loads as 1 and the user
    // moves on to B as 2, the late answer for A finds 2 and is dropped instead of replacing B.
    const int generation = ++m_generation;
    m_spinner->show();
    update();
    message_media::loadImage(m_urls[m_index], this, [this, generation](QImage img) {
        if (generation != m_generation)
            return;
        m_loading = false;
        // A null image is how a failed load shows itself; paintEvent then draws the broken-picture
        // glyph and text.
        m_failed = img.isNull();
        m_image = img;
        m_spinner->hide();
        update();
    });
}

void ImagePreviewDialog::save()
{
    if (m_urls.isEmpty())
        return;
    const QString url = m_urls[m_index];
    // The save dialog runs its own event loop, during which this dialog can be destroyed. The
    // guard is therefore tested before any member is used again.
    const utils::LifetimeGuard alive = utils::guard(this);
    const QString path = saveDialog()(this, QStringLiteral("选择保存位置"), message_media::saveSuggestion(suggestedName(url)));
    if (path.isEmpty() || !alive)
        return;
    message_media::download(url, path, this, utils::guarded(alive, [this](DownloadFailure failure) {
        if (failure == DownloadFailure::none)
            utils::showSuccessNotice(this, QStringLiteral("保存成功"));
        else
            utils::showFailureNotice(this, message_media::failureNotice(QStringLiteral("保存失败"), failure));
    }));
}

// Must run again whenever the window or the counter label changes size. In a window of 1000 by
// 800, the 38 pixel close button lands at x = 1000 - 20 - 38 = 942, y = 40, and the save button at
// y = 800 - 40 - 38 = 722.
void ImagePreviewDialog::placeControls()
{
    m_close->move(width() - kEdge - m_close->width(), kVerticalEdge);
    m_save->move(width() - kEdge - m_save->width(), height() - kVerticalEdge - m_save->height());
    m_position->move(kEdge, height() - kVerticalEdge - m_position->height());
    m_prev->move(kEdge, (height() - m_prev->height()) / 2);
    m_next->move(width() - kEdge - m_next->width(), (height() - m_next->height()) / 2);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void ImagePreviewDialog::resizeEvent(QResizeEvent *e)
{
    LayerDialog::resizeEvent(e);
    placeControls();
}

void ImagePreviewDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), theme::argb(theme::kBlack));
    if (!m_image.isNull()) {
        // The fitted size is computed from the current window on each paint, so a resize needs no
        // rescaled copy. A 2000 by 1000 picture in a 1000 by 800 window fits as 1000 by 500; at
        // zoom 2 it is drawn 2000 by 1000, and without pan starts at (-500, -100).
        QSizeF s = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * m_zoom;
        const QPointF c = QPointF(width() / 2.0, height() / 2.0) + m_pan;
        p.drawImage(QRectF(c.x() - s.width() / 2, c.y() - s.height() / 2, s.width(), s.height()), m_image);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() / 2.0, height() / 2.0);
    if (m_failed) {
        paintMessageGlyph(p, MessageGlyph::brokenImage, QRectF(c.x() - 25, c.y() - 40, 50, 50), theme::argb(theme::kWhite));
        p.setPen(theme::argb(theme::kWhite));
        p.setFont(theme::font(14));
        p.drawText(QRectF(0, c.y() + 18, width(), 24), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("无法加载图片"));
    }
}

void ImagePreviewDialog::wheelEvent(QWheelEvent *e)
{
    // Up and down use inverse factors, so opposite steps cancel out until a limit clamps one. The
    // pan is left alone, so the picture grows around its own centre.
    const qreal factor = e->angleDelta().y() > 0 ? 1.15 : 1 / 1.15;
    m_zoom = std::clamp(m_zoom * factor, kMinZoom, kMaxZoom);
    update();
}

void ImagePreviewDialog::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragFrom = e->position();
    }
}

void ImagePreviewDialog::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_dragging)
        return;
    m_pan += e->position() - m_dragFrom;
    // Moving the reference point along makes each event add only its own step: from 100 to 110 and
    // then 130 adds 10 and 20, 30 in total.
    m_dragFrom = e->position();
    update();
}

void ImagePreviewDialog::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    // A horizontal swipe at the normal zoom turns the page.
    if (m_zoom <= 1.0 && std::abs(m_pan.x()) > width() / 6.0) {
        // Dragging left brings the next picture, as if pulling it in from the right. In a window
        // 1200 wide the pan must exceed 200 pixels, so -250 goes forward and -150 does not.
        const int dir = m_pan.x() < 0 ? 1 : -1;
        m_pan = {};
        showPage(m_index + dir);
        return;
    }
    // A shorter drag springs back to the centre; an enlarged picture keeps its pan so that the
    // next drag continues from there.
    if (m_zoom <= 1.0)
        m_pan = {};
    update();
    Q_UNUSED(e);
}

#include "moc_image_preview_dialog.cpp"
