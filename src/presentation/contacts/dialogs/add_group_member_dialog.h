/*
 * Declares a dialog that keeps the lookup in m_search and the running invitation in m_adding, with
 * read-only accessors over both for code outside.
 */
#pragma once

// Finds a user by vanity number and adds them to one group; closes with true once the
// invitation went through.

#include "presentation/contacts/dialogs/vanity_search.h"
#include "ui/base_dialog.h"

#include <QJsonObject>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
struct ContactServices;

class BusyButton;

namespace contact_ui {
class Avatar;
}

class AddGroupMemberDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    AddGroupMemberDialog(ContactServices &services, QString tid, QWidget *parent);

    static QCoro::Task<bool> present(ContactServices &services, QWidget *context, QString tid);

    void search();
    void addMember();

    QLineEdit *field() const { return m_field; }
    bool isSearching() const { return m_search.searching(); }
    bool isAdding() const { return m_adding; }
    std::optional<QString> error() const { return m_search.error(); }
    const std::optional<QJsonObject> &foundUser() const { return m_search.found(); }
    bool showsJoinedTag() const;
    bool invited() const { return *m_outcome; }

private:
    QCoro::Task<> runAdd(qint64 userId);
    void render();

    ContactServices &m_services;
    // Must stay declared before m_search: members are built in this order, and the search callback
    // copies m_tid while m_search is being built.
    QString m_tid;
    // Shared so that present() can still read it after the dialog is destroyed. It starts false
    // and turns true only when the invitation succeeds.
    std::shared_ptr<bool> m_outcome = std::make_shared<bool>(false);
    VanitySearch m_search;
    bool m_adding = false;

    QLineEdit *m_field;
    BusyButton *m_searchButton;
    VanityResultCard *m_card;
    contact_ui::Avatar *m_avatar;
    QLabel *m_joined;
    BusyButton *m_add;
};
