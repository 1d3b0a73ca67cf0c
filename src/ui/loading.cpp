/*
 * Paints two waiting animations, three pulsing dots and a turning arc, and supplies the modal
 * loader and the error texts for notices. Both animations store only a start time and work out
 * their phase from the clock at each paint; the timer merely asks for repaints, so a late tick
 * skips ahead instead of slowing the motion. openLoader shows a dialog that ignores reject, so its
 * caller ends it through closeLoader.
 */
#include "ui/loading.h"

#include "ui/base_dialog.h"
#include "ui/layer_dialog.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/lifetime.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int kLoaderWidth = 60;
constexpr int kLoaderHeight = 20;
constexpr qreal kLoaderDotSize = 8;
constexpr qreal kLoaderSpacing = 4;
constexpr quint32 kLoaderColor = theme::kAccent;
constexpr qreal kRestOpacity = 0.3;
constexpr qreal kPulseStep = 0.2;
constexpr qreal kPulseLength = 0.5;

// A transparent modal layer with the dots in the middle; nothing dismisses it.
class LoaderDialog : public LayerDialog {
public:
    explicit LoaderDialog(QWidget *parent) : LayerDialog(parent)
    {
        setObjectName("loadingDialog");
        // Without a context the dialog is a window of its own, and needs this for the dim to let
        // through what is behind it.
        if (isWindow())
            setAttribute(Qt::WA_TranslucentBackground);
        setModal(true);
        auto *l = new QVBoxLayout(this);
        auto *box = new QWidget(this);
        box->setFixedSize(kLoaderWidth, kLoaderHeight);
        auto *bl = new QVBoxLayout(box);
        bl->setContentsMargins(0, 0, 0, 0);
        bl->addWidget(new DotLoading(kLoaderDotSize, kLoaderSpacing, QColor::fromRgba(kLoaderColor), box), 0,
                      Qt::AlignCenter);
        l->addWidget(box, 0, Qt::AlignCenter);
    }
    // Escape and a window close both come through reject, so the empty body keeps the loader up.
    // done does not pass through here, which is how closeLoader still works.
    void reject() override {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), theme::argb(theme::kBlack54));
    }
};

} // namespace

DotLoading::DotLoading(qreal dotSize, qreal spacing, QColor color, QWidget *parent)
    : QWidget(parent), m_dotSize(dotSize), m_spacing(spacing), m_color(color),
      m_startMs(utils::Clock::instance().nowMs())
{
    setObjectName("dotLoading");
    // Needs m_dotSize and m_spacing already set: dots of 8 with spacing 4 give 3 * 8 + 2 * 4 = 32
    // by 8.
    setFixedSize(sizeHint());
}

// Ticks only while shown: a list's dots stay behind its rows for the whole session, and a
// timer made every 16 ms for nothing was the signed-in client's steady CPU. Shown but with
// nothing of it on screen (in a row a list keeps aside, out of its view), it stops at the
// next tick, and its next paint starts it again.
void DotLoading::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    startTicking();
}

void DotLoading::startTicking()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    m_timer.startPeriodic(kTickMs, [this, alive] {
        if (!alive)
            return;
        if (visibleRegion().isEmpty())
            m_timer.stop();
        else
            update();
    });
}

void DotLoading::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    m_timer.stop();
}

QSize DotLoading::sizeHint() const
{
    return QSize(qCeil(3 * m_dotSize + 2 * m_spacing), qCeil(m_dotSize));
}

qreal DotLoading::dotOpacity(int i, qreal t)
{
    const qreal s = kPulseStep * i;
    if (t < s || t >= s + kPulseLength)
        return kRestOpacity;
    const qreal u = (t - s) / kPulseLength;
    if (u < 0.5)
        return kRestOpacity + 2 * u * (1 - kRestOpacity);
    return 1 - 2 * (u - 0.5) * (1 - kRestOpacity);
}

qreal DotLoading::clockValue() const
{
    const qint64 elapsed = utils::Clock::instance().nowMs() - m_startMs;
    // The remainder of a negative number is negative in C++, so a clock set back is brought into
    // range by the second step: with a cycle of 1000, -100 becomes 900 and the result 0.9.
    return qreal(((elapsed % kCycleMs) + kCycleMs) % kCycleMs) / kCycleMs;
}

void DotLoading::paintEvent(QPaintEvent *)
{
    if (!m_timer.isActive())
        startTicking();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal t = clockValue();
    qreal x = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            x += m_spacing;
        QColor c = m_color;
        // Scales the colour's own alpha, so a translucent colour stays proportionally fainter.
        c.setAlphaF(float(c.alphaF() * dotOpacity(i, t)));
        p.setBrush(c);
        p.drawEllipse(QRectF(x, (height() - m_dotSize) / 2, m_dotSize, m_dotSize));
        x += m_dotSize;
    }
}

namespace utils {

// error must hold an exception, since rethrowing a null pointer is undefined. Handlers are tried
// in order, so the specific types stand before std::exception.
QString errorNoticeText(std::exception_ptr error)
{
    const QString prefix = QStringLiteral("Exception: ");
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        QString t = e.toString();
        // The first match goes wherever it stands: "Failed: Exception: x" becomes "Failed: x".
        const int at = t.indexOf(prefix);
        if (at >= 0)
            t.remove(at, prefix.size());
        return t;
    } catch (const ApiException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("操作失败");
}

namespace detail {

QDialog *openLoader(QWidget *context)
{
    auto *d = new LoaderDialog(context);
    // The dialog deletes itself once done, so a holder needs a QPointer to it, as closeLoader
    // takes.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
    return d;
}

void closeLoader(QPointer<QDialog> loader)
{
    // Null when the loader has already gone, for instance along with its context; then there is
    // nothing to close.
    if (loader)
        loader->done(QDialog::Accepted);
}

void showErrorNotice(QWidget *context, const QString &text)
{
    showFailureNotice(context, text, kNoticeDefaultMs);
}

} // namespace detail
} // namespace utils

Spinner::Spinner(int size, QColor color, QWidget *parent)
    : QWidget(parent), m_color(color), m_startMs(utils::Clock::instance().nowMs())
{
    setObjectName("spinner");
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    const utils::LifetimeGuard alive = utils::guard(this);
    m_timer.startPeriodic(kTickMs, [this, alive] {
        if (alive && isVisible())
            update();
    });
}

int Spinner::angle() const
{
    const qint64 elapsed = utils::Clock::instance().nowMs() - m_startMs;
    // Multiplied before dividing, to keep whole degrees: 250 ms into a turn of 1000 ms is 90.
    return int((elapsed % kTurnMs) * 360 / kTurnMs);
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An eighth of the width, but at least 1.5: size 24 gives a stroke of 3, size 8 gives 1.5.
    const qreal w = std::max<qreal>(1.5, width() / 8.0);
    p.setPen(QPen(m_color, w, Qt::SolidLine, Qt::RoundCap));
    // Half of the stroke lies outside the arc's path, so the inset keeps it and the round caps
    // within the widget.
    const QRectF r = QRectF(rect()).adjusted(w, w, -w, -w);
    // drawArc counts in sixteenths of a degree, counterclockwise, so the negated start turns the
    // arc clockwise. The span of 270 leaves a quarter open.
    p.drawArc(r, -angle() * 16, 270 * 16);
}

#include "moc_loading.cpp"
