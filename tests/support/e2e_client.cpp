/*
 * Starts a devserver and the client in one test process, works the client's widgets with simulated
 * mouse and key events, and reads back what they show. The constructor runs start(), which puts
 * the environment, server address and IM options in place before it creates the window and
 * launches the services. Actions such as signIn() and openConversation() look up shown widgets,
 * click them and poll through waitUntil() or waitSteps() for the resulting state, passing a reason
 * back through `failed`. Reads walk the widget tree afresh on each call. Messages from other
 * accounts bypass the window and go to the devserver through m_server.
 */
#include "e2e_client.h"

#include "api/api_config.h"
#include "api/http_client.h"
#include "api/nim/nim_service.h"
#include "app/app_graph.h"
#include "app/startup.h"
#include "presentation/auth/agreement_checkbox.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/conversations/conversation_row_delegate.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/chat/history/virtual_row_list.h"
#include "presentation/pexo_app.h"
#include "recording_server.h"
#include "service/auth/auth_service.h"
#include "service/storage_service.h"
#include "ui/login_input.h"
#include "ui/popup_menu.h"
#include "ui/toolkit_texts.h"
#include "utils/bloc.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSqlQuery>
#include <QTest>
#include <QTextDocumentFragment>

#include <algorithm>

namespace test_support {

namespace demo {
// The arguments are not interchangeable: p2p("a", "b") gives "a|1|b", p2p("b", "a") gives "b|1|a",
// so each side of a chat has its own id.
QString p2p(const QString &me, const QString &peer)
{
    return me + QStringLiteral("|1|") + peer;
}
QString team(const QString &me, const QString &tid)
{
    return me + QStringLiteral("|2|") + tid;
}
} // namespace demo

bool waitUntil(const std::function<bool()> &condition, int ms)
{
    // Instrumented builds run several times slower; their runner stretches every cap.
    static const int scale = std::max(1, qEnvironmentVariableIntValue("PEXO_TEST_WAIT_SCALE"));
    // An unset or non-numeric variable reads as 0, which max() lifts to 1, so a cap is never
    // shortened; a scale of 4 turns 3000 ms into 12000. The value is read once, on the first call.
    return QTest::qWaitFor([&] { return condition(); }, ms * scale);
}

void saveShot(const QString &name)
{
    const QString folder = qEnvironmentVariable("PEXO_E2E_SHOTS");
    if (folder.isEmpty() || !QGuiApplication::primaryScreen())
        return;
    // Window 0 stands for the whole screen. The result of save() is dropped, so a folder that does
    // not exist gives no picture and no failure.
    QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

bool waitSteps(const std::vector<std::pair<const char *, std::function<bool()>>> &steps, QString *failed, int ms)
{
    // Each step gets the full `ms`, so three steps at 3000 may take 9000 in all. Later steps are
    // not tried once one has failed, and `failed` is written only then.
    for (const auto &[name, condition] : steps) {
        if (!waitUntil(condition, ms)) {
            if (failed)
                *failed = QString::fromUtf8(name);
            return false;
        }
    }
    return true;
}

namespace {

// What a label reads as on screen: rich text without its markup.
QString shownTextOf(const QLabel *label)
{
    // A plain-text label shows its tags literally, so "<b>Hi</b>" comes back unchanged there,
    // while a label that renders it as rich text gives "Hi".
    if (label->textFormat() == Qt::PlainText || !Qt::mightBeRichText(label->text()))
        return label->text();
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
}

// Returns false in every case so that callers can write `return fail(...)`; a null `failed` just
// drops the reason.
bool fail(QString *failed, const QString &why)
{
    if (failed)
        *failed = why;
    return false;
}

} // namespace

// A failed start still leaves an object behind, so a test checks startFailure() before window(),
// whose pointer is null if the devserver did not start. The general text covers an exit from
// start() that set no reason.
E2eClient::E2eClient(std::function<void(devserver::DevServerConfig &)> adjust, std::function<quint16(quint16)> front)
    : m_adjust(std::move(adjust)), m_front(std::move(front))
{
    if (!start() && m_startFailure.isEmpty())
        m_startFailure = QStringLiteral("start-up failed");
}

E2eClient::~E2eClient()
{
    // The window goes while the devserver still exists. The zero-length wait then runs queued
    // events and deferred deletions once before the server is destroyed.
    delete m_window;
    QTest::qWait(0);
    m_server.reset();
}

bool E2eClient::start()
{
    if (!m_home.isValid())
        return false;
    // Everything the client keeps on disk goes below a folder of its own.
    const QString home = m_home.path();
    // Set before the client's services are first used, because a path resolved earlier would point
    // at the real home folder. The XDG variables are set too, as values inherited from the shell
    // would win over the defaults below HOME.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/cache")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (home + QStringLiteral("/documents")).toUtf8());

    auto config = DevServerFixture::defaultConfig();
    config.seed = QStringLiteral("demo");
    // Runs after the defaults and the seed, so a test can override either of them.
    if (m_adjust)
        m_adjust(config);
    // Kept as adjusted, so that startServerAgain() brings up a server with the same settings.
    m_config = config;
    m_server = std::make_unique<DevServerFixture>(config);
    if (!m_server->started()) {
        m_startFailure = QStringLiteral("the devserver did not start");
        return false;
    }

    // The build settings, but this devserver.
    const quint16 port = m_front ? m_front(m_server->server().port()) : m_server->server().port();
    ApiConfig api = ApiConfig::fromBuildSettings();
    api.baseUrl = QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port);
    HttpClient::reset(api);
    StorageService::instance().setTokenProtector(std::make_unique<FakeTokenProtector>());
    // What main() builds first: the graph, which wires the services before it takes them.
    appGraph();
    im::InitOptions im = NimService::defaultInitOptions();
    im.sdkRootDir = home + QStringLiteral("/im");
    im.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(port));
    NimService::instance().setInitOptions(im);

    // What main() does before the single-instance check and after it.
    ui::useToolkitTexts();
    QApplication::setQuitOnLastWindowClosed(false);
    m_window = new PexoApp(appPages());
    prepareWindow(*m_window);
    PexoApp *root = m_window;
    // Nothing here takes the result of startServices(); start() learns how far it got only from
    // the page that shows up in the wait below.
    utils::fireAndForget("e2e", [root] { return startServices(*root); });

    // currentPage() alone does not prove that the page's widget exists and is visible, and
    // signIn() needs that widget to click on.
    if (!waitUntil([this] {
            return m_window->isVisible() && m_window->currentPage() == AppPage::login && m_window->page()
                   && m_window->page()->isVisible();
        })) {
        m_startFailure = QStringLiteral("the sign-in page did not show");
        return false;
    }
    return true;
}

void E2eClient::stopServer()
{
    // Read before the server goes, since the settings may have asked for just a free port. The
    // restarted server has to listen where the client already connects. Needs a running server.
    m_config.port = m_server->server().port();
    m_server.reset();
}

bool E2eClient::startServerAgain()
{
    // An in-memory database ends with its server, so a restart could not bring the same data back.
    // Callers go by the return value: serverUp() only tells that a fixture object exists.
    if (m_server || m_config.databasePath == QLatin1String(":memory:"))
        return false;
    m_server = std::make_unique<DevServerFixture>(m_config);
    return m_server->started();
}

MenuItem *E2eClient::shownMenuItem(const QString &label) const
{
    // Takes the first match with exactly this label, whereas shown() takes the last.
    for (MenuItem *item : shownOfType<MenuItem>())
        if (item->label() == label)
            return item;
    return nullptr;
}

QStringList E2eClient::shownTexts() const
{
    // Grouped by kind of widget, not by place on screen, and repeated texts stay in the list.
    // Shown means isVisible(), which also holds for widgets that are scrolled out of view or
    // covered.
    QStringList out;
    for (QLabel *l : shownOfType<QLabel>())
        if (!l->text().isEmpty())
            out << shownTextOf(l);
    for (TextMessageContent *t : shownOfType<TextMessageContent>())
        out << t->plainText();
    for (QAbstractButton *b : shownOfType<QAbstractButton>())
        if (!b->text().isEmpty())
            out << b->text();
    // text() returns what was typed even where a password field displays dots; placeholder texts
    // are not included.
    for (QLineEdit *e : shownOfType<QLineEdit>())
        if (!e->text().isEmpty())
            out << e->text();
    return out;
}

bool E2eClient::showsText(const QString &text) const
{
    // Compares whole texts: a button reading "退出登录" does not satisfy a search for "退出".
    return shownTexts().contains(text);
}

bool E2eClient::showsTextContaining(const QString &part) const
{
    for (const QString &t : shownTexts())
        if (t.contains(part))
            return true;
    return false;
}

void E2eClient::click(QWidget *w, std::optional<QPoint> at)
{
    // A missing widget is passed over, so callers can hand in shown(...) directly and the wait
    // that follows reports what did not appear. `at` is in the widget's own coordinates.
    if (!w)
        return;
    QTest::mouseClick(w, Qt::LeftButton, {}, at.value_or(w->rect().center()));
}

void E2eClient::type(QWidget *field, const QString &text)
{
    // Old content is selected and deleted with a key press, as a user would, so the field emits
    // its editing signals, which setText() would not do in full. In other widgets the text is
    // added to what is there. `field` must not be null.
    if (auto *edit = qobject_cast<QLineEdit *>(field)) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
    }
    QTest::keyClicks(field, text);
}

QImage E2eClient::grab(QWidget *w)
{
    return w ? w->grab().toImage() : QImage();
}

bool E2eClient::signIn(const QString &phone, const QString &password, QString *failed, int ms)
{
    // Does not sign anybody out; become() does that first where it is needed.
    if (m_window->currentPage() != AppPage::login)
        return fail(failed, QStringLiteral("not on the sign-in page"));
    // The page may be showing another form, in which case its link leads to the password form. The
    // form is looked up again afterwards, because it was not shown before.
    if (!shown("passwordLoginForm")) {
        click(shown("toPasswordLink"));
        if (!waitUntil([this] { return shown("passwordLoginForm") != nullptr; }))
            return fail(failed, QStringLiteral("no password form"));
    }
    QWidget *form = shown("passwordLoginForm");
    auto *phoneInput = form->findChild<LoginInput *>("phoneInput");
    auto *passwordInput = form->findChild<LoginInput *>("passwordInput");
    auto *agreement = form->findChild<AgreementCheckbox *>();
    auto *submit = form->findChild<AuthSubmitButton *>();
    if (!phoneInput || !passwordInput || !agreement || !submit)
        return fail(failed, QStringLiteral("the password form lacks a field"));
    type(phoneInput->field(), phone);
    type(passwordInput->field(), password);
    // A click on a ticked box would untick it, so it is clicked only when needed.
    if (!agreement->isTicked())
        click(agreement->findChild<QWidget *>("agreementBox"));
    if (!waitUntil([agreement] { return agreement->isTicked(); }))
        return fail(failed, QStringLiteral("the agreement box did not tick"));
    click(submit);
    // The steps follow the order in which the states appear. The last one needs an account with at
    // least one conversation; for an empty list it runs into its cap.
    return waitSteps({{"home page", [this] { return m_window->currentPage() == AppPage::home; }},
                      {"conversation list", [this] { return conversationList() != nullptr; }},
                      {"conversation rows", [this] { return !rows().isEmpty(); }}},
                     failed, ms);
}

bool E2eClient::signOut(QString *failed)
{
    click(shown("settingsButton"));
    QWidget *item = nullptr;
    // Every poll searches afresh, because the menu opens some time after the click. If several
    // items match, the last one is taken.
    if (!waitUntil([&] {
            for (QWidget *w : shownOfType<QWidget>())
                if (w->objectName() == QLatin1String("popupItem") && w->accessibleName() == QStringLiteral("退出登录"))
                    item = w;
            return item != nullptr;
        }))
        return fail(failed, QStringLiteral("no 退出登录 in the settings menu"));
    click(item);
    QAbstractButton *confirm = nullptr;
    // A disabled button does not count, so the click below waits until the confirmation accepts
    // it.
    if (!waitUntil([&] {
            for (QAbstractButton *b : shownOfType<QAbstractButton>())
                if (b->text() == QStringLiteral("退出登录") && b->isEnabled())
                    confirm = b;
            return confirm != nullptr;
        }))
        return fail(failed, QStringLiteral("no sign-out confirmation"));
    click(confirm);
    return waitSteps({{"sign-in page", [this] {
                           return m_window->currentPage() == AppPage::login && m_window->page()
                                  && m_window->page()->isVisible();
                       }}},
                     failed);
}

QString E2eClient::signedInAccid() const
{
    const auto user = AuthService::instance().currentUser();
    return user ? user->accid : QString();
}

// `accid` decides whether a switch is needed and `phone` does the signing in, so both must belong
// to the same account. That account must use demo::kPassword.
bool E2eClient::become(const QString &phone, const QString &accid, QString *failed)
{
    if (signedInAccid() == accid)
        return true;
    if (!signedInAccid().isEmpty() && !signOut(failed))
        return false;
    return signIn(phone, demo::kPassword, failed);
}

QString E2eClient::orderStatusLabel() const
{
    QWidget *detail = chatDetail();
    QWidget *bar = detail ? detail->findChild<QWidget *>("orderStatusBar") : nullptr;
    if (!bar || !bar->isVisible())
        return {};
    // Hidden labels are skipped, and the first visible one gives the text.
    for (auto *label : bar->findChildren<QLabel *>("statusLabel"))
        if (label->isVisible())
            return label->text();
    return {};
}

ConversationList *E2eClient::conversationList() const
{
    return shown<ConversationList>(QStringLiteral("conversationListAll"));
}

QList<E2eClient::RowLook> E2eClient::rows() const
{
    QList<RowLook> out;
    ConversationList *list = conversationList();
    // While the list shows something other than rows, the result is empty; the last step of
    // signIn() relies on this to keep waiting.
    if (!list || list->shows() != ConversationList::Shows::rows)
        return out;
    ConversationListModel *model = list->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const ConversationRowPtr &row = model->row(i);
        const ConversationRowDelegate::Look look = list->delegate()->lookOf(*row);
        // Members are filled by position, so swapping neighbouring strings such as name and line
        // would still compile. Every model row is included, and the rect of one that is scrolled
        // away lies outside the viewport.
        out << RowLook{row->conversationId(), look.name, look.line, look.lineIsMention, look.time, look.badge,
                       look.avatarUrl, look.pinned, list->listView()->visualRect(model->index(i))};
    }
    return out;
}

std::optional<E2eClient::RowLook> E2eClient::rowOf(const QString &conversationId) const
{
    for (const RowLook &r : rows())
        if (r.id == conversationId)
            return r;
    return std::nullopt;
}

int E2eClient::rowIndexOf(const QString &conversationId) const
{
    const QList<RowLook> all = rows();
    for (int i = 0; i < all.size(); ++i)
        if (all[i].id == conversationId)
            return i;
    return -1;
}

int E2eClient::unpinnedIndexOf(const QString &conversationId) const
{
    // With A pinned above B and C, C gives 1 here and 2 in rowIndexOf(). A pinned row gives -1,
    // like an unknown id.
    int i = 0;
    for (const RowLook &r : rows()) {
        if (r.pinned)
            continue;
        if (r.id == conversationId)
            return i;
        ++i;
    }
    return -1;
}

bool E2eClient::openConversation(const QString &conversationId, QString *failed)
{
    return clickConversation(conversationId, failed)
           && waitSteps({{"history on screen", [this] { return historyOnScreen(); }}}, failed);
}

bool E2eClient::clickConversation(const QString &conversationId, QString *failed)
{
    ConversationList *list = conversationList();
    if (!list)
        return fail(failed, QStringLiteral("no conversation list"));
    const int i = list->model()->indexOfId(conversationId);
    if (i < 0)
        return fail(failed, QStringLiteral("no row for ") + conversationId);
    QListView *view = list->listView();
    const QModelIndex index = list->model()->index(i);
    // Scrolled first, because the rect of a row out of view lies outside the viewport and the
    // click would miss it. The click goes to the viewport, which receives an item view's mouse
    // events.
    view->scrollTo(index);
    click(view->viewport(), view->visualRect(index).center());
    // No open chat gives an empty optional, which equals no id. If this chat was open already, the
    // step passes at once.
    return waitSteps({{"chat open", [&] { return openConversationId() == conversationId; }}}, failed);
}

bool E2eClient::historyOnScreen() const
{
    // Rows built behind the loading dots (messages that came while the page was on its way)
    // are not on screen yet.
    ChatMessageList *list = messageList();
    // Needs both a known row and a built widget. A chat without messages never meets this, so
    // openConversation() fails on one.
    return list && list->rows()->isVisible() && list->rows()->rowCount() > 0 && list->rows()->builtRowCount() > 0;
}

QWidget *E2eClient::chatDetail() const
{
    return shown(QStringLiteral("chatDetailAll"));
}

ChatMessageList *E2eClient::messageList() const
{
    QWidget *detail = chatDetail();
    if (!detail)
        return nullptr;
    // The detail may hold several message lists, so the visible one is picked.
    for (auto *list : detail->findChildren<ChatMessageList *>())
        if (list->isVisible())
            return list;
    return nullptr;
}

std::optional<QString> E2eClient::openConversationId() const
{
    // Empty both when no list is visible and when the visible list has no conversation.
    ChatMessageList *list = messageList();
    return list ? list->conversation() : std::nullopt;
}

QList<QWidget *> E2eClient::shownMessageRows() const
{
    QList<QWidget *> out;
    ChatMessageList *list = messageList();
    if (!list || !list->rows()->isVisible())
        return out;
    // rowWidget() gives null for rows without a widget, and these are left out, so positions in
    // the result are not row numbers.
    for (int r = 0; r < list->rows()->rowCount(); ++r)
        if (QWidget *row = list->rows()->rowWidget(r))
            out << row;
    return out;
}

QStringList E2eClient::shownMessageTexts() const
{
    QStringList out;
    for (QWidget *row : shownMessageRows())
        for (auto *text : row->findChildren<TextMessageContent *>())
            if (text->isVisible())
                out << text->plainText();
    return out;
}

QString E2eClient::describe() const
{
    QStringList out;
    out << QStringLiteral("open: ") + openConversationId().value_or(QStringLiteral("none"));
    out << QStringLiteral("messages: ") + shownMessageTexts().join(QStringLiteral(" / "));
    // All five values go into one arg() call, so a "%1" inside a message text is not taken for a
    // placeholder.
    for (const RowLook &r : rows())
        out << QStringLiteral("[%1 \"%2\" \"%3\" %4%5]").arg(r.id, r.name, r.line, r.badge,
                                                            r.pinned ? QStringLiteral(" pinned") : QString());
    return out.join(QLatin1Char('\n'));
}

QString E2eClient::tokenOf(const QString &phone)
{
    if (const auto it = m_tokens.constFind(phone); it != m_tokens.constEnd())
        return *it;
    // Opens a session apart from the client's own, so the window's sign-in state does not matter.
    const HttpResult r = m_server->post(QStringLiteral("/auth/login/password"),
                                        {{"phone", phone}, {"password", demo::kPassword}});
    const QString token = r.data().toObject().value(QStringLiteral("session_token")).toString();
    // An empty token is not kept, so a failed sign-in is tried again on the next call.
    if (!token.isEmpty())
        m_tokens.insert(phone, token);
    return token;
}

RequestOptions E2eClient::as(const QString &phone)
{
    // Everything but the token keeps its default, so the request is signed with a fresh nonce. If
    // the sign-in failed, the token is empty and no Authorization header is sent.
    RequestOptions o;
    o.token = tokenOf(phone);
    return o;
}

HttpResult E2eClient::sendText(const QString &from, const QString &toAccid, const QString &text)
{
    // The result is the devserver's answer only. The window gets the message over its own
    // connection, so a test still has to wait for it to show.
    return m_server->dev("POST", QStringLiteral("/im/send"), {{"from", from}, {"to", toAccid}, {"text", text}});
}

HttpResult E2eClient::sendTeamText(const QString &from, const QString &tid, const QString &text)
{
    return m_server->dev("POST", QStringLiteral("/im/send"), {{"from", from}, {"teamId", tid}, {"text", text}});
}

QString E2eClient::teamIdNamed(const QString &groupName)
{
    QSqlQuery q(m_server->server().db());
    // Names may repeat, so the lowest id wins and the answer stays the same from call to call. A
    // failed query and an unknown name both give an empty string.
    q.prepare(QStringLiteral("SELECT tid FROM groups WHERE name = ? ORDER BY id LIMIT 1"));
    q.addBindValue(groupName);
    if (!q.exec() || !q.next())
        return {};
    return q.value(0).toString();
}

} // namespace test_support
