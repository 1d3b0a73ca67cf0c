/*
 * Keeps a plain text editor and a mention controller in step, in both directions. User edits go
 * from the document to the controller, whose answer is mirrored back; changes made by the
 * controller alone arrive through its signals. Two flags stop the loop: m_feeding while the field
 * writes to the controller, m_applying while it changes its own document. Long paragraphs are cut
 * into soft pieces after edits and realigned after a pause, and these changes are recorded so that
 * undo and redo carry them along with the user's edit.
 */
#include "presentation/chat/composer/composer_text_field.h"

#include "presentation/chat/composer/composer_soft_breaks.h"
#include "presentation/chat/composer/composer_style.h"
#include "presentation/chat/composer/custom_text_context_menu.h"
#include "ui/focus_mark.h"
#include "ui/theme.h"

#include <algorithm>
#include <optional>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QResizeEvent>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {
using namespace composer_style::field;
// The pause after typing or resizing before the pieces are cut again where the lines wrap.
constexpr qint64 kRealignMs = 400;
} // namespace

// Colours mentions block by block. Span positions fit the document unchanged because a soft
// separator takes one character, just like the space it stands for.
class MentionHighlighter : public QSyntaxHighlighter {
public:
    MentionHighlighter(QTextDocument *doc, MentionTextEditingController *c) : QSyntaxHighlighter(doc), m_controller(c)
    {
        m_format.setForeground(QColor::fromRgba(kMentionColor));
        m_format.setFontWeight(QFont::Medium);
    }

protected:
    void highlightBlock(const QString &text) override
    {
        if (!m_controller)
            return;
        const int blockStart = currentBlock().position();
        const int blockEnd = blockStart + int(text.size());
        for (const auto &span : m_controller->buildTextSpan()) {
            if (!span.mention)
                continue;
            // Clips the mention to this block: one at 295 with length 10, in a block starting at
            // 300, colours the block's first 5 characters.
            const int s = qMax(span.start, blockStart);
            const int e = qMin(span.start + span.length, blockEnd);
            if (s < e)
                setFormat(s - blockStart, e - s, m_format);
        }
    }

private:
    QPointer<MentionTextEditingController> m_controller;
    QTextCharFormat m_format;
};

ComposerTextField::ComposerTextField(MentionTextEditingController *controller, QWidget *parent)
    : QPlainTextEdit(parent), m_controller(controller)
{
    setFrameShape(QFrame::NoFrame);
    setCursorWidth(kCursorWidth);
    // Tab goes on to the next control, as in every other field of the client.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFont(theme::font(kFontPx));
    QPalette pal = palette();
    pal.setColor(QPalette::Highlight, QColor::fromRgba(kSelectionColor));
    pal.setColor(QPalette::HighlightedText, theme::argb(theme::kBlack));
    pal.setColor(QPalette::Text, QColor::fromRgba(kTextColor));
    pal.setColor(QPalette::Base, theme::argb(theme::kWhite));
    setPalette(pal);
    document()->setDocumentMargin(kDocumentMargin);

    // Connected before the highlighter so mention positions are current when it colours.
    connect(document(), &QTextDocument::contentsChange, this, &ComposerTextField::onContentsChange);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &ComposerTextField::onCursorMoved);
    // Both signals are needed: a plain caret move changes no selection, and clearing a selection
    // can leave the caret where it is.
    connect(this, &QPlainTextEdit::selectionChanged, this, &ComposerTextField::onCursorMoved);
    m_highlighter = new MentionHighlighter(document(), controller);
    connect(document(), &QTextDocument::undoCommandAdded, this, &ComposerTextField::noteUndoStep);
    // While the field is feeding, onContentsChange mirrors the answer itself, marked as belonging
    // to the user's edit.
    connect(controller, &MentionTextEditingController::valueChanged, this, [this] {
        if (!m_feeding)
            mirror(false);
    });
    connect(controller, &MentionTextEditingController::mentionsChanged, this, [this] {
        if (!m_feeding)
            refreshHighlight(-1, -1);
    });
    mirror(false);
}

ComposerTextField::~ComposerTextField() = default;

// Reads the draft with soft separators as spaces. Anchor and caret need no conversion, since the
// draft and the document have equal length.
TextEditingValue ComposerTextField::currentValue() const
{
    TextEditingValue v;
    v.text = ComposerSoftBreaks::draftText(document());
    const QTextCursor c = textCursor();
    v.selectionBase = c.anchor();
    v.selectionExtent = c.position();
    return v;
}

void ComposerTextField::onContentsChange(int pos, int /*removed*/, int added)
{
    // Edits made by mirror, tidyPieces and realignPieces also land here; passing them on would
    // treat them as typing.
    if (m_applying || !m_controller)
        return;
    m_feeding = true;
    m_controller->setValue(currentValue());
    m_feeding = false;
    // The controller may have answered with another text (a mention deleted as a whole).
    mirror(true);
    refreshHighlight(pos, pos + added);
    noteEdit(pos);
}

// Several edits in one turn share one queued call, and the last position wins. When a handler
// tidies first, the queued call finds m_editedAt at -1 and does nothing.
void ComposerTextField::noteEdit(int pos)
{
    m_editedAt = pos;
    if (m_tidyQueued)
        return;
    // Edits that do not pass a handler below (the text menu's cut) are tidied next turn.
    m_tidyQueued = true;
    QMetaObject::invokeMethod(this, [this] { tidyPieces(); }, Qt::QueuedConnection);
}

void ComposerTextField::realignPieces(int pos)
{
    // An edit now would discard the redo steps, and with no undo step there is no user edit for
    // the new cuts to be undone with.
    if (m_applying || document()->isRedoAvailable() || document()->availableUndoSteps() == 0)
        return;
    const QTextCursor before = textCursor();
    // Not under an input method's composition: its text is not in the document yet.
    if (const QTextLayout *l = before.block().layout(); l && !l->preeditAreaText().isEmpty())
        return;
    // Kept as numbers because replacing a separator can move a live cursor. Realigning keeps the
    // text's length, so the numbers stay right.
    const int anchor = before.anchor();
    const int position = before.position();
    m_applying = true;
    beginOwnEdit();
    // The text may have become shorter during the pause, so the position is clamped; a negative
    // one passes through and means every paragraph.
    const bool realigned = ComposerSoftBreaks::realign(document(), qMin(pos, document()->characterCount() - 1));
    m_ownEdit = false;
    if (realigned) {
        QTextCursor c = textCursor();
        if (c.anchor() != anchor || c.position() != position) {
            c.setPosition(anchor);
            c.setPosition(position, QTextCursor::KeepAnchor);
            setTextCursor(c);
        }
    }
    m_applying = false;
}

void ComposerTextField::resizeEvent(QResizeEvent *e)
{
    const int before = viewport()->width();
    QPlainTextEdit::resizeEvent(e);
    // A document of one block has no cuts. A new width moves the wraps of every paragraph, hence
    // -1.
    if (viewport()->width() != before && document()->blockCount() > 1)
        m_realign.start(kRealignMs, [this] { realignPieces(-1); });
}

void ComposerTextField::tidyPieces()
{
    m_tidyQueued = false;
    const int pos = m_editedAt;
    m_editedAt = -1;
    // After an undo the document is a state that was tidied already; an edit now would
    // throw the redo steps away.
    if (pos < 0 || m_applying || document()->isRedoAvailable())
        return;
    const QTextCursor before = textCursor();
    const int anchor = before.anchor();
    const int position = before.position();
    // The edit touched a paragraph that is already in pieces, so its wraps may have shifted
    // against the cuts.
    if (ComposerSoftBreaks::isSoft(document()->findBlock(pos)) || ComposerSoftBreaks::isSoft(document()->findBlock(pos).next()))
        m_realign.start(kRealignMs, [this, pos] { realignPieces(pos); });
    m_applying = true;
    beginOwnEdit();
    const bool tidied = ComposerSoftBreaks::tidy(document(), pos);
    m_ownEdit = false;
    if (tidied) {
        // The draft's positions are the document's: put the caret back where it was.
        QTextCursor c = textCursor();
        if (c.anchor() != anchor || c.position() != position) {
            c.setPosition(anchor);
            c.setPosition(position, QTextCursor::KeepAnchor);
            setTextCursor(c);
        }
    }
    m_applying = false;
}

void ComposerTextField::onCursorMoved()
{
    if (m_applying || !m_controller)
        return;
    const TextEditingValue v = currentValue();
    // Text changes are fed by onContentsChange; here only the selection moves.
    if (v.text != m_controller->text())
        return;
    m_feeding = true;
    m_controller->setValue(v);
    m_feeding = false;
    refreshHighlight(-1, -1);
}

// Brings document and selection to the controller's value. `answer` is true when the controller is
// replying to a user's edit: the correction then counts as an own step and is undone with that
// edit. Otherwise it is an ordinary step, and noteEdit is called here because m_applying silences
// onContentsChange.
void ComposerTextField::mirror(bool answer)
{
    if (!m_controller)
        return;
    const TextEditingValue &v = m_controller->value();
    const QString current = ComposerSoftBreaks::draftText(document());
    m_applying = true;
    if (current != v.text) {
        // Replaces only the part that differs, which leaves the soft cuts around it alone. From
        // "ab@Bobc" to "abc" the common start is 2 and the common end 1, so positions 2 to 6 are
        // removed and nothing is inserted.
        int p = 0;
        const int nc = int(current.size());
        const int nv = int(v.text.size());
        while (p < nc && p < nv && current.at(p) == v.text.at(p))
            ++p;
        int s = 0;
        // The bounds keep the end from overlapping the start: for "aa" to "a" the start takes 1,
        // nothing is left for the end, and one character goes.
        while (s < nc - p && s < nv - p && current.at(nc - 1 - s) == v.text.at(nv - 1 - s))
            ++s;
        QTextCursor c(document());
        if (answer)
            beginOwnEdit();
        c.beginEditBlock();
        c.setPosition(p);
        c.setPosition(nc - s, QTextCursor::KeepAnchor);
        // The explicit plain format keeps the new text from taking over the mark of a soft piece.
        c.insertText(v.text.mid(p, nv - s - p), QTextCharFormat());
        c.endEditBlock();
        m_ownEdit = false;
        if (!answer)
            noteEdit(p);
    }
    const int len = int(v.text.size());
    QTextCursor sel = textCursor();
    // Without a valid selection the caret goes to the end of the text; positions out of range are
    // clamped.
    const int base = v.selectionValid() ? qBound(0, v.selectionBase, len) : len;
    const int ext = v.selectionValid() ? qBound(0, v.selectionExtent, len) : len;
    if (sel.anchor() != base || sel.position() != ext) {
        sel.setPosition(base);
        sel.setPosition(ext, QTextCursor::KeepAnchor);
        setTextCursor(sel);
    }
    m_applying = false;
    refreshHighlight(-1, -1);
}

// Compares the mentions' present marks with those last coloured and re-colours the blocks that
// differ. A mention from 295 to 305 over blocks starting at 0 and 300 gives two marks: 295 to 300
// in the first, 0 to 5 in the second.
void ComposerTextField::refreshHighlight(int skipFrom, int skipTo)
{
    if (!m_controller)
        return;
    // Marks per block, relative to it: an edit shifts the blocks after it without moving them.
    QList<Mark> now;
    for (const auto &span : m_controller->buildTextSpan()) {
        if (!span.mention)
            continue;
        const int s = span.start;
        const int e = span.start + span.length;
        for (QTextBlock b = document()->findBlock(s); b.isValid() && b.position() < e; b = b.next()) {
            const int bs = b.position();
            now << Mark{b.blockNumber(), qMax(s, bs) - bs, qMin(e, bs + b.length()) - bs};
        }
    }
    if (now == m_highlighted)
        return;
    // Re-colour only the blocks whose marks moved and that the edit itself did not re-colour.
    QList<int> blocks;
    auto note = [&](int number) {
        const QTextBlock b = document()->findBlockByNumber(number);
        if (!b.isValid() || blocks.contains(number))
            return;
        const int bs = b.position();
        if (skipFrom >= 0 && bs <= skipTo && skipFrom < bs + b.length())
            return;
        blocks << number;
    };
    // Both directions count: a vanished mark has to lose its colour, a new one has to get it.
    for (const Mark &m : std::as_const(m_highlighted))
        if (!now.contains(m))
            note(m.block);
    for (const Mark &m : std::as_const(now))
        if (!m_highlighted.contains(m))
            note(m.block);
    // Stored before colouring, so a nested call would already compare against the new marks.
    m_highlighted = now;
    for (int n : std::as_const(blocks))
        m_highlighter->rehighlightBlock(document()->findBlockByNumber(n));
}

// Notes the undo count before the field's own change. The caller clears m_ownEdit afterwards, or
// the next user edit would be recorded as own.
void ComposerTextField::beginOwnEdit()
{
    m_ownEdit = true;
    m_ownFrom = document()->availableUndoSteps();
}

void ComposerTextField::noteUndoStep()
{
    // The count is of Qt's commands; a new step drops the redo steps it replaces.
    const int n = document()->availableUndoSteps();
    // After undoing back to 5, a new edit brings the count to 6, and a recorded step from 6 to 7
    // no longer exists.
    m_ownSteps.removeIf([n](const OwnStep &step) { return step.to >= n; });
    if (m_ownEdit)
        m_ownSteps << OwnStep{m_ownFrom, n};
    // One own edit can add several steps, as realigning does by joining and then cutting. Each
    // starts where the last ended, for example 6 to 8 and 8 to 10.
    m_ownFrom = n;
}

// Takes back the own steps on top, then one user edit. With typing from 5 to 6 and a cut from 6 to
// 7, one call goes from 7 to 5. Own steps below that stay, as they belong to the edit before.
void ComposerTextField::undoStep()
{
    QTextDocument *doc = document();
    QTextCursor c = textCursor();
    auto ownEndsHere = [&] {
        const int n = doc->availableUndoSteps();
        return std::any_of(m_ownSteps.cbegin(), m_ownSteps.cend(), [n](const OwnStep &s) { return s.to == n; });
    };
    while (doc->isUndoAvailable() && ownEndsHere())
        doc->undo(&c);
    if (doc->isUndoAvailable())
        doc->undo(&c);
    setTextCursor(c);
    ensureCursorVisible();
}

// The reverse of undoStep: from 5 it redoes the typing to 6, then the cut that starts at 6, and
// ends at 7.
void ComposerTextField::redoStep()
{
    QTextDocument *doc = document();
    QTextCursor c = textCursor();
    auto ownStartsHere = [&] {
        const int n = doc->availableUndoSteps();
        return std::any_of(m_ownSteps.cbegin(), m_ownSteps.cend(), [n](const OwnStep &s) { return s.from == n; });
    };
    if (doc->isRedoAvailable())
        doc->redo(&c);
    // The caret goes where the user's edit put it, not where the cuts after it were made.
    QTextCursor ours(doc);
    while (doc->isRedoAvailable() && ownStartsHere())
        doc->redo(&ours);
    setTextCursor(c);
    ensureCursorVisible();
}

void ComposerTextField::keyPressEvent(QKeyEvent *e)
{
    // A held key sends or pastes once through these signals; its repeats go on to the editor's
    // normal handling.
    if (!e->isAutoRepeat()) {
        const bool keypad = e->modifiers() & Qt::KeypadModifier;
        // The keypad's Enter does not send. Shift+Return adds a line and tidies at once.
        if (e->key() == Qt::Key_Return && !keypad) {
            if (e->modifiers() & Qt::ShiftModifier) {
                QPlainTextEdit::keyPressEvent(e);
                tidyPieces();
                return;
            }
            e->accept();
            emit sendRequested();
            return;
        }
        if (e->key() == Qt::Key_V && (e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
            e->accept();
            emit pasteRequested();
            return;
        }
    }
    // Taken before the base class, whose own undo would take back just the last cut and leave the
    // user's edit in place.
    if (e == QKeySequence::Undo || e == QKeySequence::Redo) {
        e->accept();
        if (!isReadOnly())
            e == QKeySequence::Undo ? undoStep() : redoStep();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
    tidyPieces();
}

void ComposerTextField::inputMethodEvent(QInputMethodEvent *e)
{
    // Text committed by an input method arrives here and not as a key press, so it needs its own
    // tidying.
    QPlainTextEdit::inputMethodEvent(e);
    tidyPieces();
}

void ComposerTextField::contextMenuEvent(QContextMenuEvent *e)
{
    e->accept();
    // Opened by the keyboard's menu key, it starts on its first entry.
    std::optional<focus_mark::PressByKey> byKey;
    // byKey lives until this method returns and so covers the call to showFor.
    if (e->reason() == QContextMenuEvent::Keyboard)
        byKey.emplace();
    CustomTextContextMenu::showFor(this, e->pos(), [this] { emit pasteRequested(); });
}

// Files dragged from the desktop belong to the composer's drop target, not to the text.
void ComposerTextField::dragEnterEvent(QDragEnterEvent *e)
{
    if (e->mimeData()->hasUrls()) {
        e->ignore();
        return;
    }
    QPlainTextEdit::dragEnterEvent(e);
}

void ComposerTextField::dragMoveEvent(QDragMoveEvent *e)
{
    if (e->mimeData()->hasUrls()) {
        e->ignore();
        return;
    }
    QPlainTextEdit::dragMoveEvent(e);
}

void ComposerTextField::dropEvent(QDropEvent *e)
{
    if (e->mimeData()->hasUrls()) {
        e->ignore();
        return;
    }
    // The base class inserts the dropped text through insertFromMimeData, so tidying has to follow
    // it.
    QPlainTextEdit::dropEvent(e);
    tidyPieces();
}

// Only plain text gets in; data without text inserts nothing.
void ComposerTextField::insertFromMimeData(const QMimeData *source)
{
    if (source && source->hasText())
        insertPlainText(source->text());
}

// A plain copy would turn soft separators into line breaks. When the selection holds one, the same
// positions are cut from the draft text instead: 290 to 310 over a separator at 299 gives 20
// characters with a space at index 9.
QMimeData *ComposerTextField::createMimeDataFromSelection() const
{
    const QTextCursor c = textCursor();
    if (!ComposerSoftBreaks::containsSoft(document(), c.selectionStart(), c.selectionEnd()))
        return QPlainTextEdit::createMimeDataFromSelection();
    auto *data = new QMimeData;
    data->setText(ComposerSoftBreaks::draftText(document()).mid(c.selectionStart(), c.selectionEnd() - c.selectionStart()));
    return data;
}

#include "moc_composer_text_field.cpp"
