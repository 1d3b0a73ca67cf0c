/*
 * Replaces the sign-in port and the home services with objects that log the calls made on them and
 * let a test push state back to the widgets. FakeSignInPort holds one view state and signals each
 * replacement, NoticeRecorder listens on the notice bus for as long as it lives, and
 * RecordingHomeServices serves its streams from public subjects. A test builds the widget on a
 * fake, acts on it, then compares the logged strings, so their exact format is part of what the
 * tests depend on.
 */
#pragma once

// Fakes shared by the shell's widget tests.

#include "presentation/auth/sign_in_port.h"
#include "presentation/home/home_services.h"
#include "ui/notice.h"

#include <QStringList>

// Records every event; screen switches, the agreement and the eyes change the state as the holder would.
class FakeSignInPort : public SignInPort {
public:
    SignInViewState s;
    QStringList calls;

    SignInViewState state() const override { return s; }
    // Stores the state before emitting, so a slot that calls state() sees the new one. The signal
    // goes out even if nothing changed.
    void set(const SignInViewState &next)
    {
        s = next;
        emit stateChanged();
    }
    // Besides the screen, this drops the old error and success and hides both password fields
    // again. The log holds the enum's number, not its name.
    void switchScreen(SignInScreen screen) override
    {
        calls << QStringLiteral("switchScreen(%1)").arg(int(screen));
        auto n = s;
        n.screen = screen;
        n.error.reset();
        n.success.reset();
        n.obscurePassword = n.obscureConfirm = true;
        set(n);
    }
    void userAgreed(bool checked) override
    {
        calls << QStringLiteral("userAgreed(%1)").arg(checked);
        auto n = s;
        n.checked = checked;
        set(n);
    }
    // This and the login, register and reset calls below only log. The state does not move until
    // the test calls set() with the outcome it wants.
    void sendSmsCode(const QString &phone) override { calls << "sendSmsCode(" + phone + ")"; }
    void loginWithSms(const QString &phone, const QString &code) override
    {
        calls << "loginWithSms(" + phone + "," + code + ")";
    }
    void loginWithPassword(const QString &phone, const QString &password) override
    {
        calls << "loginWithPassword(" + phone + "," + password + ")";
    }
    void registerAccount(const QString &phone, const QString &code, const QString &password) override
    {
        calls << "register(" + phone + "," + code + "," + password + ")";
    }
    void resetPassword(const QString &phone, const QString &code, const QString &password) override
    {
        calls << "resetPassword(" + phone + "," + code + "," + password + ")";
    }
    // Field 0 is the password and any other number the confirmation; the flag is flipped, so two
    // calls restore it.
    void toggleObscure(int field) override
    {
        calls << QStringLiteral("toggleObscure(%1)").arg(field);
        auto n = s;
        (field == 0 ? n.obscurePassword : n.obscureConfirm) ^= true;
        set(n);
    }
};

// Collects the texts of every notice asked for.
class NoticeRecorder {
public:
    NoticeRecorder()
    {
        // The connection has no context object that would end it, and the lambda holds this, so
        // the handle is kept for the destructor to disconnect. Without that, a later notice would
        // write into a destroyed recorder.
        m_conn = QObject::connect(&utils::NoticeBus::instance(), &utils::NoticeBus::requested,
                                  [this](const QString &t, utils::NoticeKind k, int ms) {
                                      texts << t;
                                      kinds << k;
                                      durations << ms;
                                  });
    }
    ~NoticeRecorder() { QObject::disconnect(m_conn); }
    // The three lists grow together: the same index in texts, kinds and durations describes one
    // notice.
    QStringList texts;
    QList<utils::NoticeKind> kinds;
    QList<int> durations;

private:
    QMetaObject::Connection m_conn;
};

// Home services that record what the page asks of them.
class RecordingHomeServices : public HomeSignInState,
                              public HomeAccountActions,
                              public HomeSoundPreference,
                              public HomeDialogs,
                              public HomeTipSound,
                              public HomeConversations,
                              public HomeFriendRequests {
public:
    // Lets a test pass this object where HomeServices is expected.
    operator HomeServices() { return HomeServices::of(*this); }

    // Optional and not owned. Several fakes given the same list show the order of calls between
    // them, which the separate calls lists cannot.
    QStringList *log = nullptr;
    QStringList calls;
    bool muted = false;
    bool failSetMute = false;
    bool updateFound = false;
    bool storedUpdate = false;
    int friendRequests = 0;
    // currentAvatar and currentNameInitial return these two fields, not the latest subject value,
    // so a test that changes the avatar everywhere must set the field and push to the subject.
    QString avatarNow;
    QString initialNow = QStringLiteral("张");
    std::function<bool(const QString &)> isOpen;
    std::function<bool(const QString &)> isMuted;
    utils::ReplaySubject<int> status{2};
    utils::ReplaySubject<QString> avatarSubject;
    utils::ReplaySubject<QString> initialSubject;
    utils::ReplaySubject<bool> hasUpdateSubject{false};
    utils::PublishSubject<int> totalUnread;
    utils::ReplaySubject<std::optional<QString>> current{std::optional<QString>()};
    utils::PublishSubject<int> friendUpdates;

    void note(const QString &c)
    {
        calls << c;
        if (log)
            log->append(c);
    }

    utils::Stream<int> authStatus() override { return status.stream(); }
    utils::Stream<QString> avatar() override { return avatarSubject.stream(); }
    utils::Stream<QString> nameInitial() override { return initialSubject.stream(); }
    QString currentAvatar() override { return avatarNow; }
    QString currentNameInitial() override { return initialNow; }
    QString currentPhone() override { return QStringLiteral("13800000000"); }
    QString fullUrl(const QString &path) override { return path.startsWith("http") ? path : "http://media/" + path; }
    QCoro::Task<> sendSmsCode(QString phone, bool check) override
    {
        note(QStringLiteral("sendSmsCode(%1,%2)").arg(phone).arg(check));
        co_return;
    }
    QCoro::Task<> resetPassword(QString phone, QString code, QString pw) override
    {
        note("resetPassword(" + phone + "," + code + "," + pw + ")");
        co_return;
    }
    QCoro::Task<> logout() override
    {
        note("logout");
        co_return;
    }
    bool isMute() override { return muted; }
    QCoro::Task<> setMute(bool m) override
    {
        note(QStringLiteral("setMute(%1)").arg(m));
        // Thrown inside the coroutine, so it reaches whoever awaits the task. The call is already
        // logged and muted keeps its old value.
        if (failSetMute)
            throw std::runtime_error("store failed");
        muted = m;
        co_return;
    }
    utils::Stream<bool> hasUpdate() override { return hasUpdateSubject.stream(); }
    QCoro::Task<bool> checkUpdateOnStartup() override
    {
        note("checkUpdateOnStartup");
        // A found update stays stored, so showStoredUpdateDialog returns true from then on, even
        // if updateFound is later cleared.
        if (updateFound)
            storedUpdate = true;
        co_return updateFound;
    }
    bool showStoredUpdateDialog(QWidget *) override
    {
        // The logged name is shorter than the method's. The entry is made even when there is no
        // stored update and the result is false.
        note("showUpdateDialog");
        return storedUpdate;
    }
    void showVersionInfoDialog(QWidget *) override { note("showVersionInfo"); }
    void showOwnProfileDialog(QWidget *) override { note("showOwnProfile"); }
    void notificationInit(bool m) override { note(QStringLiteral("notificationInit(%1)").arg(m)); }
    // The predicate is kept so that a test can call isOpen itself. It is empty before this call
    // and after clearConversationPredicates, and calling an empty one throws.
    void setIsConversationOpen(std::function<bool(const QString &)> p) override
    {
        note("setIsConversationOpen");
        isOpen = std::move(p);
    }
    void setIsConversationMuted(std::function<bool(const QString &)> p) override
    {
        note("setIsConversationMuted");
        isMuted = std::move(p);
    }
    void clearConversationPredicates() override
    {
        note("clearConversationPredicates");
        isOpen = {};
        isMuted = {};
    }
    void notificationMute() override { note("mute"); }
    void notificationUnmute() override { note("unmute"); }
    void notificationDispose() override { note("notificationDispose"); }
    utils::Stream<int> totalUnreadCount() override { return totalUnread.stream(); }
    utils::Stream<std::optional<QString>> currentConversationIdChanged() override { return current.stream(); }
    // Logs the id, or "none" when there is no conversation, but does not push to current; the test
    // emits that change itself.
    void setCurrentConversation(std::optional<QString> id) override
    {
        note("setCurrentConversation(" + id.value_or("none") + ")");
    }
    void clearConversationUnreadCount(const QString &id) override { note("clearUnread(" + id + ")"); }
    utils::Stream<int> friendRequestUnreadUpdated() override { return friendUpdates.stream(); }
    int friendRequestUnreadCount() override { return friendRequests; }
};
