#pragma once

// The remark of an order header: the link and the popover it opens.

#include "utils/lifetime.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class OrderGlyphView;
class QLabel;

class RemarkDropdownMenu;

// "备注" with a small circled arrow (opens the popover) or the inert "无备注".
class RemarkLink : public QWidget {
public:
    explicit RemarkLink(QWidget *parent = nullptr);
    ~RemarkLink() override;
    void setTexts(const QString &shown, const std::optional<QString> &other);
    bool isClickable() const { return m_clickable; }
    QString text() const;
    RemarkDropdownMenu *openMenu() const { return m_menu; }
    // Opens the popover under the link (what a click does).
    void showRemarkMenu();
    void disposeRemarkOverlay();

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QString m_shown;
    std::optional<QString> m_other;
    bool m_clickable = false;
    QLabel *m_label = nullptr;
    OrderGlyphView *m_icon = nullptr;
    QPointer<RemarkDropdownMenu> m_menu;
    // Last, so it ends first: false as soon as ~RemarkLink has run.
    utils::Lifetime m_alive;
};

// Covers the whole window; a click beside the popover dismisses it.
class RemarkDropdownMenu : public QWidget {
public:
    RemarkDropdownMenu(const QRect &anchorInWindow, std::function<void()> onDismiss,
                       const std::optional<QString> &struck, const QString &current, QWidget *window);
    QRect popoverRect() const { return m_box; }
    QStringList shownTexts() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    // The page below gets none of the keys typed while the popover is open.
    void keyPressEvent(QKeyEvent *e) override;

private:
    QRect m_box;
    qreal m_tipX = 0;
    std::function<void()> m_onDismiss;
    QWidget *m_content = nullptr;
};
