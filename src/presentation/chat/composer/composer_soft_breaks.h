#pragma once

// Long paragraphs of the draft live in several blocks of the field's document, so that a
// keystroke lays out and shapes only the block it lands in (Qt lays out a whole block on
// every change). A block is cut only where its layout already wraps after a space, and that
// space itself becomes the block separator, marked soft: the document keeps the draft's
// length and every position, the picture stays as it was, and the separator reads back as
// the space. Each change of the cuts is an undo step of its own that the field undoes and
// redoes together with the user's edit before it.

#include <QString>

class QTextBlock;
class QTextDocument;

class ComposerSoftBreaks {
public:
    // Blocks longer than this are cut into pieces of at least kPiece.
    static constexpr int kSplitAbove = 300;
    static constexpr int kPiece = 120;

    // True when the separator before this block stands for a space of the draft.
    static bool isSoft(const QTextBlock &block);
    // The text as the user typed it: soft separators read as spaces, others as "\n".
    static QString draftText(const QTextDocument *doc);
    static bool containsSoft(const QTextDocument *doc, int from, int to);

    // After a user's edit at `pos`: cuts the edited block when it grew
    // long, and turns the separator before an emptied piece back into its space. True when
    // the document changed.
    static bool tidy(QTextDocument *doc, int pos);
    // Once the user pauses: an edit or a new width leaves a piece's
    // last line short of what the paragraph would show there; the paragraph at `pos` (every
    // paragraph when negative) is then joined and cut again where its lines wrap now.
    static bool realign(QTextDocument *doc, int pos);
};
