#pragma once

// Finds a user by vanity number and sends them a friend request; closes with true once
// a request was sent.

#include "presentation/contacts/dialogs/vanity_search.h"
#include "ui/base_dialog.h"

#include <QJsonObject>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
struct ContactServices;
class Spinner;

class BusyButton;

namespace contact_ui {
class Avatar;
}

class AddFriendDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;

    AddFriendDialog(ContactServices &services, QWidget *parent);

    // Opens the dialog and waits; true after a request was sent.
    static QCoro::Task<bool> present(ContactServices &services, QWidget *context);

    void search();
    void sendRequest();

    QLineEdit *field() const { return m_field; }
    bool isSearching() const { return m_search.searching(); }
    bool isSending() const { return m_sending; }
    std::optional<QString> error() const { return m_search.error(); }
    const std::optional<QJsonObject> &foundUser() const { return m_search.found(); }
    bool isSent() const { return m_sent; }
    // "已添加", "已发送" or "申请添加".
    QString actionText() const;
    bool requestSucceeded() const { return *m_outcome; }

private:
    QCoro::Task<> runSend(QString accid);
    void render();

    ContactServices &m_services;
    std::shared_ptr<bool> m_outcome = std::make_shared<bool>(false);
    VanitySearch m_search;
    bool m_sending = false;
    bool m_sent = false;

    QLineEdit *m_field;
    BusyButton *m_searchButton;
    Spinner *m_spinner;
    VanityResultCard *m_card;
    contact_ui::Avatar *m_avatar;
    QLabel *m_chip;
    BusyButton *m_apply;
};
