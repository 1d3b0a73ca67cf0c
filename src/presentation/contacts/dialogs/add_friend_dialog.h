#pragma once

// Finds a user by vanity number and sends them a friend request; closes with true once
// a request was sent.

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
    bool isSearching() const { return m_searching; }
    bool isSending() const { return m_sending; }
    std::optional<QString> error() const { return m_error; }
    const std::optional<QJsonObject> &foundUser() const { return m_found; }
    bool isSent() const { return m_sent; }
    // "已添加", "已发送" or "申请添加".
    QString actionText() const;
    bool requestSucceeded() const { return *m_outcome; }

private:
    QCoro::Task<> runSearch(QString text);
    QCoro::Task<> runSend(QString accid);
    void render();

    ContactServices &m_services;
    std::shared_ptr<bool> m_outcome = std::make_shared<bool>(false);
    bool m_searching = false;
    bool m_sending = false;
    bool m_sent = false;
    std::optional<QString> m_error;
    std::optional<QJsonObject> m_found;
    int m_searchSeq = 0;

    QLineEdit *m_field;
    BusyButton *m_searchButton;
    Spinner *m_spinner;
    QLabel *m_errorLabel;
    QWidget *m_card;
    contact_ui::Avatar *m_avatar;
    QLabel *m_name;
    QLabel *m_vanity;
    QLabel *m_chip;
    BusyButton *m_apply;
};
