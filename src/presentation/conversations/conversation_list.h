#pragma once

// The list pane of one chat tab: the search bar and the rows of the conversation list
// (the ongoing tab keeps only teams with an active order). A click selects, a right click
// opens the mute / pin / read / delete menu; the rows on screen are preloaded.

#include "presentation/conversations/bloc/chat_type.h"
#include "presentation/conversations/bloc/conversation_bloc.h"
#include "presentation/conversations/bloc/conversation_list_state.h"
#include "presentation/conversations/conversation_list_style.h"
#include "utils/clock.h"
#include "utils/stream.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AvatarImages;
class PexoAppBlocs;
class ConversationListModel;
class ConversationRowDelegate;
class ConversationSearchBar;
class DotLoading;
class QLabel;
class QListView;
class QStackedWidget;
class QVariantAnimation;


class ConversationList : public QWidget {
    Q_OBJECT
public:
    using OnSelect = std::function<void(const ConversationModel &)>;

    ConversationList(ChatType tab, PexoAppBlocs &blocs, OnSelect onSelect, QWidget *parent = nullptr);
    ~ConversationList() override;

    ChatType tab() const { return m_tab; }
    ConversationSearchBar *searchBar() const { return m_searchBar; }
    QListView *listView() const { return m_view; }
    ConversationListModel *model() const { return m_model; }
    ConversationRowDelegate *delegate() const { return m_delegate; }
    AvatarImages *avatars() const { return m_avatars; }

    // What the list part shows now.
    enum class Shows { loading, empty, notFound, rows };
    Shows shows() const { return m_shows; }
    QString notFoundText() const;
    const ConversationRows &visibleConversations() const;
    const std::optional<QStringList> &lastPreloadIds() const { return m_lastPreloadIds; }

    // The row actions (the view's clicks come here).
    void clickRow(int row);
    void openMenu(int row, QPoint globalPos);
    // The menu of the row the keys are on, at that row.
    void openMenuAtCurrentRow();
    void preloadVisibleConversations();

    // Rows this list shows for a list state (tab filter, then keyword).
    static ConversationRows visibleRows(ChatType tab, const ConversationListState &state, BizDataProvider &biz);

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *obj, QEvent *ev) override;

private:
    void warmUpStep(int step);
    void applyListState(const ConversationListState &state, bool first);
    void applySelection();
    void onScroll();
    int calculatePreloadBuffer();
    void scrollToTop();
    QCoro::Task<> showDeleteConfirm(QString conversationId, QString name);

    ChatType m_tab;
    PexoAppBlocs &m_blocs;
    OnSelect m_onSelect;
    ConversationSearchBar *m_searchBar;
    QStackedWidget *m_stack;
    QWidget *m_loading;
    QLabel *m_empty;
    QLabel *m_notFound;
    QListView *m_view;
    ConversationListModel *m_model;
    ConversationRowDelegate *m_delegate;
    AvatarImages *m_avatars;
    QVariantAnimation *m_scrollAnim = nullptr;
    Shows m_shows = Shows::loading;
    std::optional<QStringList> m_lastPreloadIds;
    qreal m_lastScrollOffset = 0;
    qint64 m_lastScrollTime = 0;
    std::optional<int> m_lastSignal;
    // A hidden filtered tab filters its rows again only when it shows (a change would cost a
    // pass over every row).
    bool m_stateOutdated = false;
    utils::Timer m_scrollDebounce;
    utils::SubscriptionBag m_subs;
};
