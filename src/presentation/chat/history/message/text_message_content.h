#pragma once

// The content of a text message bubble: selectable text with the picker's emoji drawn
// larger, mentions of the reader highlighted and, from staff senders only, anchor links.

#include "presentation/chat/history/message/selection_store.h"
#include "presentation/chat/history/history_style.h"

#include <im_types.h>

#include <QHash>
#include <QLabel>

#include <optional>
#include <vector>

struct MentionPosition {
    int start = 0;
    int end = 0;   // exclusive
    QString accid; // empty for a mention of everybody
    bool operator==(const MentionPosition &) const = default;
};

class TextMessageContent : public QLabel {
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

    TextMessageContent(const im::Message &message, bool own, bool linksAllowed, Reader reader, QWidget *parent = nullptr);

    const QString &clientId() const { return m_clientId; }
    // Shows another message of the same side (a recycled row).
    void setMessage(const im::Message &message, bool linksAllowed, const Reader &reader);
    // Narrows to the text's natural width, at most maxWidth (long texts wrap).
    void fitTo(int maxWidth);

    // The process-wide selection store.
    static std::optional<QString> getSelection(const QString &clientId) { return store().get(clientId); }
    static void setSelection(const QString &clientId, const QString &text) { store().set(clientId, text); }
    static void clearSelection(const QString &clientId) { store().clear(clientId); }
    static void clearAll() { store().clearAll(); }

    // The shown text: the message text, "[Unsupported Message]" without one.
    static QString displayText(const im::Message &m);
    static std::vector<MentionPosition> parseMentions(const QString &text, const QString &serverExtension, const Reader &reader);
    // The rich text shown, built from escaped pieces only.
    static QString buildHtml(const QString &text, std::vector<MentionPosition> positions, bool linksAllowed, bool own,
                             const Reader &reader);

    // Only http and https are opened.
    static bool isOpenableLink(const QString &url);

    int heightForWidth(int w) const override;

protected:
    bool event(QEvent *e) override;

private:
    static SelectionStore &store();
    void trackSelection();
    void wrapAnywhere() const;

    // The built text of one message, its natural width and its heights by width: a row that
    // comes back on screen is neither parsed nor measured again.
    struct Laid {
        QString text, serverExtension, readerAccid, readerNickname;
        bool links = false;
        QString html;
        int idealWidth = -1;
        std::vector<std::pair<int, int>> heights;
    };
    static constexpr int kLaidLimit = 4096;
    static constexpr std::size_t kHeightsPerText = 4;
    static QHash<QString, Laid> &laidTexts();
    Laid *laid() const;

    QString m_clientId;
    bool m_own = false;
    // Whether the text's wrapping is ours since the label last laid it out afresh.
    mutable bool m_wrapSet = false;
};
