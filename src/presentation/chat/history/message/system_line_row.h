#pragma once

// The rows of a centred grey line in a rounded box: a tip or system message, a team
// notification whose names follow the cache, and the order "created" line.

#include "presentation/chat/history/message/message_route.h"
#include "utils/stream.h"

#include <im_types.h>

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class BizDataProvider;
class FilledLabel;
class QLabel;

class SystemLineRow : public QWidget {
public:
    SystemLineRow(const QString &text, QWidget *parent);
    void setText(const QString &text);
    int heightForWidth(int w) const override;
    bool hasHeightForWidth() const override { return true; }
    QLabel *label() const;

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void fit();
    FilledLabel *m_label;
    int m_natural = 0;
};

class TeamNotificationRow : public SystemLineRow {
public:
    TeamNotificationRow(std::shared_ptr<const im::Message> m, BizDataProvider *biz, QWidget *parent);
    void bind(std::shared_ptr<const im::Message> m);

private:
    static QString text(const im::Message &m, BizDataProvider *biz);
    std::shared_ptr<const im::Message> m_message;
    BizDataProvider *m_biz;
    QStringList m_ids;
    utils::Subscription m_sub;
};

// A tap copies the order number.
class OrderLineRow : public SystemLineRow {
public:
    OrderLineRow(const MessageRoute &route, std::function<void(const QString &)> onTap, QWidget *parent);
    void bind(const MessageRoute &route);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QString m_orderNo;
    std::function<void(const QString &)> m_onTap;
};
