#pragma once

// The list of a team's members that opens above the composer's field when "@" is typed. It
// pages through the members 50 at a time, leaves out the signed-in user and the members
// already mentioned, and offers "所有人" to owners and managers.

#include "presentation/chat/composer/composer_services.h"
#include "utils/lifetime.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

class AvatarImages;

class MentionPickerContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;
    static constexpr int kRowHeight = 44;
    static constexpr int kMaxHeight = 220;
    static constexpr int kPageSize = 50;
    static constexpr int kLoadAheadPx = 100;
    static constexpr int kRedrawDelayMs = 300;

    struct Row {
        enum class Kind { all, member, loading } kind = Kind::member;
        QString accid;
        QString name;
        QString avatarUrl;
        bool operator==(const Row &) const = default;
    };

    MentionPickerContent(std::shared_ptr<ComposerServices> services, QString teamId, bool hasMentions,
                         QSet<QString> excludedAccids, std::function<void(QString, QString)> onSelected,
                         QWidget *parent = nullptr);
    ~MentionPickerContent() override;

    void setFilter(const QString &filter);
    const QString &filter() const { return m_filter; }
    // What the panel shows now, top to bottom.
    QList<Row> rows() const;
    int loadedCount() const { return int(m_members.size()); }
    bool isLoading() const { return m_isLoading; }
    bool hasMore() const { return m_hasMore; }
    bool canAtAll() const { return m_canAtAll; }
    // Picks the row at index as a click would.
    void choose(int index);
    // Scrolls to the end of the list (loads the next page when one is due).
    void scrollToEnd();
    void loadMembers();
    // Lays the rows out again (after the list was placed).
    void refresh() { rebuild(); }
    AvatarImages *avatars() const { return m_avatars; }
    // The list's canvas: row i is painted 4 + i * kRowHeight px from its top.
    QWidget *canvas() const;

private:
    class Canvas;
    QCoro::Task<> loadMembersTask();
    QCoro::Task<> checkAtAllPermission();
    void rebuild();
    void onScroll();
    QString ownAccid() const;

    std::shared_ptr<ComposerServices> m_services;
    QString m_teamId;
    bool m_hasMentions;
    QSet<QString> m_excluded;
    std::function<void(QString, QString)> m_onSelected;
    AvatarImages *m_avatars;
    QString m_filter;

    QList<im::TeamMember> m_members;
    bool m_isLoading = true;
    bool m_inFlight = false;
    bool m_hasMore = true;
    QString m_nextToken;
    bool m_canAtAll = false;
    utils::Subscription m_userSub;
    QList<Row> m_rows;

    class QScrollArea *m_scroll = nullptr;
    Canvas *m_canvas = nullptr;
    utils::Lifetime m_lifetime;
};

// The one open list, anchored above the composer's field.
class MentionPickerOverlay {
public:
    static void show(QWidget *anchor, const QString &filter, bool hasMentions, QSet<QString> excludedAccids,
                     std::function<void(QString, QString)> onSelected, QString teamId,
                     std::shared_ptr<ComposerServices> services);
    static void hide();
    static MentionPickerContent *current();
    static bool isOpen() { return current() != nullptr; }
};
