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

    // A text longer than this is never laid out unwrapped to find its natural width: its
    // bubble takes the widest it may.
    static constexpr int kMeasuredLength = 2000;

    TextMessageContent(const im::Message &message, bool own, bool linksAllowed, Reader reader, QWidget *parent = nullptr);
    ~TextMessageContent() override;

    const QString &clientId() const { return m_clientId; }
    // Shows another message of the same side (a recycled row).
    void setMessage(const im::Message &message, bool linksAllowed, const Reader &reader);
    // Narrows to the text's natural width, at most maxWidth (long texts wrap).
    void fitTo(int maxWidth);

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

    // The shown text: the message text, "[Unsupported Message]" without one.
    static QString displayText(const im::Message &m);
    static std::vector<MentionPosition> parseMentions(const QString &text, const QString &serverExtension, const Reader &reader);
    static std::vector<Run> buildRuns(const QString &text, std::vector<MentionPosition> positions, bool linksAllowed,
                                      bool own, const Reader &reader);
    // The rich text shown, built from escaped pieces only.
    static QString htmlOf(const std::vector<Run> &runs, bool own);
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
    // The built text of one message, its document, natural width and heights by width.
    struct Laid {
        QString text, serverExtension, readerAccid, readerNickname;
        bool links = false;
        bool own = false;
        std::vector<Run> runs;
        bool hasLinks = false;
        std::unique_ptr<QTextDocument> doc;
        // Known for a text of at most kMeasuredLength characters.
        int idealWidth = -1;
        // Of a laid-out document only.
        std::vector<std::pair<int, int>> heights;
        ~Laid();
    };
    // About 14 KiB a document: some twenty screens of texts.
    static constexpr int kLaidLimit = 256;
    static constexpr std::size_t kHeightsPerText = 4;
    static QHash<QString, std::shared_ptr<Laid>> &laidTexts();
    // The cached ids, oldest first.
    static std::deque<QString> &laidOrder();
    static SelectionStore &store();
    static void insertRuns(QTextDocument *doc, const std::vector<Run> &runs, bool own);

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
