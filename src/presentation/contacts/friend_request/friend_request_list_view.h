#pragma once

// The "新的朋友" pane: the friend requests, each with the other party and its status.

#include "domain/entities/friend_request_item.h"
#include "presentation/contacts/friend_request/friend_request_bloc.h"

#include <QPointer>
#include <QWidget>

struct ContactServices;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

// One request: the other party, the message and the status or the "同意" button.
class FriendRequestRow : public QWidget {
    Q_OBJECT
public:
    // What the status column shows.
    enum class StatusKind { none, added, expired, acceptButton, waiting };
    static StatusKind statusKind(const FriendRequestItem &item);
    // "确定要添加 " + nickname (or "该用户" without a party) + " 为好友吗？"
    static QString acceptQuestion(const FriendRequestItem &item);

    FriendRequestRow(const FriendRequestItem &item, QWidget *parent = nullptr);
    const FriendRequestItem &item() const { return m_item; }

signals:
    void tapped();
    void acceptClicked();
    void contextMenuAt(QPoint globalPos);

protected:
    void mouseReleaseEvent(QMouseEvent *) override;
    void contextMenuEvent(QContextMenuEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    FriendRequestItem m_item;
};

class FriendRequestListView : public QWidget {
    Q_OBJECT
public:
    FriendRequestListView(ContactServices &services, FriendRequestBloc &bloc, QWidget *parent = nullptr);

    QList<FriendRequestRow *> rows() const;
    bool showsEmptyState() const;
    bool showsSpinner() const;

    // What a row's actions do (public so tests drive them without pointer events).
    void openProfile(const FriendRequestItem &item);
    void confirmAccept(const FriendRequestItem &item);
    void showRowMenu(const FriendRequestItem &item, QPoint globalPos);
    void openAddFriend();

private:
    void render(const FriendRequestState &state);
    void onScroll();

    ContactServices &m_services;
    FriendRequestBloc &m_bloc;
    utils::Subscription m_sub;
    int m_seenFailures = 0;

    QStackedLayout *m_stack;
    QWidget *m_spinnerPage;
    QWidget *m_emptyPage;
    QWidget *m_listPage;
    QScrollArea *m_scroll;
    QWidget *m_rowsHost;
    QVBoxLayout *m_rows;
    QWidget *m_moreSpinner;
};
