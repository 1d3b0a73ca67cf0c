#include "ui/text_length_limit.h"

#include "ui/notice.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>

TextLengthLimit::TextLengthLimit(QObject *field, int maxLength, QString text)
    : QObject(field), m_maxLength(maxLength), m_accepted(std::move(text))
{
}

TextLengthLimit::TextLengthLimit(QLineEdit *field, int maxLength) : TextLengthLimit(field, maxLength, field->text())
{
    m_line = field;
    connect(field, &QLineEdit::textChanged, this, &TextLengthLimit::check);
}

TextLengthLimit::TextLengthLimit(QPlainTextEdit *field, int maxLength)
    : TextLengthLimit(field, maxLength, field->toPlainText())
{
    m_multi = field;
    connect(field, &QPlainTextEdit::textChanged, this, &TextLengthLimit::check);
}

QString TextLengthLimit::noticeText(int maxLength)
{
    return QStringLiteral("最多 %1 个字，超出的部分未输入").arg(maxLength);
}

int TextLengthLimit::characterCount(const QString &text)
{
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

QString TextLengthLimit::capped(const QString &text, int maxLength)
{
    qsizetype i = 0;
    for (int n = 0; i < text.size() && n < maxLength; ++i, ++n) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return text.left(i);
}

TextLengthLimit::Kept TextLengthLimit::keepWhatFits(const QString &before, const QString &after, int maxLength)
{
    if (maxLength <= 0 || characterCount(after) <= maxLength)
        return {after, int(after.size())};
    // The edit replaced the middle of `before` with the middle of `after`.
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before.at(prefix) == after.at(prefix))
        ++prefix;
    if (prefix > 0 && after.at(prefix - 1).isHighSurrogate())
        --prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    if (suffix > 0 && after.at(after.size() - suffix).isLowSurrogate())
        --suffix;
    const QString head = after.left(prefix);
    const QString tail = after.right(suffix);
    const QString inserted = after.mid(prefix, after.size() - prefix - suffix);
    const int room = maxLength - characterCount(head) - characterCount(tail);
    if (room <= 0)
        return {before, int(prefix)};
    const QString fits = capped(inserted, room);
    return {head + fits + tail, int(head.size() + fits.size())};
}

QString TextLengthLimit::text() const
{
    if (m_line)
        return m_line->text();
    return m_multi ? m_multi->toPlainText() : QString();
}

namespace {

// The part of `from` that differs from `to`: [start, fromEnd) is to become [start, toEnd) of
// `to`. Never between the two halves of a surrogate pair.
struct Difference {
    qsizetype start = 0;
    qsizetype fromEnd = 0;
    qsizetype toEnd = 0;
};

Difference differenceOf(const QString &from, const QString &to)
{
    qsizetype prefix = 0;
    while (prefix < from.size() && prefix < to.size() && from.at(prefix) == to.at(prefix))
        ++prefix;
    if (prefix > 0 && from.at(prefix - 1).isHighSurrogate())
        --prefix;
    qsizetype suffix = 0;
    while (suffix < from.size() - prefix && suffix < to.size() - prefix
           && from.at(from.size() - 1 - suffix) == to.at(to.size() - 1 - suffix))
        ++suffix;
    if (suffix > 0 && from.at(from.size() - suffix).isLowSurrogate())
        --suffix;
    return {prefix, from.size() - suffix, to.size() - suffix};
}

} // namespace

void TextLengthLimit::check()
{
    const QString now = text();
    if (m_maxLength <= 0 || characterCount(now) <= m_maxLength) {
        m_accepted = now;
        return;
    }
    const Kept kept = keepWhatFits(m_accepted, now, m_maxLength);
    QWidget *field = m_line ? static_cast<QWidget *>(m_line.data()) : m_multi.data();
    // The cut is made as an edit of the field, not by setting its text, which would drop its
    // undo history (and in the multi-line field the caret and the scrolled position).
    if (m_line) {
        const QSignalBlocker block(m_line);
        if (!m_line->isUndoAvailable()) {
            m_line->setText(kept.text); // set from outside: there is no history to keep
        } else {
            // The over-long edit is undone, and what fits of it done again as one edit.
            m_line->undo();
            const QString base = m_line->text();
            const Difference d = differenceOf(base, kept.text);
            m_line->setSelection(int(d.start), int(d.fromEnd - d.start));
            m_line->insert(kept.text.mid(d.start, d.toEnd - d.start));
        }
        m_line->setCursorPosition(kept.cursor);
    } else if (m_multi) {
        const QSignalBlocker block(m_multi);
        QTextDocument *doc = m_multi->document();
        // Joined to the edit that went too far, so that one undo takes both back; a text set
        // from outside leaves no edit to join, and its cut is no step of its own either.
        const bool joined = doc->isUndoAvailable();
        if (!joined)
            doc->setUndoRedoEnabled(false);
        const Difference d = differenceOf(now, kept.text);
        QTextCursor c(doc);
        if (joined)
            c.joinPreviousEditBlock();
        c.setPosition(int(d.start));
        c.setPosition(int(d.fromEnd), QTextCursor::KeepAnchor);
        c.insertText(kept.text.mid(d.start, d.toEnd - d.start));
        if (joined)
            c.endEditBlock();
        else
            doc->setUndoRedoEnabled(true);
        QTextCursor caret = m_multi->textCursor();
        caret.setPosition(kept.cursor);
        m_multi->setTextCursor(caret);
    }
    m_accepted = kept.text;
    emit limited();
    utils::showNotice(field, noticeText(m_maxLength));
}

#include "moc_text_length_limit.cpp"
