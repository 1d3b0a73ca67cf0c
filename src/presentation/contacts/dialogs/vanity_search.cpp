/*
 * Runs the search behind a dialog and provides the card for its result. start() launches run(),
 * which sets the state, calls the dialog's render, waits for the reply, and renders again with
 * either an error or a found user. The dialog's render is expected to call showError() and to read
 * found(). Searches may overlap; m_seq decides which reply counts.
 */
#include "presentation/contacts/dialogs/vanity_search.h"

#include "presentation/contacts/contact_widgets.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kErrorPx = 13;
constexpr int kCardPad = 12;
constexpr int kCardGap = 12;
constexpr int kTextGap = 4;
constexpr int kNamePx = 14;
constexpr int kVanityPx = 12;
} // namespace

VanitySearch::VanitySearch(QWidget *dialog, Request request, std::function<void()> render)
    : m_dialog(dialog), m_request(std::move(request)), m_render(std::move(render))
{
}

QLabel *VanitySearch::makeErrorLine(QWidget *parent)
{
    m_errorLine = contact_ui::plainLabel(QString(), kErrorPx, theme::kDanger, parent);
    m_errorLine->setObjectName("errorText");
    m_errorLine->setWordWrap(true);
    return m_errorLine;
}

bool VanitySearch::start(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    utils::fireAndForget("VanitySearch", [this, trimmed]() { return run(trimmed); });
    return true;
}

QCoro::Task<> VanitySearch::run(QString text)
{
    // Each search takes the next number. If search 2 starts while 1 waits, the reply to 1 finds
    // m_seq at 2 and is dropped, and m_searching stays true until 2 answers.
    const int seq = ++m_seq;
    m_searching = true;
    m_error.reset();
    m_found.reset();
    m_render();
    // The guard watches the dialog because the dialog owns this object; it must be tested before
    // m_seq is read.
    const utils::LifetimeGuard alive = utils::guard(m_dialog);
    auto result = co_await m_request(text);
    // A later search has taken over; its reply decides the card.
    if (!alive || seq != m_seq)
        co_return;
    m_searching = false;
    if (result.isFailure())
        m_error = result.failure().message.isEmpty() ? QStringLiteral("请求失败，请稍后重试") : result.failure().message;
    else if (!result.data())
        m_error = QStringLiteral("未找到该用户");
    else
        m_found = *result.data();
    if (m_found && onFound)
        onFound(*m_found);
    m_render();
}

void VanitySearch::showError()
{
    // The pointer is null until makeErrorLine() has run and again once the label is deleted.
    if (!m_errorLine)
        return;
    m_errorLine->setVisible(m_error.has_value());
    m_errorLine->setText(m_error.value_or(QString()));
}

VanityResultCard::VanityResultCard(QWidget *avatar, int nameWeight, quint32 fill, int radius, QWidget *parent)
    : QWidget(parent)
{
    setObjectName("resultCard");
    // Without this attribute a QWidget subclass may not paint its style sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#resultCard { background: %1; border-radius: %2px; }").arg(theme::cssColor(fill)).arg(radius));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(kCardPad, kCardPad, kCardPad, kCardPad);
    m_row->setSpacing(kCardGap);
    m_row->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(kTextGap);
    m_name = contact_ui::plainLabel(QString(), kNamePx, theme::kTextPrimary, this, nameWeight);
    m_name->setObjectName("resultName");
    // Overrides the label's own minimum, so a long name cannot force the card wider.
    m_name->setMinimumWidth(1);
    texts->addWidget(m_name);
    m_vanity = contact_ui::plainLabel(QString(), kVanityPx, theme::kGrey, this);
    m_vanity->setObjectName("resultVanity");
    texts->addWidget(m_vanity);
    // The texts take the spare width, which pushes the trailing widgets to the right edge.
    m_row->addLayout(texts, 1);
}

void VanityResultCard::addTrailing(QWidget *w)
{
    m_row->addWidget(w);
}

void VanityResultCard::showUser(const QJsonObject &user)
{
    m_name->setText(utils::shownName(user.value(QStringLiteral("nickname")).toString()));
    m_vanity->setText(QStringLiteral("璞梭号: ") + contact_ui::jsonText(user.value(QStringLiteral("vanity_number"))));
}
