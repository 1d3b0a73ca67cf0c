#pragma once

// The look the sign-in, role, locked and banned pages share: a light grey-blue
// window with two large faint shapes and a centred white card; the backdrop paints
// the card and its shadow too.

#include <QColor>
#include <QFrame>
#include <QWidget>

class QVBoxLayout;

class AuthBackdrop : public QWidget {
    Q_OBJECT
public:
    explicit AuthBackdrop(QColor shapeColor, QWidget *parent = nullptr);

    // A white rounded card centred in a scroll area; returns the card's column.
    QVBoxLayout *addCard(int width, bool fixedWidth, int padding = 40);
    QFrame *card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_shape;
    QFrame *m_card = nullptr;
    QWidget *m_holder = nullptr;
    QWidget *m_viewport = nullptr;
};
