#pragma once

// The card of one group from the group list: avatar, name, announcement, the signed-in
// user's role in the group (from the cache after a forced reload) and "发消息".

#include "domain/entities/group_profile_data.h"
#include "ui/base_dialog.h"
#include "utils/stream.h"

#include <functional>

struct ContactServices;
class QLabel;
class QPushButton;
class BizDataProvider;
class Spinner;

class GroupDetailDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kAnnouncementFoldChars = 50;

    enum class Role { loading, owner, admin, member };

    GroupDetailDialog(ContactServices &services, GroupProfileData group, std::function<void()> onSendMessage, QWidget *parent);

    static QCoro::Task<> present(ContactServices &services, QWidget *context, GroupProfileData group, std::function<void()> onSendMessage);

    Role role() const { return m_role; }
    QString roleText() const;
    bool isAnnouncementExpanded() const { return m_expanded; }
    bool hasMoreButton() const;
    void toggleAnnouncement();
    void sendMessage();

private:
    void onChanged(const QString &tid);
    void renderRole();
    void renderAnnouncement();

    GroupProfileData m_group;
    std::function<void()> m_onSendMessage;
    BizDataProvider *m_biz;
    Role m_role = Role::loading;
    bool m_expanded = false;
    utils::Subscription m_sub;

    QLabel *m_announcement = nullptr;
    QPushButton *m_more = nullptr;
    QWidget *m_chip;
    QLabel *m_chipLabel;
    Spinner *m_chipSpinner;
};
