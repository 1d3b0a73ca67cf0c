#pragma once

// The "群聊" pane: the user's order-hall groups; a row opens the group card, its bubble
// icon the group's conversation.

#include "domain/entities/group_profile_data.h"
#include "utils/row_list_model.h"
#include "utils/stream.h"

#include <QWidget>

class GroupListBloc;
struct GroupListState;
struct ContactServices;
class QLabel;
class QListView;
class QPushButton;
class QStackedLayout;

struct GroupRow {
    bool loadingMore = false; // the spinner entry at the end
    GroupProfileData group;
    bool operator==(const GroupRow &) const = default;
};

class GroupListModel : public RowListModel<GroupRow> {
public:
    using RowListModel::RowListModel;

protected:
    QVariant dataFor(const GroupRow &row, int role) const override;
};

class GroupListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 56;
    static constexpr int kLoadMoreLeadPx = 100;

    GroupListView(ContactServices &services, GroupListBloc &bloc, QWidget *parent = nullptr);

    // "a1|2|t1" for the signed-in account a1 and team t1.
    static QString conversationIdFor(const QString &ownAccid, const QString &tid);

    enum class Content { spinner, error, empty, list };
    Content content() const { return m_content; }
    QString errorText() const;
    QListView *listView() const { return m_list; }
    const GroupListModel &model() const { return *m_model; }
    // The bubble icon's area in a row's rectangle.
    static QRect chatIconRect(const QRect &row);

    void openGroupConversation(const QString &tid);
    void showGroupDetail(const GroupProfileData &group);
    void retry();

private:
    void render(const GroupListState &state);
    void onScroll();

    ContactServices &m_services;
    GroupListBloc &m_bloc;
    utils::Subscription m_sub;
    Content m_content = Content::spinner;

    QStackedLayout *m_stack;
    QWidget *m_spinnerPage;
    QWidget *m_errorPage;
    QLabel *m_errorText;
    QWidget *m_emptyPage;
    QWidget *m_listPage;
    QListView *m_list;
    GroupListModel *m_model;
};
