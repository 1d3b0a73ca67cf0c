#pragma once

// A text field's limit in characters (a surrogate pair is one and is never cut in half). An
// edit that would pass it keeps the text that was there and inserts only what fits, where it
// was typed or pasted, and a notice says that the rest was left out.

#include <QObject>
#include <QPointer>
#include <QString>

class QLineEdit;
class QPlainTextEdit;

class TextLengthLimit : public QObject {
    Q_OBJECT
public:
    // Watches the field (and lives as its child); its text at this moment is taken as it is.
    TextLengthLimit(QLineEdit *field, int maxLength);
    TextLengthLimit(QPlainTextEdit *field, int maxLength);

    // Whole characters (a pair of surrogates is one).
    static int characterCount(const QString &text);
    // The first maxLength characters.
    static QString capped(const QString &text, int maxLength);
    // `after` with the edit from `before` cut to what fits in maxLength characters (`before`
    // when nothing of it fits), and the cursor at the end of what was kept of the edit.
    struct Kept {
        QString text;
        int cursor = 0;
    };
    static Kept keepWhatFits(const QString &before, const QString &after, int maxLength);

    static QString noticeText(int maxLength);

signals:
    // An edit was cut back; the field's own signals were held while its text was set.
    void limited();

private:
    TextLengthLimit(QObject *field, int maxLength, QString text);
    QString text() const;
    void check();

    QPointer<QLineEdit> m_line;
    QPointer<QPlainTextEdit> m_multi;
    int m_maxLength;
    QString m_accepted; // the last text within the limit
};
