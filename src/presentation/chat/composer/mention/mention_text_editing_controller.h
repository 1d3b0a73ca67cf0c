#pragma once

// The composer's text with its mentions. Each mention stays whole: a deletion that touches it
// removes all of it, edits elsewhere move it with the text, and a mention whose text no longer
// reads exactly as inserted is forgotten. The field widget feeds every change of text or
// selection through setValue() and mirrors the value back.

#include "presentation/chat/composer/mention/mention_info.h"

#include <QObject>
#include <QString>

struct TextEditingValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;

    bool selectionValid() const { return selectionBase >= 0 && selectionExtent >= 0; }
    bool selectionCollapsed() const { return selectionBase == selectionExtent; }
    int selectionStart() const { return qMin(selectionBase, selectionExtent); }
    int selectionEnd() const { return qMax(selectionBase, selectionExtent); }
    static TextEditingValue collapsed(QString text, int caret)
    {
        TextEditingValue v;
        v.text = std::move(text);
        v.selectionBase = v.selectionExtent = caret;
        return v;
    }
    bool operator==(const TextEditingValue &) const = default;
};

class MentionTextEditingController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxMentions = 50;

    explicit MentionTextEditingController(QObject *parent = nullptr);

    const TextEditingValue &value() const { return m_value; }
    const QString &text() const { return m_value.text; }
    // Every change of text or selection goes through here, with the mention rules.
    void setValue(const TextEditingValue &next);
    void setText(const QString &text) { setValue(TextEditingValue::collapsed(text, int(text.size()))); }

    QList<MentionInfo> mentions() const { return m_mentions; }
    int mentionCount() const { return int(m_mentions.size()); }
    bool hasAllMention() const;
    // Replaces the "@" before the caret and what follows it up to the caret; false when refused.
    bool insertMention(MentionInfo info);
    void clearMentions();
    void clear();

    // Pieces that render the text exactly once, mentions marked, in text order.
    struct Span {
        int start = 0;
        int length = 0;
        bool mention = false;
        bool operator==(const Span &) const = default;
    };
    QList<Span> buildTextSpan() const;

signals:
    // After every change of the value (text or selection).
    void valueChanged();
    // After the mention list changed without a text change (a mention dropped or inserted).
    void mentionsChanged();

private:
    void assign(const TextEditingValue &v);
    void validateMentions();
    void updateMentionPositions(const QString &text, int at, int n);

    TextEditingValue m_value;
    QList<MentionInfo> m_mentions;
    bool m_skipValidation = false;
};
