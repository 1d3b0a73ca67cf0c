/*
 * Draws and builds the small parts the contacts screens share, with two routes for avatars.
 * avatarImage can be called on every repaint: it answers from the loader's cache or asks for the
 * picture, and its result, null or not, fits paintAvatar. The Avatar widget instead keeps its own
 * picture and drops answers for an address it no longer shows. Line icons come from paintIcon,
 * which works in fractions of the box so that one drawing serves any size. avatarImage shares a
 * static set between its callers without a lock, so it belongs on the GUI thread.
 */
#include "presentation/contacts/contact_widgets.h"

#include "presentation/contacts/contacts_style.h"
#include "service/media/media_loader.h"
#include "ui/glyph_canvas.h"
#include "ui/theme.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QTextLayout>
#include <QFontMetrics>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace contact_ui {

namespace {

constexpr int kHintIconSize = 64;
constexpr int kHintGap = 12;
constexpr int kHintTextSize = 14;

} // namespace

// The callback ignores the picture it gets and only triggers a repaint, in which the next call can
// find the picture in the cache. Size is in logical pixels and is scaled by the widget's pixel
// ratio: 40 at a ratio of 1.5 is asked for and looked up as 60 by 60. Without a widget the ratio
// is 1.
QImage avatarImage(const QString &url, int size, QWidget *repaint)
{
    static QSet<QString> asked;
    if (url.isEmpty())
        return {};
    const QUrl u(url);
    if (!MediaLoader::isFetchable(u))
        return {};
    const qreal dpr = repaint ? repaint->devicePixelRatioF() : 1.0;
    const QSize shown(int(size * dpr), int(size * dpr));
    const QImage hit = MediaLoader::instance().cached(u, shown);
    if (!hit.isNull())
        return hit;
    const QString key = url + QLatin1Char('@') + QString::number(shown.width());
    if (asked.contains(key))
        return {};
    // Entered before the request is sent, so repaints while the picture is on its way send no
    // second one.
    asked.insert(key);
    QPointer<QWidget> target(repaint);
    MediaLoader::instance().requestImage(u, shown, repaint, [target](const QImage &) {
        if (target)
            target->update();
    });
    return {};
}

// Saves and restores the painter, since the clip, pen and font set here would otherwise carry over
// into what the caller draws next.
void paintAvatar(QPainter &p, const QRectF &r, bool circle, qreal radius, const QImage &image, const QString &letter,
                 const QColor &background, const QColor &letterColor)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    if (circle)
        clip.addEllipse(r);
    else
        clip.addRoundedRect(r, radius, radius);
    if (!image.isNull()) {
        p.setClipPath(clip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Scaled to cover r and centred, with the clip cutting the overhang: a 200 by 100 picture
        // in a 40 by 40 box becomes 80 by 40 and loses 20 on the left and on the right.
        const QSizeF s = QSizeF(image.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(r.center().x() - s.width() / 2, r.center().y() - s.height() / 2, s.width(), s.height()), image);
    } else {
        p.fillPath(clip, background);
        p.setPen(letterColor);
        p.setFont(theme::font(std::max(10, int(r.height() * 0.4)), QFont::DemiBold));
        p.drawText(r, Qt::AlignCenter, letter);
    }
    p.restore();
}

QString firstLetter(const QString &text, bool upper)
{
    const QString first = utils::initialOf(text);
    return upper ? first.toUpper() : first;
}

QLineEdit *vanitySearchField(int height, quint32 fill, int radius, int padding, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName("vanityField");
    field->setPlaceholderText(QStringLiteral("输入璞梭号搜索"));
    field->setFixedHeight(height);
    field->setFont(theme::font(14));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: %2px; padding: 0 %3px; }")
                             .arg(theme::cssColor(fill))
                             .arg(radius)
                             .arg(padding));
    makeDigitsOnly(field);
    return field;
}

// Corrects the text after the edit. textEdited fires for typing and pasting but not for setText,
// so the correction does not call the slot again, and text set from code is not filtered.
void makeDigitsOnly(QLineEdit *edit)
{
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString &text) {
        QString digits;
        // Goes back by one for each dropped character left of the cursor. With "12a3" and the
        // cursor after the a, 3 becomes 2, and the cursor lands between 2 and 3 in "123".
        int cursor = edit->cursorPosition();
        for (int i = 0; i < text.size(); ++i) {
            if (text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'))
                digits += text.at(i);
            else if (i < edit->cursorPosition())
                --cursor;
        }
        if (digits != text) {
            // setText moves the cursor to the end and clears the undo history, so the position is
            // put back afterwards and text that is already clean is left alone.
            edit->setText(digits);
            edit->setCursorPosition(std::max(0, cursor));
        }
    });
}

// QTextLayout decides where lines break and the pieces are joined with newlines, so the result
// fits only the font and width given here.
QString elideToLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QString t = text;
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(t, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const QFontMetrics fm(font);
    QStringList lines;
    layout.beginLayout();
    while (int(lines.size()) < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int start = line.textStart();
        const int end = start + line.textLength();
        QString chunk = t.mid(start, line.textLength());
        // Last allowed line with text still to come: the rest, later lines included, is cut as one
        // run. The ellipsis is appended first so that one shows even when a line break rather than
        // the width ended the line: "ab\ncd" at one line gives "ab cd …" if that fits.
        if (int(lines.size()) == maxLines - 1 && end < t.size()) {
            QString rest = t.mid(start);
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            chunk = fm.elidedText(rest + QStringLiteral(" …"), Qt::ElideRight, width);
        }
        // A line ended by a separator counts it in its length; join adds the break instead, and
        // blank lines stay as empty entries.
        while (!chunk.isEmpty() && (chunk.endsWith(QChar::LineSeparator)))
            chunk.chop(1);
        lines << chunk;
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

bool exceedsOneLine(const QString &text, const QFont &font, int width)
{
    return QFontMetrics(font).horizontalAdvance(text) > width || text.contains(QLatin1Char('\n'));
}

QString jsonText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Whole numbers go through qint64 because QString::number prints a double with six
        // significant digits: 1234567 would come out as 1.23457e+06. A value such as 1.5 stays a
        // double.
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d);
    }
    return QString();
}

QLabel *plainLabel(const QString &text, int pixelSize, quint32 color, QWidget *parent, int weight)
{
    auto *l = new QLabel(parent);
    // Set explicitly because QLabel by default guesses the format and would render a name holding
    // markup as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(theme::font(pixelSize, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(theme::cssColor(color)));
    return l;
}

void paintIcon(QPainter &p, Icon icon, const QRectF &box, const QColor &color)
{
    const qreal s = GlyphCanvas::sideOf(box);
    // The stroke is 8 % of the side but at least 1.2: a side of 64 gives 5.12, a side of 14 gives
    // 1.2 instead of 1.12.
    const GlyphCanvas canvas(p, box, color, std::max<qreal>(1.2, s * 0.08));
    const auto P = [&canvas](qreal x, qreal y) { return canvas.at(x, y); };
    const auto R = [&canvas](qreal x, qreal y, qreal w, qreal h) { return canvas.rect(x, y, w, h); };
    switch (icon) {
    case Icon::search:
        p.drawEllipse(R(0.14, 0.14, 0.54, 0.54));
        p.drawLine(P(0.6, 0.6), P(0.86, 0.86));
        break;
    case Icon::close:
        p.drawLine(P(0.25, 0.25), P(0.75, 0.75));
        p.drawLine(P(0.75, 0.25), P(0.25, 0.75));
        break;
    case Icon::chevronRight:
        p.drawPolyline(QPolygonF({P(0.38, 0.22), P(0.66, 0.5), P(0.38, 0.78)}));
        break;
    case Icon::chevronDown:
        p.drawPolyline(QPolygonF({P(0.22, 0.38), P(0.5, 0.66), P(0.78, 0.38)}));
        break;
    case Icon::copy:
        p.drawRoundedRect(R(0.3, 0.3, 0.52, 0.56), s * 0.06, s * 0.06);
        p.drawPolyline(QPolygonF({P(0.18, 0.7), P(0.18, 0.14), P(0.62, 0.14)}));
        break;
    case Icon::picture:
        p.drawRoundedRect(R(0.12, 0.18, 0.76, 0.64), s * 0.06, s * 0.06);
        p.drawEllipse(P(0.34, 0.38), s * 0.06, s * 0.06);
        p.drawPolyline(QPolygonF({P(0.14, 0.74), P(0.4, 0.52), P(0.58, 0.66), P(0.7, 0.56), P(0.86, 0.7)}));
        break;
    case Icon::person:
        p.drawEllipse(R(0.34, 0.14, 0.32, 0.32));
        // Angles are in sixteenths of a degree, counter-clockwise from three o'clock, so this
        // draws the upper half of the ellipse as shoulders. Its lower half would leave the box,
        // reaching down to 1.12.
        p.drawArc(R(0.16, 0.52, 0.68, 0.6), 0, 180 * 16);
        break;
    case Icon::contacts:
        p.drawEllipse(R(0.3, 0.12, 0.4, 0.4));
        p.drawArc(R(0.1, 0.58, 0.8, 0.7), 0, 180 * 16);
        break;
    case Icon::chat: {
        QPainterPath path;
        path.addRoundedRect(R(0.1, 0.16, 0.8, 0.56), s * 0.14, s * 0.14);
        p.drawPath(path);
        p.drawPolyline(QPolygonF({P(0.3, 0.72), P(0.26, 0.88), P(0.46, 0.72)}));
        break;
    }
    case Icon::plus:
        p.drawLine(P(0.5, 0.22), P(0.5, 0.78));
        p.drawLine(P(0.22, 0.5), P(0.78, 0.5));
        break;
    }
}

IconView::IconView(Icon icon, QColor color, int size, QWidget *parent) : QWidget(parent), m_icon(icon), m_color(color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void IconView::setIcon(Icon icon)
{
    m_icon = icon;
    update();
}

void IconView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintIcon(p, m_icon, rect(), m_color);
}

Avatar::Avatar(int size, Shape shape, QWidget *parent)
    : QWidget(parent), m_size(size), m_shape(shape), m_background(theme::argb(contacts_style::kAvatarFill)),
      m_letterColor(theme::argb(contacts_style::kGreyText))
{
    setFixedSize(size, size);
}

void Avatar::setLetter(const QString &letter)
{
    m_letter = letter;
    update();
}

void Avatar::setColors(QColor background, QColor letterColor)
{
    m_background = background;
    m_letterColor = letterColor;
    update();
}

// The same address returns at once, so setting it again neither drops the picture nor loads it
// twice. A new address clears the old picture first, and the letter stands in until the new one
// arrives; an empty or unfetchable address stays with the letter.
void Avatar::setImageUrl(const QString &url)
{
    if (url == m_url)
        return;
    m_url = url;
    m_image = QImage();
    const QUrl u(url);
    if (!url.isEmpty() && MediaLoader::isFetchable(u)) {
        const qreal dpr = devicePixelRatioF();
        const utils::LifetimeGuard alive = utils::guard(this);
        MediaLoader::instance().requestImage(u, QSize(int(m_size * dpr), int(m_size * dpr)), this,
                                             [this, alive, url](const QImage &img) {
                                                 // An answer can come after the widget is gone, or
                                                 // after another address was set; the first check
                                                 // must precede the reading of m_url.
                                                 if (alive && m_url == url) {
                                                     m_image = img;
                                                     update();
                                                 }
                                             });
    }
    update();
}

void Avatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    if (m_shape == Shape::circle)
        clip.addEllipse(QRectF(rect()));
    else
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    // Filled even under a picture, so its transparent parts show the background colour, unlike in
    // paintAvatar.
    p.fillPath(clip, m_background);
    if (!m_image.isNull()) {
        p.setClipPath(clip);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSize s = m_image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRect((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height()), m_image);
        return;
    }
    if (!m_letter.isEmpty()) {
        p.setPen(m_letterColor);
        p.setFont(theme::font(std::max(10, m_size * 2 / 5), QFont::DemiBold));
        p.drawText(rect(), Qt::AlignCenter, m_letter);
    } else if (m_hasFallbackIcon) {
        // A fifth is left free on each side: at size 80 the icon gets the middle 48 by 48.
        const qreal inset = m_size * 0.2;
        paintIcon(p, m_fallbackIcon, QRectF(rect()).adjusted(inset, inset, -inset, -inset), theme::argb(theme::kWhite));
    }
}

Hint::Hint(const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName("contactHint");
    auto *col = new QVBoxLayout(this);
    col->setAlignment(Qt::AlignCenter);
    col->setSpacing(kHintGap);
    auto *icon = new IconView(Icon::contacts, theme::argb(contacts_style::kDisabled), kHintIconSize, this);
    col->addWidget(icon, 0, Qt::AlignHCenter);
    m_label = plainLabel(text, kHintTextSize, theme::kGrey, this);
    m_label->setObjectName("contactHintText");
    m_label->setAlignment(Qt::AlignCenter);
    col->addWidget(m_label, 0, Qt::AlignHCenter);
}

QString Hint::text() const
{
    return m_label->text();
}

} // namespace contact_ui
