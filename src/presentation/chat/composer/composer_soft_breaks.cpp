#include "presentation/chat/composer/composer_soft_breaks.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace {
constexpr int kSoftProperty = QTextFormat::UserProperty + 0x5B;

QTextCharFormat softFormat()
{
    QTextCharFormat f;
    f.setProperty(kSoftProperty, true);
    return f;
}

// Separator positions where the block's current lines already wrap after a space.
QList<int> cutsFor(QTextDocument *doc, const QTextBlock &block)
{
    QList<int> out;
    if (block.length() <= ComposerSoftBreaks::kSplitAbove)
        return out;
    doc->documentLayout()->blockBoundingRect(block); // lays the block out when it is not
    const QTextLayout *layout = block.layout();
    const QString text = block.text();
    // An input method's preedit shifts the lines against the text: wait until it is committed.
    if (!layout || !layout->preeditAreaText().isEmpty() || layout->lineCount() < 2)
        return out;
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    if (last.textStart() + last.textLength() != text.size())
        return out;
    int pieceStart = 0;
    for (int i = 1; i < layout->lineCount(); ++i) {
        const int start = layout->lineAt(i).textStart();
        if (start - pieceStart < ComposerSoftBreaks::kPiece || text.size() - start < ComposerSoftBreaks::kPiece / 2)
            continue;
        if (text.at(start - 1) != QLatin1Char(' '))
            continue;
        out << block.position() + start - 1;
        pieceStart = start;
    }
    return out;
}
// True when the first word after a cut would fit on the line before it.
bool shortBefore(const QTextDocument *doc, const QTextBlock &before, const QTextBlock &after)
{
    const QTextLayout *a = before.layout();
    const QTextLayout *b = after.layout();
    if (!a || !b || a->lineCount() == 0 || b->lineCount() == 0)
        return false;
    const QTextLine last = a->lineAt(a->lineCount() - 1);
    const QTextLine first = b->lineAt(0);
    const QString text = after.text();
    int wordEnd = int(text.indexOf(QLatin1Char(' ')));
    if (wordEnd < 0 || wordEnd > first.textLength())
        wordEnd = first.textLength();
    const qreal word = first.cursorToX(wordEnd) - first.cursorToX(0);
    const qreal space = QFontMetricsF(doc->defaultFont()).horizontalAdvance(QLatin1Char(' '));
    return last.naturalTextWidth() + space + word <= last.width();
}
} // namespace

bool ComposerSoftBreaks::isSoft(const QTextBlock &block)
{
    return block.isValid() && block.position() > 0 && block.charFormat().boolProperty(kSoftProperty);
}

QString ComposerSoftBreaks::draftText(const QTextDocument *doc)
{
    QString text = doc->toPlainText();
    for (QTextBlock b = doc->begin().next(); b.isValid(); b = b.next())
        if (isSoft(b))
            text[b.position() - 1] = QLatin1Char(' ');
    return text;
}

bool ComposerSoftBreaks::containsSoft(const QTextDocument *doc, int from, int to)
{
    for (QTextBlock b = doc->findBlock(from).next(); b.isValid() && b.position() <= to; b = b.next())
        if (isSoft(b))
            return true;
    return false;
}

bool ComposerSoftBreaks::tidy(QTextDocument *doc, int pos)
{
    const QTextBlock block = doc->findBlock(pos);
    if (!block.isValid())
        return false;
    // An empty soft piece would hand its marked format to what is typed into it.
    QList<int> spaces;
    for (const QTextBlock &b : {block, block.next()})
        if (isSoft(b) && b.length() == 1)
            spaces << b.position() - 1;
    const QList<int> cuts = spaces.isEmpty() ? cutsFor(doc, block) : QList<int>();
    if (spaces.isEmpty() && cuts.isEmpty())
        return false;
    QTextCursor c(doc);
    c.beginEditBlock();
    // From the end: every edit keeps the length, but this keeps the blocks found above valid.
    QList<int> all = spaces + cuts;
    std::sort(all.begin(), all.end(), std::greater<int>());
    for (int p : std::as_const(all)) {
        c.setPosition(p);
        c.setPosition(p + 1, QTextCursor::KeepAnchor);
        if (spaces.contains(p))
            c.insertText(QStringLiteral(" "), QTextCharFormat());
        else
            c.insertBlock(doc->findBlock(p).blockFormat(), softFormat());
    }
    c.endEditBlock();
    return true;
}

bool ComposerSoftBreaks::realign(QTextDocument *doc, int pos)
{
    QList<int> firsts;
    if (pos >= 0) {
        QTextBlock b = doc->findBlock(pos);
        while (isSoft(b))
            b = b.previous();
        if (b.isValid())
            firsts << b.position();
    } else {
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            if (!isSoft(b) && isSoft(b.next()))
                firsts << b.position();
    }
    bool changed = false;
    // From the last paragraph: each keeps its length, so the earlier positions stay right.
    for (auto it = firsts.crbegin(); it != firsts.crend(); ++it) {
        QList<int> cuts;
        bool misaligned = false;
        for (QTextBlock b = doc->findBlock(*it); isSoft(b.next()); b = b.next()) {
            cuts << b.next().position() - 1;
            // Pieces out of sight are laid out only when shown; this runs in a pause.
            doc->documentLayout()->blockBoundingRect(b);
            doc->documentLayout()->blockBoundingRect(b.next());
            misaligned = misaligned || shortBefore(doc, b, b.next());
        }
        if (!misaligned)
            continue;
        QTextCursor c(doc);
        c.beginEditBlock();
        for (auto cut = cuts.crbegin(); cut != cuts.crend(); ++cut) {
            c.setPosition(*cut);
            c.setPosition(*cut + 1, QTextCursor::KeepAnchor);
            c.insertText(QStringLiteral(" "), QTextCharFormat());
        }
        c.endEditBlock();
        tidy(doc, *it);
        changed = true;
    }
    return changed;
}
