#pragma once

// The content of an "intent"/"interested" card inside a bubble: a text whose bracketed
// parts open and close a details block with the card's content. The text is selectable;
// the message list's copy action reads the selection from the process-wide store.

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QTextBrowser;

class IntentMessageContent : public QWidget {
    Q_OBJECT
public:
    struct Part {
        QString text;
        bool bracketed = false;
        bool operator==(const Part &) const = default;
    };
    // Splits at every "[", one or more characters other than "]", and the next "]".
    static QList<Part> split(const QString &text);

    IntentMessageContent(bool isOwn, QString messageClientId, QString text, QString content,
                         QWidget *parent = nullptr);
    ~IntentMessageContent() override;

    bool isDetailsOpen() const { return m_open; }
    bool hasDetails() const { return !m_content.isEmpty(); }
    // Fits the text to its natural width, at most maxWidth, and the height to that width.
    void fitTo(int maxWidth);
    // As a click on a bracketed part does.
    void toggleDetails();
    QTextBrowser *textView() const { return m_view; }
    QString detailsText() const;

    static std::optional<QString> getSelection(const QString &messageClientId);
    static void setSelection(const QString &messageClientId, const QString &text);
    static void clearSelection(const QString &messageClientId);
    static void clearAll();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void fitHeight();

    static QHash<QString, QString> s_selections;

    bool m_own;
    QString m_clientId;
    QString m_content;
    bool m_open = false;
    // The press that may end as a single click: where, and whether it follows a double click.
    QPoint m_pressAt;
    bool m_pressIsSingle = false;
    quint64 m_lastDoubleClickMs = 0;
    QTextBrowser *m_view = nullptr;
    QFrame *m_details = nullptr;
    QLabel *m_detailsLabel = nullptr;
};
