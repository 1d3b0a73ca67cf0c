#pragma once

// The strip above a conversation list: a search field that filters while the user types and
// a "+" button with a small popover menu ("添加好友", "创建群聊").

#include "presentation/conversations/conversation_list_style.h"
#include "utils/stream.h"

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

class PexoAppBlocs;
class QLineEdit;
class QToolButton;


// One entry of the popover.
struct PopoverMenuEntry {
    int glyph = 0; // a ChatGlyph
    QString label;
    std::function<void()> onTap;
};

// The popover over the whole window: a click outside the box closes it; it takes the keys of
// a desktop menu.
class PopoverMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 140;
    static constexpr int kArrow = 8;
    static constexpr int kRadius = 8;
    static constexpr int kInset = 5;
    static constexpr int kAnchorShift = 120;
    static constexpr int kGap = 4;

    // Opens at once in opener's window, above everything shown before it; anchorRect in the
    // coordinates of that window.
    PopoverMenu(QWidget *opener, QRect anchorRect, std::vector<PopoverMenuEntry> entries);
    QRect boxRect() const { return m_box; }
    int arrowX() const { return m_arrowX; }
    QList<QWidget *> rows() const { return m_rows; }
    void dismiss();

    // The arrow box's outline, arrow tip at (arrowX, 0).
    static QPainterPath outline(const QSizeF &size, qreal arrowX);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    // The page below gets none of the keys typed while the menu is open.
    void keyPressEvent(QKeyEvent *) override;

private:
    QRect m_box;
    int m_arrowX = 0;
    QList<QWidget *> m_rows;
};

class ConversationSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit ConversationSearchBar(PexoAppBlocs &blocs, QWidget *parent = nullptr);
    ~ConversationSearchBar() override;

    QLineEdit *field() const { return m_field; }
    QWidget *clearButton() const { return m_clear; }
    QWidget *addButton() const { return m_add; }
    QPointer<PopoverMenu> popover() const { return m_popover; }

    void showAddMenu();

private:
    void onInput(const QString &text);
    QCoro::Task<> createGroupFollowUp();

    PexoAppBlocs &m_blocs;
    QLineEdit *m_field;
    QWidget *m_clear;
    QWidget *m_add;
    utils::ReplaySubject<QString> m_textSubject{QString()};
    utils::Subscription m_textSub;
    QPointer<PopoverMenu> m_popover;
};
