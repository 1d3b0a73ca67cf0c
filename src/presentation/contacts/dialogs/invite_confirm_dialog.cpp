/*
 * Lays out the common part of the invitation dialogs and runs their one request. A derived dialog
 * adds its buttons to column() and passes the request to submit(). submit() stores the progress
 * and the reply in m_submitting, m_resultText and m_resultIsError, and calls the derived
 * rebuild(), which reads them back and sets the outcome line through showOutcome().
 */
#include "presentation/contacts/dialogs/invite_confirm_dialog.h"

#include "presentation/contacts/contacts_style.h"
#include "presentation/contacts/dialogs/invite_badge.h"
#include "ui/busy_button.h"
#include "ui/theme.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kNameSize = 16;
constexpr int kLineSize = 12;
constexpr int kOutcomeSize = 14;
constexpr int kJoinSize = 15;
constexpr int kGap = 12;
constexpr int kSmallGap = 6;
constexpr int kButtonRadius = 12;

QLabel *centred(const QString &text, int size, int weight, quint32 color, QWidget *parent, const QString &name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(name);
    // Names come from other users; as plain text, any markup in them is shown literally.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setFont(theme::font(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    return l;
}
} // namespace

// rebuild() is not called here: it is pure virtual and the derived widgets do not exist yet, so
// each derived constructor calls it at its own end.
InviteConfirmDialog::InviteConfirmDialog(const Texts &texts, ProfileGlyph glyph, QWidget *parent)
    : BaseDialog(BaseDialog::Options{texts.title, kWidth, true, QMargins(24, 24, 24, 24)}, parent), m_prefix(texts.prefix)
{
    auto *body = new QWidget;
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    m_badge = new InviteBadge(glyph, body);
    m_column->addWidget(m_badge, 0, Qt::AlignHCenter);
    m_column->addSpacing(kGap);
    m_column->addWidget(centred(utils::shownName(texts.name), kNameSize, QFont::Bold, theme::kTextPrimary, body, m_prefix + QLatin1String("Name")));
    m_column->addSpacing(kSmallGap);
    m_column->addWidget(centred(texts.line, kLineSize, QFont::Normal, contacts_style::kFaintText, body, m_prefix + QLatin1String("Line")));
    m_column->addSpacing(kGap * 2);
    m_outcome = centred(QString(), kOutcomeSize, QFont::Normal, contacts_style::kSuccess, body, m_prefix + QLatin1String("Outcome"));
    m_column->addWidget(m_outcome);
    setBody(body);
}

BusyButton *InviteConfirmDialog::makeJoinButton(const QString &label, QWidget *parent, std::function<void()> join)
{
    auto *button = new BusyButton(label, theme::argb(theme::kWhite), parent);
    button->setObjectName(m_prefix + QLatin1String("Join"));
    button->setFixedHeight(kButtonHeight);
    button->setFont(theme::font(kJoinSize, QFont::Medium));
    // Each arg() fills the lowest marker left, so the values follow the numbers and not their
    // places in the text: accent, radius, white.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %3; background: %1; border: none; border-radius: %2px; }")
                              .arg(theme::cssColor(contacts_style::kAccent))
                              .arg(kButtonRadius).arg(theme::cssColor(theme::kWhite)));
    connect(button, &QPushButton::clicked, this, [this, join = std::move(join)] {
        if (!m_submitting)
            join();
    });
    return button;
}

void InviteConfirmDialog::showOutcome(const QString &text, quint32 color)
{
    m_outcome->setText(text);
    m_outcome->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    m_outcome->setVisible(!text.isEmpty());
}

// Before the first reply this is the success colour, as m_resultIsError starts false.
quint32 InviteConfirmDialog::resultColor() const
{
    return m_resultIsError ? contacts_style::kFailure : contacts_style::kSuccess;
}

// The request and the text are taken by value, so they live in the coroutine's frame across the
// wait.
QCoro::Task<> InviteConfirmDialog::submit(std::function<QCoro::Task<Result<Unit>>()> request, QString successText)
{
    if (m_submitting)
        co_return;
    // Taken before the wait: the user may close the dialog meanwhile, and a reply that finds it
    // gone must not reach the members or rebuild().
    const utils::LifetimeGuard alive = utils::guard(this);
    m_submitting = true;
    rebuild();
    const Result<Unit> r = co_await request();
    if (!alive)
        co_return;
    m_submitting = false;
    if (r.isSuccess()) {
        m_resultText = successText;
        m_resultIsError = false;
    } else {
        // The result must not be an empty text, which showOutcome() would hide, leaving a failure
        // unseen.
        m_resultText = r.message().isEmpty() ? QStringLiteral("操作失败") : r.message();
        m_resultIsError = true;
    }
    rebuild();
}

#include "moc_invite_confirm_dialog.cpp"
