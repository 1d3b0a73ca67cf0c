#pragma once

// The client as a user meets it: the demo world in an in-process devserver, and the
// client started through the start-up main() uses, pointed at that devserver. Only the
// token store's protector is a fake. The client's services live once per process, so a
// test program makes one of these and its cases sign in and out as users do.
//
// Waits poll for a state the user would see, capped at kWaitMs each; a road that needs
// longer waits for its intermediate states one after another. PEXO_TEST_WAIT_SCALE (a whole
// number) multiplies every cap, for sanitizer builds.

#include "devserver_fixture.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ChatMessageList;
class MenuItem;
class ConversationList;
class PexoApp;

namespace test_support {

// A wait ends as soon as its state is there; the cap is for a busy machine, where ctest runs
// as many suites as there are cores and a second has passed before a popup showed.
inline constexpr int kWaitMs = 3000;

// The demo world's people and places.
namespace demo {
inline const QString kPassword = QStringLiteral("pexo123456");
inline const QString kMerchantPhone = QStringLiteral("13800000001");
inline const QString kPlayer1Phone = QStringLiteral("13800000002");
inline const QString kPlayer2Phone = QStringLiteral("13800000003");
inline const QString kServicePhone = QStringLiteral("13800000004");
inline const QString kMerchant = QStringLiteral("demo_merchant");
inline const QString kPlayer1 = QStringLiteral("demo_player1");
inline const QString kPlayer2 = QStringLiteral("demo_player2");
inline const QString kService = QStringLiteral("demo_service");
inline const QString kMerchantName = QStringLiteral("星辰商家");
inline const QString kPlayer1Name = QStringLiteral("打手阿杰");
inline const QString kPlayer2Name = QStringLiteral("打手小鱼");
inline const QString kServiceName = QStringLiteral("客服小美");
inline const QString kOrderGroupName = QStringLiteral("王者荣耀上分·订单群");
inline const QString kOrderHallName = QStringLiteral("星辰接单大厅");
inline const QString kOrderNo = QStringLiteral("PXDEMO000001");
QString p2p(const QString &me, const QString &peer); // "<me>|1|<peer>"
QString team(const QString &me, const QString &tid); // "<me>|2|<tid>"
} // namespace demo

// Polls the event loop until the condition holds, at most ms.
bool waitUntil(const std::function<bool()> &condition, int ms = kWaitMs);

// With PEXO_E2E_SHOTS set to a folder, saves what the screen shows there as <name>.png (on xcb,
// the X server's pixels).
void saveShot(const QString &name);
// Waits for each in turn, each within its own kWaitMs; false names the first that failed.
bool waitSteps(const std::vector<std::pair<const char *, std::function<bool()>>> &steps, QString *failed,
               int ms = kWaitMs);

class E2eClient {
public:
    // adjust: changes to the devserver's settings before it starts (a larger upload cap…).
    // front: given the devserver's port, the port the client is to reach it on (a proxy's).
    explicit E2eClient(std::function<void(devserver::DevServerConfig &)> adjust = {},
                       std::function<quint16(quint16)> front = {});
    ~E2eClient();
    E2eClient(const E2eClient &) = delete;
    E2eClient &operator=(const E2eClient &) = delete;

    // Empty when the devserver and the client came up.
    const QString &startFailure() const { return m_startFailure; }

    DevServerFixture &server() { return *m_server; }
    // The devserver's process ends (its links close, what it held in memory is gone) and starts
    // again on the same port and database, as a user's server restart. Needs a database file.
    void stopServer();
    bool startServerAgain();
    bool serverUp() const { return m_server != nullptr; }
    PexoApp &window() { return *m_window; }

    // ---- The widget tree ----
    // The shown widget of that object name (the last one of several, the topmost in a stack).
    template <class T = QWidget>
    T *shown(const QString &objectName) const
    {
        T *found = nullptr;
        for (T *w : allWidgets<T>())
            if (w->objectName() == objectName && w->isVisible())
                found = w;
        return found;
    }
    template <class T>
    QList<T *> shownOfType() const
    {
        QList<T *> out;
        for (T *w : allWidgets<T>())
            if (w->isVisible())
                out << w;
        return out;
    }
    // The shown item of an open menu with that label.
    MenuItem *shownMenuItem(const QString &label) const;
    // Texts of the labels and buttons on screen, in all top-level windows.
    QStringList shownTexts() const;
    bool showsText(const QString &text) const;        // a shown text equal to it
    bool showsTextContaining(const QString &part) const;

    static void click(QWidget *w, std::optional<QPoint> at = std::nullopt);
    static void type(QWidget *field, const QString &text);
    // What the widget paints now.
    static QImage grab(QWidget *w);

    // ---- Roads ----
    // Signs in through the sign-in page; true once the conversation list shows rows.
    // ms: the wait for each step (an account with thousands of conversations needs longer).
    bool signIn(const QString &phone, const QString &password, QString *failed, int ms = kWaitMs);
    // Signs out through the settings menu and its confirmation; true once the sign-in page shows.
    bool signOut(QString *failed);
    QString signedInAccid() const;
    // Signs in as that account, signing the one before out first.
    bool become(const QString &phone, const QString &accid, QString *failed);

    // The conversation list of the 全部 tab and what its rows show.
    ConversationList *conversationList() const;
    struct RowLook {
        QString id;
        QString name;
        QString line;
        bool lineIsMention = false; // the @ line
        QString time;
        QString badge;
        QString avatarUrl;
        bool pinned = false;
        QRect rect; // in the list's viewport
    };
    QList<RowLook> rows() const;
    std::optional<RowLook> rowOf(const QString &conversationId) const;
    int rowIndexOf(const QString &conversationId) const;
    // Where the row stands among the rows that are not pinned (pinned ones lead the list).
    int unpinnedIndexOf(const QString &conversationId) const;
    // Clicks the row; true once its chat is open with history on screen.
    bool openConversation(const QString &conversationId, QString *failed);
    // Clicks the row; true once its chat is open (its history may still be on its way).
    bool clickConversation(const QString &conversationId, QString *failed);
    // The open chat shows message rows (not the loading dots).
    bool historyOnScreen() const;
    // The chat detail and message list of the 全部 tab.
    QWidget *chatDetail() const;
    // The label of the order status bar of the open chat, empty when there is none.
    QString orderStatusLabel() const;
    ChatMessageList *messageList() const;
    std::optional<QString> openConversationId() const;
    // The widgets of the rows the open chat's list has built (those on screen and a margin
    // around them; the widgets it keeps aside for later rows are not among them).
    QList<QWidget *> shownMessageRows() const;
    // Texts of the text messages on screen in the open chat.
    QStringList shownMessageTexts() const;
    // The rows, the open chat and its messages, for failure messages.
    QString describe() const;

    // ---- Other people ----
    // A signed-in session of a demo account, through the backend's password sign-in.
    QString tokenOf(const QString &phone);
    RequestOptions as(const QString &phone);
    // A text message sent by another account, through the devserver's IM service.
    HttpResult sendText(const QString &from, const QString &toAccid, const QString &text);
    HttpResult sendTeamText(const QString &from, const QString &tid, const QString &text);
    // The IM team id of a demo group, by name.
    QString teamIdNamed(const QString &groupName);

private:
    template <class T>
    static QList<T *> allWidgets()
    {
        QList<T *> out;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *t = qobject_cast<T *>(top))
                out << t;
            out << top->findChildren<T *>();
        }
        return out;
    }
    bool start();

    QTemporaryDir m_home;
    std::function<void(devserver::DevServerConfig &)> m_adjust;
    std::function<quint16(quint16)> m_front;
    devserver::DevServerConfig m_config;
    std::unique_ptr<DevServerFixture> m_server;
    PexoApp *m_window = nullptr;
    QString m_startFailure;
    QHash<QString, QString> m_tokens;
};

} // namespace test_support
