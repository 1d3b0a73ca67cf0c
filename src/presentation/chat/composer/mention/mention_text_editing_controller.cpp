/*
 * Keeps a list of mention ranges in step with a text that is edited from outside. setValue()
 * infers each edit from the change in length and the new caret, then shifts, drops or deletes
 * mentions, and validateMentions() compares what is left with the text. insertMention() writes
 * text and range together and suspends that inference until the event loop runs again. Changes of
 * the value end in assign(), which emits valueChanged(), while buildTextSpan() turns the ranges
 * into pieces for drawing.
 */
#include "presentation/chat/composer/mention/mention_text_editing_controller.h"

#include <QDebug>
#include <QTimer>

#include <algorithm>

namespace {
void log(const QString &line) { qDebug().noquote() << QStringLiteral("[MentionController] ") + line; }

} // namespace

MentionTextEditingController::MentionTextEditingController(QObject *parent) : QObject(parent)
{
    m_value = TextEditingValue::collapsed(QString(), 0);
}

bool MentionTextEditingController::hasAllMention() const
{
    return std::any_of(m_mentions.begin(), m_mentions.end(), [](const MentionInfo &m) { return m.accid.isEmpty(); });
}

void MentionTextEditingController::assign(const TextEditingValue &v)
{
    // Equality covers text, selection and composing range. An unchanged value emits nothing, so
    // mirroring it back does not start another round.
    if (v == m_value)
        return;
    m_value = v;
    emit valueChanged();
}

void MentionTextEditingController::setValue(const TextEditingValue &next)
{
    // Set by insertMention(), which has already placed the ranges for the new text. A value
    // arriving meanwhile is stored as it is, with no mention moved or checked.
    if (m_skipValidation) {
        log(QStringLiteral("Skipping validation (_skipValidation=true)"));
        assign(next);
        return;
    }
    const QString old = m_value.text;
    const int n = int(next.text.size() - old.size());
    const int caret = next.selectionBase;
    const int before = int(m_mentions.size());
    // Without a caret the edit has no place (the whole text replaced): the mentions go.
    if ((caret < 0 || caret > next.text.size()) && next.text != old) {
        m_mentions.clear();
        assign(next);
        if (before > 0)
            emit mentionsChanged();
        return;
    }

    if (n < 0 && !m_mentions.isEmpty()) {
        // The caret stands where the removed run began, so in the old text that run is [caret,
        // caret - n). Backspace at the end of a mention at 2-7 gives n = -1 and caret 6, hence the
        // run 6-7, which overlaps. The strict comparisons leave alone a mention that merely
        // borders the run.
        const int removedEnd = caret - n;
        int from = INT_MAX;
        int to = -1;
        for (const MentionInfo &m : std::as_const(m_mentions)) {
            if (m.start < removedEnd && m.end > caret) {
                from = qMin(from, m.start);
                to = qMax(to, m.end);
            }
        }
        if (to >= 0) {
            // The edit is not applied: the touched mentions go as a whole, nothing else.
            QList<MentionInfo> kept;
            for (MentionInfo m : std::as_const(m_mentions)) {
                if (m.start < removedEnd && m.end > caret)
                    continue;
                // Mentions behind the removed block move left by its length: with 2-7 removed, one
                // at 8-11 lands on 3-6. Those in front keep their range.
                if (m.start >= to) {
                    m.start -= to - from;
                    m.end -= to - from;
                }
                kept << m;
            }
            m_mentions = kept;
            const QString result = old.left(from) + old.mid(to);
            assign(TextEditingValue::collapsed(result, from));
            emit mentionsChanged();
            return;
        }
        // No mention overlaps the removed run here, so this only moves the ones behind it.
        updateMentionPositions(next.text, caret, n);
    } else if (n > 0 && !m_mentions.isEmpty()) {
        // After an insertion the caret stands behind the new text, so caret - n is where it went
        // in.
        updateMentionPositions(next.text, caret - n, n);
    }
    // Stored first because validateMentions() reads the text from m_value. When the length is
    // unchanged no range has moved, and the check drops a mention whose characters were replaced.
    assign(next);
    if (!m_mentions.isEmpty())
        validateMentions();
    // A mere shift leaves the count as it was and is announced by valueChanged() alone.
    if (m_mentions.size() != before)
        emit mentionsChanged();
}

void MentionTextEditingController::updateMentionPositions(const QString &text, int at, int n)
{
    QList<MentionInfo> kept;
    for (MentionInfo m : std::as_const(m_mentions)) {
        // Text put inside a mention stretches its range, which validateMentions() then finds no
        // longer matching. Text put exactly at its start moves the whole mention (one character at
        // 2 turns 2-7 into 3-8), and at its end changes nothing.
        if (m.start < at && at < m.end) {
            m.end += n;
            if (m.start >= m.end)
                continue;
        } else if (m.start >= at) {
            m.start += n;
            m.end += n;
            if (m.start < 0 || m.end > text.size())
                continue;
        }
        kept << m;
    }
    m_mentions = kept;
}

void MentionTextEditingController::validateMentions()
{
    // Runs on every key: only what it removes is logged.
    const QString &t = m_value.text;
    QList<MentionInfo> kept;
    for (const MentionInfo &m : std::as_const(m_mentions)) {
        if (m.start < 0 || m.start >= t.size() || m.end > t.size() || m.end < m.start) {
            log(QStringLiteral("Removing mention out of range: ") + QString::number(m.start) + QLatin1Char('-') +
                QString::number(m.end) + QStringLiteral(", text length=") + QString::number(t.size()));
            continue;
        }
        const QString expected = m.mentionText();
        if (QStringView(t).mid(m.start, m.end - m.start) != expected) {
            const QString found = t.mid(m.start, m.end - m.start);
            log(QStringLiteral("Removing mention, text mismatch: expected \"") + expected +
                QStringLiteral("\", found \"") + found + QLatin1Char('"'));
            continue;
        }
        kept << m;
    }
    m_mentions = kept;
}

bool MentionTextEditingController::insertMention(MentionInfo info)
{
    log(QStringLiteral("insertMention: accid=") + info.accid + QStringLiteral(", name=") + info.displayName);
    if (hasAllMention()) {
        log(QStringLiteral("Failed: already has @all"));
        return false;
    }
    if (!info.accid.isEmpty()) {
        const bool duplicate = std::any_of(m_mentions.begin(), m_mentions.end(),
                                           [&](const MentionInfo &m) { return m.accid == info.accid; });
        if (duplicate) {
            log(QStringLiteral("Failed: already mentioned this user"));
            return false;
        }
        if (m_mentions.size() >= kMaxMentions) {
            log(QStringLiteral("Failed: reached limit"));
            return false;
        }
    } else {
        // @所有人 replaces the individual mentions, whose text stays as plain text, and is not
        // subject to kMaxMentions.
        m_mentions.clear();
    }

    const QString &text = m_value.text;
    int caret = m_value.selectionBase;
    if (caret < 0 || caret > text.size())
        caret = int(text.size());
    // The search starts at caret - 1 and runs backwards. Caret 0 is handled apart because
    // lastIndexOf() takes -1 as the last character. Without an "@" the mention goes in at the
    // caret and replaces nothing.
    int at = caret > 0 ? int(text.lastIndexOf(QLatin1Char('@'), caret - 1)) : -1;
    if (at < 0)
        at = caret;
    const QString mentionText = info.mentionText();
    const QString newText = text.left(at) + mentionText + text.mid(caret);
    info.start = at;
    info.end = at + int(mentionText.size());
    log(QStringLiteral("@ at ") + QString::number(at) + QStringLiteral(", caret ") + QString::number(caret) +
        QStringLiteral(", mention text \"") + mentionText + QStringLiteral("\" (") + QString::number(mentionText.size()) +
        QStringLiteral("), new text \"") + newText + QStringLiteral("\" (") + QString::number(newText.size()) +
        QStringLiteral("), range ") + QString::number(info.start) + QLatin1Char('-') + QString::number(info.end));

    // How far the text behind the caret moves: if the run 3-6 becomes a mention of 5 characters,
    // the range is 3-8, the shift is 2, and a mention at 9-14 moves to 11-16.
    const int shift = info.end - caret;
    QList<MentionInfo> kept;
    for (MentionInfo m : std::as_const(m_mentions)) {
        // A mention inside the replaced run would no longer read as inserted.
        if (m.start < caret && m.end > at)
            continue;
        if (m.start >= caret) {
            m.start += shift;
            m.end += shift;
        }
        kept << m;
    }
    kept << info;
    // Stored before assign() so that listeners of valueChanged() find the ranges that belong to
    // the new text. The new mention is appended, so the list need not be in text order.
    m_mentions = kept;
    log(QStringLiteral("Success: range=") + QString::number(info.start) + QLatin1Char('-') + QString::number(info.end) +
        QStringLiteral(", total=") + QString::number(m_mentions.size()));

    log(QStringLiteral("Setting _skipValidation=true before value update"));
    m_skipValidation = true;
    assign(TextEditingValue::collapsed(newText, info.end));
    log(QStringLiteral("After value update: mentions.length=") + QString::number(m_mentions.size()));
    // The zero timer fires once control is back in the event loop, so values set synchronously by
    // listeners still pass unchecked. With this as context, it does not fire after the controller
    // is destroyed.
    QTimer::singleShot(0, this, [this] {
        m_skipValidation = false;
        log(QStringLiteral("Restored _skipValidation=false"));
    });
    emit mentionsChanged();
    return true;
}

void MentionTextEditingController::clearMentions()
{
    if (m_mentions.isEmpty())
        return;
    m_mentions.clear();
    emit mentionsChanged();
}

void MentionTextEditingController::clear()
{
    // The mentions go first, so no range outlives the text it points into.
    clearMentions();
    assign(TextEditingValue::collapsed(QString(), 0));
}

QList<MentionTextEditingController::Span> MentionTextEditingController::buildTextSpan() const
{
    QList<Span> out;
    const int len = int(m_value.text.size());
    // A sorted copy, since the walk with pos needs text order. For 12 characters and a mention at
    // 3-8 it yields 0+3 plain, 3+5 mention and 8+4 plain. A skipped mention does not advance pos,
    // so its characters fall into a later piece.
    QList<MentionInfo> sorted = m_mentions;
    std::sort(sorted.begin(), sorted.end(), [](const MentionInfo &a, const MentionInfo &b) { return a.start < b.start; });
    int pos = 0;
    for (const MentionInfo &m : std::as_const(sorted)) {
        // Out of range or overlapping pieces are drawn as plain text.
        if (m.start < pos || m.end > len || m.start >= m.end)
            continue;
        if (m.start > pos)
            out << Span{pos, m.start - pos, false};
        out << Span{m.start, m.end - m.start, true};
        pos = m.end;
    }
    if (pos < len)
        out << Span{pos, len - pos, false};
    return out;
}

#include "moc_mention_text_editing_controller.cpp"
