#pragma once

// Small parts the contacts screens and dialogs share: avatars with a letter fallback,
// the centred hint, line icons and the first-letter rule.

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

class QFont;
class QJsonValue;
class QLabel;
class QLineEdit;
class QPainter;

namespace contact_ui {

// The first character of text (a whole surrogate pair), or "?" when text is empty.
QString firstLetter(const QString &text, bool upper);

// Wraps text at width and keeps at most maxLines lines; the last one is cut with an
// ellipsis when text goes on.
QString elideToLines(const QString &text, const QFont &font, int width, int maxLines);
// Whether text needs more than one line at width.
bool exceedsOneLine(const QString &text, const QFont &font, int width);

// The picture at url decoded at size pixels when the media loader has it; otherwise a null
// image, and the loader is asked once (repaint is called on the widget when it arrives).
QImage avatarImage(const QString &url, int size, QWidget *repaint);

// Paints an avatar into r: the picture when there is one, else the letter on background.
void paintAvatar(QPainter &p, const QRectF &r, bool circle, qreal radius, const QImage &image,
                 const QString &letter, const QColor &background, const QColor &letterColor);

// A label that shows its text as plain text on one line, cut with an ellipsis.
QLabel *plainLabel(const QString &text, int pixelSize, quint32 color, QWidget *parent, int weight = 400);

// Drops everything but digits from what is typed or pasted, and asks for a numeric keyboard.
void makeDigitsOnly(QLineEdit *edit);

// The digits-only "输入璞梭号搜索" field of the search dialogs, filled and rounded.
QLineEdit *vanitySearchField(int height, quint32 fill, int radius, int padding, QWidget *parent);

// A JSON value as text: numbers in decimal, texts as they are, anything else "".
QString jsonText(const QJsonValue &value);

enum class Icon { search, close, chevronRight, chevronDown, copy, picture, person, chat, plus, contacts };

void paintIcon(QPainter &p, Icon icon, const QRectF &box, const QColor &color);

class IconView : public QWidget {
public:
    IconView(Icon icon, QColor color, int size, QWidget *parent = nullptr);
    void setIcon(Icon icon);
    Icon icon() const { return m_icon; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    Icon m_icon;
    QColor m_color;
};

// A round or rounded-square picture with a letter when there is no picture.
class Avatar : public QWidget {
public:
    enum class Shape { circle, rounded };

    Avatar(int size, Shape shape, QWidget *parent = nullptr);

    void setLetter(const QString &letter);
    void setColors(QColor background, QColor letterColor);
    // The full address of the picture; empty shows the letter. Only http and https load.
    void setImageUrl(const QString &url);
    void setCornerRadius(int radius) { m_radius = radius; }
    // Drawn when there is neither picture nor letter.
    void setFallbackIcon(Icon icon) { m_fallbackIcon = icon; m_hasFallbackIcon = true; }

    QString letter() const { return m_letter; }
    QString imageUrl() const { return m_url; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_size;
    Shape m_shape;
    int m_radius = 4;
    QString m_letter;
    QString m_url;
    QColor m_background;
    QColor m_letterColor;
    QImage m_image;
    Icon m_fallbackIcon = Icon::person;
    bool m_hasFallbackIcon = false;
};

// A large icon above one line of text, centred.
class Hint : public QWidget {
public:
    explicit Hint(const QString &text, QWidget *parent = nullptr);
    QString text() const;

private:
    QLabel *m_label;
};

} // namespace contact_ui
