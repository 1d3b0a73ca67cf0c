#pragma once

// The content of a text message bubble: selectable text with the picker's emoji drawn
// larger, mentions of the reader highlighted and, from staff senders only, anchor links.
// Painted from a laid-out document kept per message: a row that comes back on screen, or a
// recycled widget bound to a message seen before, neither parses nor lays out its text again.
// A text of any length is shown whole: a long one is laid out a bounded piece per turn of the
// event loop (pieced_text_layout.h) and its bubble grows as it is, at the widest it may be.

#include "presentation/chat/history/message/selection_store.h"
#include "presentation/chat/history/history_style.h"

#include <im_types.h>

#include <QElapsedTimer>
#include <QHash>
#include <QPoint>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class PiecedTextLayout;
class QTextDocument;

struct MentionPosition {
    int start = 0;
    int end = 0;   // exclusive
    QString accid; // empty for a mention of everybody
    bool operator==(const MentionPosition &) const = default;
};

class TextMessageContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFontSize = 14;
    static constexpr int kEmojiSize = 22;
    static constexpr quint32 kOwnText = history_style::kOwnText;
    static constexpr quint32 kOtherText = history_style::kOtherText;
    static constexpr quint32 kOwnSelection = history_style::kOwnSelection;
    static constexpr quint32 kOtherSelection = history_style::kOtherSelection;
    static constexpr quint32 kMentionColour = history_style::kMention;
    static constexpr quint32 kLinkColour = history_style::kLink;

    // The signed-in reader, whose mentions are highlighted.
    struct Reader {
        QString accid;
        QString nickname;
    };

    // A stretch of the shown text and how it looks.
    struct Run {
        enum class Kind { text, emoji, mention, link };
        Kind kind = Kind::text;
        QString text;
        QString href; // a link's target
        bool operator==(const Run &) const = default;
    };

    // The runs of a text, built as far as they are asked for: a long text's as its document
    // takes them.
    class RunBuilder {
    public:
        RunBuilder() = default;
        RunBuilder(const QString &text, std::vector<MentionPosition> positions, bool linksAllowed, bool own,
                   const Reader &reader);
        // Appends the runs of at least `chars` more characters of the text (the last may reach
        // further); false once all are built.
        bool more(std::vector<Run> &out, int chars);
        bool done() const { return m_span >= m_spans.size(); }
        bool hasLinks() const { return m_hasLinks; }

    private:
        struct Span {
            enum class Kind { gap, mention, plainMention, link };
            Kind kind = Kind::gap;
            int start = 0;
            int end = 0;
            bool emoji = false; // a gap that may hold emoji
            QString label, href;
        };
        QString m_text;
        std::vector<Span> m_spans;
        std::size_t m_span = 0;
        int m_offset = 0;
        bool m_hasLinks = false;
    };

    // A text costing more than this to lay out (PiecedTextLayout::costOf) is never laid out
    // unwrapped to find its natural width: its bubble takes the widest it may.
    static constexpr int kMeasuredLength = 1000;

    TextMessageContent(const im::Message &message, bool own, bool linksAllowed, Reader reader, QWidget *parent = nullptr);
    ~TextMessageContent() override;

    const QString &clientId() const { return m_clientId; }
    // Shows another message of the same side (a recycled row).
    void setMessage(const im::Message &message, bool linksAllowed, const Reader &reader);
    // Narrows to the text's natural width, at most maxWidth (long texts wrap).
    void fitTo(int maxWidth);
    // The whole text is laid out (a long one takes some turns of the event loop).
    bool isLaidOut() const;
    // The characters laid out in one turn at most, since the text was last laid out from its top.
    int longestLaidTurn() const;

    // The rich text shown.
    QString text() const;
    // The text as a reader sees it.
    QString plainText() const;
    bool hasSelectedText() const { return m_anchor != m_position; }
    QString selectedText() const;
    // The link target under a point of this widget, empty when none.
    QString linkAt(QPoint pos) const;

    // The process-wide selection store.
    static std::optional<QString> getSelection(const QString &clientId) { return store().get(clientId); }
    static void setSelection(const QString &clientId, const QString &text) { store().set(clientId, text); }
    static void clearSelection(const QString &clientId) { store().clear(clientId); }
    static void clearAll() { store().clearAll(); }
    // Forgets the laid-out texts kept for messages seen before (a bench starts from none).
    static void dropLaidTexts();

    // The shown text: the message text, "[Unsupported Message]" without one.
    static QString displayText(const im::Message &m);
    static std::vector<MentionPosition> parseMentions(const QString &text, const QString &serverExtension, const Reader &reader);
    static std::vector<Run> buildRuns(const QString &text, std::vector<MentionPosition> positions, bool linksAllowed,
                                      bool own, const Reader &reader);
    // The rich text shown, built from escaped pieces only.
    static QString htmlOf(const std::vector<Run> &runs, bool own);
    // The runs' text as the document holds it: each line break one paragraph separator.
    static QString documentTextOf(const std::vector<Run> &runs);
    // The runs between two positions of the document.
    static std::vector<Run> runsBetween(const std::vector<Run> &runs, int from, int to);
    static QString buildHtml(const QString &text, std::vector<MentionPosition> positions, bool linksAllowed, bool own,
                             const Reader &reader);

    // Only http and https are opened.
    static bool isOpenableLink(const QString &url);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A link was clicked (any target; only openable ones are opened).
    void linkActivated(const QString &url);

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    // How far the runs went into the document.
    struct Fed {
        std::size_t run = 0;
        int offset = 0;
    };
    // Appends up to `most` characters more of the runs; false once they are all in.
    static bool appendRuns(QTextDocument *doc, const std::vector<Run> &runs, bool own, Fed &fed, int most);
    // The built text of one message, its document, natural width and heights by width.
    struct Laid {
        QString text, serverExtension, readerAccid, readerNickname;
        bool links = false;
        bool own = false;
        // Built as far as the document took them, or all once something needed them all.
        std::vector<Run> runs;
        RunBuilder builder;
        bool hasLinks = false;
        bool measured = false;
        // The text by document positions, built when a selection first needs it: selections and
        // copies are read from it, not from the document, which a long text fills as it is
        // laid out.
        QString documentText;
        bool hasDocumentText = false;
        // The document gets the runs as far as it is laid out.
        Fed fed;
        std::unique_ptr<QTextDocument> doc;
        // Known for a text of at most kMeasuredLength characters.
        int idealWidth = -1;
        // Of a laid-out document only.
        std::vector<std::pair<int, int>> heights;
        ~Laid();
        // Builds what is left of them.
        const std::vector<Run> &allRuns();
    };
    // About 14 KiB a document: some twenty screens of texts.
    static constexpr int kLaidLimit = 256;
    static constexpr std::size_t kHeightsPerText = 4;
    static QHash<QString, std::shared_ptr<Laid>> &laidTexts();
    // The cached ids, oldest first.
    static std::deque<QString> &laidOrder();
    static SelectionStore &store();

    const QString &documentText() const;
    // The word around a position, as a cursor selects it.
    std::pair<int, int> wordAt(int position) const;
    // The document laid out at this widget's width.
    QTextDocument *document() const;
    QTextDocument *documentAt(int width) const;
    PiecedTextLayout *layout() const;
    // A long text laid out further: its bubble grows.
    void onLaidFurther();
    // The document's top in this widget (centred when the widget is taller).
    qreal documentTop() const;
    int hitTest(QPoint pos, bool exact) const;
    void setSelectionRange(int anchor, int position);
    void extendSelection(int pos);
    void trackSelection();
    void copySelection(bool toSelectionClipboard) const;
    void linkHovered(const QString &href);

    std::shared_ptr<Laid> m_laid;
    QMetaObject::Connection m_laidFurther;
    QString m_clientId;
    bool m_own = false;
    // The selection as document positions; equal: none.
    int m_anchor = 0;
    int m_position = 0;
    bool m_selecting = false;
    bool m_hadSelectionOnPress = false;
    QString m_linkOnPress;
    bool m_onLink = false;
    // A double-clicked word: dragging then extends by words.
    int m_wordStart = -1, m_wordEnd = -1;
    QElapsedTimer m_sinceDoubleClick;
    QPoint m_doubleClickPoint;
};
