#pragma once

// Whether a widget holds the keyboard focus by the keyboard: reached by Tab, or used by keys
// since, and not taken by a click. Lists show the focus ring on their current row only then, so
// a click on a row does not ring it; a widget whose children cover it gets the ring drawn over
// its edges. Enter, Return and Space on it can press it (a list: its current row).

#include <QColor>
#include <QObject>

#include <functional>

class QAbstractButton;
class QWidget;

class KeyboardFocus : public QObject {
    Q_OBJECT
public:
    // Follows w from now on; a second call returns the same follower.
    static KeyboardFocus *follow(QWidget *w);
    // w holds the focus and got it, or was last used, by the keyboard.
    static bool shows(const QWidget *w);

    void setOnPress(std::function<void()> onPress) { m_onPress = std::move(onPress); }
    // The focus ring over w's edges while it shows: `inset` inside them, its corners rounded by
    // `radius`.
    void ringEdges(qreal radius = 0, QColor color = QColor(), qreal inset = 0);
    // A push button with the kit's ring in place of its style's own mark, and pressed by Enter
    // and Return as by Space. Its style sheet, when it has one, is made of rules.
    static void ringButton(QAbstractButton *button, qreal radius, QColor color = QColor(), qreal inset = 0);

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override;

private:
    explicit KeyboardFocus(QWidget *w);
    void setByKeyboard(bool byKeyboard);
    void showChange();

    QWidget *m_widget;
    bool m_byKeyboard = false;
    std::function<void()> m_onPress;
    QWidget *m_ring = nullptr;
};
