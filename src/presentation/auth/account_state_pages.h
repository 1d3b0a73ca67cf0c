#pragma once

// The pages shown instead of home after sign-in: choosing the role once, a
// locked account and a banned account.

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QPushButton;

class RoleSelectionPage : public QWidget {
    Q_OBJECT
public:
    // Role numbers as UserRole: player 1, merchant 2.
    static constexpr int kPlayer = 1;
    static constexpr int kMerchant = 2;
    using SelectRole = std::function<QCoro::Task<>(int role)>;

    explicit RoleSelectionPage(SelectRole selectRole, QWidget *parent = nullptr);

    int selectedRole() const { return m_selected; }
    bool isBusy() const { return m_busy; }
    void selectRole(int role);
    QPushButton *confirmButton() const { return m_confirm; }

private:
    class RoleCard;
    QCoro::Task<> confirmSelection();
    void redraw();

    SelectRole m_selectRole;
    int m_selected = kPlayer;
    bool m_busy = false;
    RoleCard *m_playerCard;
    RoleCard *m_merchantCard;
    QPushButton *m_confirm;
};

class LockedPage : public QWidget {
    Q_OBJECT
public:
    explicit LockedPage(std::function<QCoro::Task<>()> logout, QWidget *parent = nullptr);
};

class BannedPage : public QWidget {
    Q_OBJECT
public:
    explicit BannedPage(QWidget *parent = nullptr);
};
