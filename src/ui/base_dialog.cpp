/*
 * Builds a modal dialog as a dimmed surface with a centred white card, and a yes/no question on
 * top of it. The constructor lays out the card with its optional header and divider, and setBody
 * then appends the content below them. A click beside the card goes through reject, which
 * setDismissible can switch off, while the close glyph and the question's buttons call done
 * directly. showConfirm is a coroutine: it opens the dialog, suspends until finished is emitted
 * and resumes from the event loop with the result code.
 */
#include "ui/base_dialog.h"

#include "ui/focus_mark.h"
#include "ui/keyboard_focus.h"
#include "ui/theme.h"

#include <QApplication>

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>


namespace {

constexpr int kOuterH = 40;
constexpr int kOuterV = 24;
constexpr int kCardRadius = 16;
constexpr int kShadowBlur = 20;
constexpr int kShadowOffsetY = 10;
constexpr int kShadowAlpha = 26; // 10 % black
constexpr int kHeaderLeft = 24;
constexpr int kHeaderTop = 20;
constexpr int kHeaderRight = 20;
constexpr int kTitleSize = 18;
constexpr quint32 kTitleColor = theme::kTextPrimary;
constexpr int kCloseSize = 20;
constexpr quint32 kCloseColor = theme::kGreyDark;
constexpr int kTitleGap = 16;
constexpr quint32 kDividerColor = theme::kDivider;
constexpr quint32 kBarrier = theme::kBlack54;

constexpr int kConfirmWidth = 360;
constexpr int kConfirmMessageSize = 14;
constexpr quint32 kConfirmMessageColor = theme::kTextSecondary;
constexpr int kConfirmGap = 24;
constexpr int kConfirmButtonGap = 12;
constexpr int kConfirmButtonRadius = 12;
constexpr int kConfirmButtonPadV = 12;

class CloseGlyph : public QWidget {
public:
    explicit CloseGlyph(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(kCloseSize, kCloseSize);
        setCursor(Qt::PointingHandCursor);
        setObjectName("dialogClose");
    }
    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::argb(kCloseColor), 2, Qt::SolidLine, Qt::RoundCap));
        const qreal m = 5;
        p.drawLine(QPointF(m, m), QPointF(width() - m, height() - m));
        p.drawLine(QPointF(width() - m, m), QPointF(m, height() - m));
    }
    void mouseReleaseEvent(QMouseEvent *ev) override
    {
        // Acts on release and only while the pointer is still over the glyph, so a press can be
        // cancelled by dragging away. An unset onTap is tolerated.
        if (ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()) && onTap)
            onTap();
    }
};

// Resumes when the dialog finishes, with its result.
struct DialogFinished {
    QPointer<QDialog> dialog;
    // Starts as Rejected, so a dialog that is already gone or hidden when awaited counts as a
    // refusal.
    std::shared_ptr<int> result = std::make_shared<int>(QDialog::Rejected);
    bool await_ready() const { return !dialog || dialog->isHidden(); } // a layer of a hidden window is still open
    void await_suspend(std::coroutine_handle<> h) const
    {
        // The handler holds its own reference to the result, which lives apart from the dialog
        // because the dialog may be deleted once it closes. The resume is queued on qApp rather
        // than on the dialog for the same reason: deleting the dialog must not drop the pending
        // call.
        auto r = result;
        QObject::connect(
            dialog, &QDialog::finished, dialog,
            [r, h](int code) {
                *r = code;
                // Resume after the dialog has finished closing, not inside its done().
                QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection);
            },
            Qt::SingleShotConnection);
    }
    int await_resume() const { return *result; }
};

} // namespace

BaseDialog::BaseDialog(Options options, QWidget *parent) : LayerDialog(parent), m_options(std::move(options))
{
    // As a window of its own the dialog needs an alpha channel, or the half-transparent dim would
    // be drawn on an opaque background. As a child widget it is blended over its parent anyway.
    if (isWindow())
        setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);

    auto *outer = new QGridLayout(this);
    outer->setContentsMargins(kOuterH, kOuterV, kOuterH, kOuterV);

    m_card = new QFrame(this);
    m_card->setObjectName("dialogCard");
    // The id selector keeps background and radius on the card itself; a bare declaration would
    // also apply to its child widgets.
    m_card->setStyleSheet(QStringLiteral("#dialogCard { background: %2; border-radius: %1px; }").arg(kCardRadius).arg(theme::cssColor(theme::kWhite)));
    m_card->setFixedWidth(cardWidth());
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(kShadowBlur);
    shadow->setOffset(0, kShadowOffsetY);
    shadow->setColor(theme::argb(theme::withAlpha(theme::kBlack, kShadowAlpha)));
    m_card->setGraphicsEffect(shadow);
    outer->addWidget(m_card, 0, 0, Qt::AlignCenter);

    m_cardLayout = new QVBoxLayout(m_card);
    m_cardLayout->setContentsMargins(0, 0, 0, 0);
    m_cardLayout->setSpacing(0);

    if (m_options.title || m_options.showClose) {
        auto *header = new QHBoxLayout;
        header->setContentsMargins(kHeaderLeft, kHeaderTop, kHeaderRight, 0);
        header->setSpacing(8);
        if (m_options.title) {
            auto *title = new QLabel(m_card);
            title->setObjectName("dialogTitle");
            title->setTextFormat(Qt::PlainText);
            title->setFont(theme::font(kTitleSize, QFont::Bold));
            title->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(kTitleColor)));
            // The space left for the title, where 8 is the header's spacing: a 400 px card with a
            // close glyph leaves 400 - 24 - 20 - 28 = 328 px, without one 356 px. Longer titles
            // are elided, and the tooltip keeps the full text.
            const int room = cardWidth() - kHeaderLeft - kHeaderRight - (m_options.showClose ? kCloseSize + 8 : 0);
            title->setText(title->fontMetrics().elidedText(*m_options.title, Qt::ElideRight, room));
            title->setToolTip(*m_options.title);
            header->addWidget(title, 1);
        } else {
            // Without a title the stretch takes up the free width and keeps the glyph at the right
            // edge.
            header->addStretch(1);
        }
        if (m_options.showClose) {
            auto *close = new CloseGlyph(m_card);
            close->onTap = [this] { done(QDialog::Rejected); };
            m_closeButton = close;
            header->addWidget(close, 0, Qt::AlignRight | Qt::AlignVCenter);
        }
        m_cardLayout->addLayout(header);
    }
    // The divider belongs to the title: a header with only a close glyph has none, and m_divider
    // then stays null, which is what hasDivider reports.
    if (m_options.title) {
        m_cardLayout->addSpacing(kTitleGap);
        auto *divider = new QFrame(m_card);
        divider->setObjectName("dialogDivider");
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(theme::cssColor(kDividerColor)));
        m_divider = divider;
        m_cardLayout->addWidget(divider);
    }
}

int BaseDialog::cardWidth() const
{
    return clampWidth(m_options.width);
}

void BaseDialog::setBody(QWidget *child)
{
    if (m_body) {
        m_cardLayout->removeWidget(m_body);
        m_body->deleteLater();
    }
    // The wrapper carries the content insets, so they apply to the body alone and the divider
    // above still spans the full card width.
    auto *wrap = new QWidget(m_card);
    auto *l = new QVBoxLayout(wrap);
    l->setContentsMargins(m_options.contentInsets);
    l->setSpacing(0);
    child->setParent(wrap);
    l->addWidget(child);
    m_cardLayout->addWidget(wrap);
    m_body = child;
}

void BaseDialog::reject()
{
    // done does not pass through here, so the close glyph and the confirm buttons still close a
    // dialog that is not dismissible.
    if (m_dismissible)
        QDialog::reject();
}

void BaseDialog::showEvent(QShowEvent *ev)
{
    // Only a separate window is sized to its content here, outer margins included: a 360 px card
    // asks for 360 + 2 * 40 = 440 px.
    if (isWindow())
        adjustSize();
    QDialog::showEvent(ev);
}

// Painted over the live window below, every time it repaints.
void BaseDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Only the dim is painted here; the card is a child widget and draws itself on top.
    p.fillRect(rect(), theme::argb(kBarrier));
}

void BaseDialog::mousePressEvent(QMouseEvent *ev)
{
    // Card geometry and event position are both in dialog coordinates. The shadow lies outside
    // that geometry, so a click on it counts as beside the card. If reject does nothing, the click
    // is still consumed here.
    if (!m_card->geometry().contains(ev->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(ev);
}

// The texts and the colour are taken by value because a coroutine outlives the caller's full
// expression; references could dangle after the suspension.
QCoro::Task<bool> BaseDialog::showConfirm(QWidget *context, QString message, std::optional<QString> title,
                                          QColor confirmColor, QString confirmText)
{
    auto *dlg = new BaseDialog(Options{title, kConfirmWidth, false, QMargins(24, 24, 24, 24)}, context);
    // The dialog disposes of itself after closing, so nothing after the co_await may touch dlg.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setObjectName("confirmDialog");

    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto *msg = new QLabel(body);
    msg->setObjectName("confirmMessage");
    msg->setTextFormat(Qt::PlainText);
    msg->setWordWrap(true);
    msg->setText(message);
    msg->setFont(theme::font(kConfirmMessageSize));
    msg->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(kConfirmMessageColor)));
    col->addWidget(msg);
    col->addSpacing(kConfirmGap);

    auto *row = new QHBoxLayout;
    // The body is 360 - 2 * 24 = 312 px wide; with equal stretch and short labels each button gets
    // (312 - 12) / 2 = 150 px.
    row->setSpacing(kConfirmButtonGap);
    auto *cancel = new QPushButton(QStringLiteral("取消"), body);
    cancel->setObjectName("confirmCancel");
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setFont(theme::font(14));
    // Placeholders are filled by number, not by position: the two colours take %1 and %2, then the
    // radius %3, the padding %4 and the white background %5.
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %5; border: 1px solid %2; "
                                         "border-radius: %3px; padding: %4px 0; }")
                              .arg(theme::cssColor(kConfirmMessageColor), theme::cssColor(theme::kBorderLight))
                              .arg(kConfirmButtonRadius)
                              .arg(kConfirmButtonPadV).arg(theme::cssColor(theme::kWhite)));
    auto *ok = new QPushButton(confirmText, body);
    ok->setObjectName("confirmOk");
    ok->setCursor(Qt::PointingHandCursor);
    ok->setFont(theme::font(14));
    ok->setStyleSheet(QStringLiteral("QPushButton { color: %4; background: %1; border: none; "
                                     "border-radius: %2px; padding: %3px 0; }")
                          .arg(confirmColor.name(QColor::HexArgb))
                          .arg(kConfirmButtonRadius)
                          .arg(kConfirmButtonPadV).arg(theme::cssColor(theme::kWhite)));
    KeyboardFocus::ringButton(cancel, kConfirmButtonRadius);
    // On the filled button the ring sits inside the edge; its radius shrinks by the same inset so
    // that its corners run parallel to the button's.
    KeyboardFocus::ringButton(ok, kConfirmButtonRadius - focus_mark::kOnFillInset, theme::argb(focus_mark::kOnFillColor),
                              focus_mark::kOnFillInset);
    row->addWidget(cancel, 1);
    row->addWidget(ok, 1);
    col->addLayout(row);
    dlg->setBody(body);

    QObject::connect(cancel, &QPushButton::clicked, dlg, [dlg] { dlg->done(QDialog::Rejected); });
    QObject::connect(ok, &QPushButton::clicked, dlg, [dlg] { dlg->done(QDialog::Accepted); });

    // Must come before the await: a dialog not yet shown is hidden, which DialogFinished takes as
    // already finished and answers with Rejected at once.
    dlg->open();
    // A named awaiter: temporaries with members in co_await are fragile with this compiler.
    DialogFinished finished{dlg};
    const int result = co_await finished;
    co_return result == QDialog::Accepted;
}

#include "moc_base_dialog.cpp"
