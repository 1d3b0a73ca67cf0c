/*
 * Turns typing and caret moves in the composer into a member list that opens, refilters or closes.
 * onTextChanged() reads the controller's value and decides; update() hands the filter and the
 * mentioned accids to MentionPickerOverlay, whose callback leads to onMemberSelected(), which has
 * the controller insert the mention and then closes the list. m_start holds the index of the "@"
 * while m_shown is true and returns to -1 in hide().
 */
#include "presentation/chat/composer/mention/mention_picker_flow.h"

#include "presentation/chat/composer/mention/mention_picker.h"
#include "ui/notice.h"
#include "utils/lifetime.h"

#include <QSet>
#include <QWidget>

#include <algorithm>

namespace {
constexpr int kMentionNoticeMs = 2000;
} // namespace

MentionPickerFlow::MentionPickerFlow(MentionTextEditingController *controller, QWidget *field,
                                     std::shared_ptr<ComposerServices> services, QWidget *host)
    : QObject(host), m_controller(controller), m_field(field), m_host(host), m_services(std::move(services))
{
}

void MentionPickerFlow::setConversation(const QString &targetId, bool hasConversation, bool opens)
{
    m_targetId = targetId;
    m_hasConversation = hasConversation;
    m_opens = opens;
}

void MentionPickerFlow::notice(const QString &text)
{
    utils::showNotice(m_host, text, utils::NoticeKind::normal, kMentionNoticeMs);
}

void MentionPickerFlow::onTextChanged()
{
    const TextEditingValue &v = m_controller->value();
    if (!v.selectionValid() || !v.selectionCollapsed()) {
        hide();
        return;
    }
    const int caret = v.selectionBase;
    // With a list open, the filter is the text between the "@" and the caret: in "hi @li" with
    // m_start 3 and the caret at 6, mid(4, 2) gives "li". A caret at or before the "@" closes the
    // list, and the return keeps the same change from opening a new one.
    if (m_start >= 0 && m_shown) {
        if (m_start < caret) {
            m_filter = v.text.mid(m_start + 1, caret - m_start - 1);
            update();
        } else {
            hide();
        }
        return;
    }
    if (caret >= 1 && caret <= v.text.size() && v.text.at(caret - 1) == QLatin1Char('@') && m_opens) {
        if (m_controller->hasAllMention()) {
            notice(QStringLiteral("已经@所有人，无需再添加其他@"));
        } else if (m_controller->mentionCount() < MentionTextEditingController::kMaxMentions) {
            // Set before show(), which calls update() at once and passes the filter on.
            m_start = caret - 1;
            m_filter.clear();
            show();
        } else {
            notice(QStringLiteral("最多只能@50人"));
        }
    }
}

void MentionPickerFlow::show()
{
    if (m_shown)
        return;
    m_shown = true;
    update();
}

void MentionPickerFlow::update()
{
    if (!m_shown || !m_hasConversation)
        return;
    // The @所有人 mention has an empty accid, which names no member to leave out.
    QSet<QString> excluded;
    for (const MentionInfo &m : m_controller->mentions())
        if (!m.accid.isEmpty())
            excluded.insert(m.accid);
    MentionPickerOverlay::show(
        m_field, m_filter, m_controller->mentionCount() > 0, excluded,
        utils::guarded(utils::guard(this), [this](QString accid, QString name) { onMemberSelected(accid, name); }),
        m_targetId, m_services);
}

void MentionPickerFlow::hide()
{
    if (!m_shown)
        return;
    m_shown = false;
    m_start = -1;
    m_filter.clear();
    MentionPickerOverlay::hide();
}

void MentionPickerFlow::onMemberSelected(const QString &accid, const QString &displayName)
{
    MentionInfo info;
    info.accid = accid;
    info.displayName = displayName;
    // A provisional range: insertMention() works out both ends from the text.
    info.start = info.end = m_start;
    const QList<MentionInfo> current = m_controller->mentions();
    const bool already = std::any_of(current.cbegin(), current.cend(),
                                     [&](const MentionInfo &m) { return !accid.isEmpty() && m.accid == accid; });
    const bool inserted = m_controller->insertMention(info);
    if (!inserted) {
        // Tested in the order in which insertMention() refuses, so the notice gives the reason
        // that applied. An empty accid is refused only when @所有人 is already there.
        if (accid.isEmpty() || m_controller->hasAllMention())
            notice(QStringLiteral("已经@所有人，无需再添加其他@"));
        else if (already)
            notice(QStringLiteral("已经@过该用户"));
        else
            notice(QStringLiteral("最多只能@50人，如需通知所有人请使用@所有人"));
    }
    hide();
    m_field->setFocus();
}

#include "moc_mention_picker_flow.cpp"
