#pragma once

// The rounded white card of the two invitations (a group, a merchant team).

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class InviteCard : public QWidget {
public:
    InviteCard(const QString &title, const QString &subtitle, const QString &text, std::optional<QString> avatar,
               std::function<void()> onTap, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *o, QEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    std::function<void()> m_onTap;
    std::optional<QString> m_avatar;
    QWidget *m_icon = nullptr;
    QImage m_image;
};
