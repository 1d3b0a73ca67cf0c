#pragma once

// The composer's text field: a plain-text editor whose every change of text or selection
// passes through the mention controller. Mentions are coloured by a highlighter, so the
// document, the caret, undo and input methods stay the editor's own. Long paragraphs are held
// in pieces (composer_soft_breaks.h) so a keystroke costs the piece it lands in.

#include "presentation/chat/composer/mention/mention_text_editing_controller.h"

#include "utils/clock.h"

#include <QPlainTextEdit>
#include <QPointer>

class MentionHighlighter;

class ComposerTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerTextField(MentionTextEditingController *controller, QWidget *parent = nullptr);
    ~ComposerTextField() override;

    MentionTextEditingController *controller() const { return m_controller; }

signals:
    // Main Enter without Shift, and the send button.
    void sendRequested();
    // Control+V or Meta+V, and "粘贴" of the text menu.
    void pasteRequested();

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void insertFromMimeData(const QMimeData *source) override;
    void resizeEvent(QResizeEvent *e) override;
    QMimeData *createMimeDataFromSelection() const override;
    void inputMethodEvent(QInputMethodEvent *e) override;

private:
    void onContentsChange(int pos, int removed, int added);
    void onCursorMoved();
    // Puts the controller's value into the document (one edit; an answer to the user's edit
    // is undone with it).
    void mirror(bool answer);
    void refreshHighlight(int skipFrom, int skipTo);
    TextEditingValue currentValue() const;
    // Cuts or rejoins the pieces around the last edit; never after an undo.
    void noteEdit(int pos);
    void tidyPieces();
    void realignPieces(int pos);
    // Qt cannot join an edit of ours to the user's keystroke, so ours are steps of their own,
    // noted here by the undo counts they span, that undo and redo pass with the user's.
    void beginOwnEdit();
    void noteUndoStep();
    void undoStep();
    void redoStep();

    QPointer<MentionTextEditingController> m_controller;
    MentionHighlighter *m_highlighter = nullptr;
    bool m_applying = false;
    bool m_feeding = false;
    struct Mark {
        int block = 0;
        int start = 0;
        int end = 0;
        bool operator==(const Mark &) const = default;
    };
    QList<Mark> m_highlighted;
    int m_editedAt = -1;
    bool m_tidyQueued = false;
    utils::Timer m_realign;
    struct OwnStep {
        int from = 0;
        int to = 0;
    };
    bool m_ownEdit = false;
    int m_ownFrom = 0;
    QList<OwnStep> m_ownSteps;
};
