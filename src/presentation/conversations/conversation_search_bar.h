#pragma once

// The strip above a conversation list: a search field that filters while the user types and
// a "+" button with a small popover menu ("添加好友", "创建群聊").

#include "ui/theme.h"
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

namespace search_bar {
constexpr int kFieldHeight = 30;
constexpr int kIconBox = 30;
constexpr int kIcon = 16;
constexpr int kAddIcon = 18;
constexpr int kAddPadding = 6;
constexpr int kAddGap = 4;
constexpr int kMarginH = 10;
constexpr int kMarginTop = 24;
constexpr int kMarginBottom = 12;
constexpr int kFieldRadius = 6;
constexpr int kAddRadius = 4;
constexpr int kHintPx = 12;
constexpr int kTextPx = 13;
constexpr quint32 kFill = 0xFFEBEBEB;
constexpr quint32 kIconColor = 0xFFC0C0C0;
constexpr quint32 kAccent = theme::kAccent;
constexpr int kCaretWidth = 1;
constexpr int kCaretHeight = 14;
constexpr quint32 kAddIconColor = 0x8A000000; // black at 54 %
} // namespace search_bar

// One entry of the popover.
struct PopoverMenuEntry {
    int glyph = 0; // a ChatGlyph
    QString label;
    std::function<void()> onTap;
};

// The popover over the whole window: a click outside the box closes it.
class PopoverMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 140;
    static constexpr int kArrow = 8;
    static constexpr int kRadius = 8;
    static constexpr int kInset = 5;
    static constexpr int kAnchorShift = 120;
    static constexpr int kGap = 4;

    // anchorRect in the coordinates of window.
    PopoverMenu(QWidget *window, QRect anchorRect, std::vector<PopoverMenuEntry> entries);
    QRect boxRect() const { return m_box; }
    int arrowX() const { return m_arrowX; }
    QList<QWidget *> rows() const { return m_rows; }
    void dismiss();

    // The arrow box's outline, arrow tip at (arrowX, 0).
    static QPainterPath outline(const QSizeF &size, qreal arrowX);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;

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
