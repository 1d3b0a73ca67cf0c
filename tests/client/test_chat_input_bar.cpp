// The composer against the IM wrapper over a scripted SDK, the business cache and the fake
// clock: what it shows per conversation, sending (order, switches, double presses, failed
// uploads), drafts, quotes, keys, attachments, mentions and emoji.

#include "test_main.h"
#include "window_input.h"
#include "biz_fixture.h"
#include "image_fixtures.h"
#include "presentation/chat/composer/chat_input_bar.h"
#include "presentation/chat/composer/composer_quote_preview.h"
#include "presentation/chat/composer/composer_soft_breaks.h"
#include "presentation/chat/composer/composer_text_field.h"
#include "presentation/chat/composer/custom_text_context_menu.h"
#include "presentation/chat/composer/emoji_picker.h"
#include "presentation/chat/composer/mention/mention_picker.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/temp_files.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>

using namespace image_fixtures;

// Drives the chat composer as a user would, with keys, clicks, drops and pastes, and compares what
// it shows and hands on with the expected result. Tests that need the widget build a fixture,
// script its answers, call show(), give the bar a conversation and act. settle() or advance() then
// lets the pending work run before anything is compared. The fixture's service lambdas and signal
// handlers write to its own lists, so what the bar did is read back from there. Pure rules such as
// heights, quote previews and menu placement are checked from tables without a window.
Q_DECLARE_METATYPE(QList<MentionInfo>)

namespace {

// Left out at each side of a thumbnail: its border and rounded corners.
constexpr int kCornerRoom = 4;

// One request from the bar to send text, whichever of its two signals carried it. For a plain
// message the quote is nullopt. The quote signal has no mention list, so mentions stay empty in
// that case.
struct Sent {
    ChatType type;
    QString text;
    QList<MentionInfo> mentions;
    std::optional<im::Message> quote;
};

// The composer with everything around it scripted.
struct ComposerFixture {
    // Declared first and so destroyed last: the services and handlers below reach into it through
    // the fixture.
    BizFixture biz;
    // Holds the files the tests attach. It is kept apart from the folder below, which replaces the
    // application's own temp folder while the fixture lives.
    QTemporaryDir files;
    QTemporaryDir temp;
    QStringList uploads;             // "image:name" / "doc:name" in the order they finished
    QSet<QString> failingUploads;    // file names whose upload fails
    // Time on the fake clock that an upload takes. With a value above zero, settle() alone leaves
    // the upload pending and advance() has to carry it to its end.
    qint64 uploadDelayMs = 0;
    // Keyed by conversation id, such as "me|1|bob". A missing key means that no draft is stored.
    QHash<QString, QString> drafts;
    QHash<QString, QString> strings;
    QStringList dialogTitles;
    // Handed back each time the scripted dialog opens, until a test changes it. The empty default
    // acts like a dialog closed without a choice.
    QStringList dialogAnswer;
    // While this is nullopt the order dialog ends without an order.
    std::optional<OrderDetail> orderAnswer;
    QList<im::TeamMember> members;
    im::TeamMemberRole myRole = im::TeamMemberRole::Normal;
    // Starts as merchant and is independent of the role in the signed-in user's record. A test
    // about the role stream has to publish here as well as set the record.
    utils::ReplaySubject<std::optional<UserRole>> role{std::optional<UserRole>(UserRole::merchant)};
    QStringList notices;
    QList<Sent> sent;
    int quoteClears = 0;
    QList<OrderDetail> ordersSet;
    // The notice bus is a singleton that outlives the fixture, and the handler captures the
    // fixture. The connection is kept so that the destructor can cut it.
    QMetaObject::Connection noticeConn;
    std::unique_ptr<QWidget> window;
    // Owned by the window as its child, so it is gone once the window is reset. It stays null
    // until show() is called.
    ChatInputBar *bar = nullptr;

    // Scripts the SDK and the signed-in user but builds no widget. Tests can still change roles,
    // members, drafts or delays before show() creates the bar.
    ComposerFixture()
    {
        utils::setTempFolderOverride(temp.path());
        biz.me->accid = "me";
        biz.me->role = UserRole::merchant;
        NimUploader up;
        up.uploadImage = [this](QString path) { return upload(path, true); };
        up.uploadDoc = [this](QString path) { return upload(path, false); };
        biz.nim.setUploader(up);
        // Serves the members in pages, with the start index of the next page written as a decimal
        // token. With 120 members and a limit of 50, the first call gives 0 to 49 and token "50",
        // the second gives 50 to 99 and token "100", and the third gives the last 20 and is
        // finished.
        biz.nim.onGetMembers = [this](QString, im::TeamMemberQueryOption o) {
            const int start = o.nextToken.isEmpty() ? 0 : o.nextToken.toInt();
            im::TeamMemberListResult r;
            for (int i = start; i < members.size() && r.memberList.size() < o.limit; ++i)
                r.memberList << members[i];
            const int next = start + int(r.memberList.size());
            // An empty member list is finished at once, since 0 >= 0. The token is cleared on the
            // last page, so it never points past the end.
            r.finished = next >= members.size();
            r.nextToken = r.finished ? QString() : QString::number(next);
            return im::Result<im::TeamMemberListResult>::ok(r);
        };
        // Answers for every id asked, whether or not it is in the member list. Just "me" can have
        // a role other than normal, which is how a test makes the signed-in user an owner.
        biz.nim.onGetMembersByIds = [this](QString tid, QStringList ids) {
            QList<im::TeamMember> out;
            for (const auto &id : ids) {
                im::TeamMember m;
                m.teamId = tid;
                m.accountId = id;
                m.memberRole = id == "me" ? myRole : im::TeamMemberRole::Normal;
                out << m;
            }
            return im::Result<QList<im::TeamMember>>::ok(out);
        };
        // Records the text of each notice in order. The kind and the duration are ignored, so the
        // tests compare wording and sequence alone.
        noticeConn = QObject::connect(&utils::NoticeBus::instance(), &utils::NoticeBus::requested,
                                      [this](const QString &t, utils::NoticeKind, int) { notices << t; });
    }
    // Takes things down from the outside in: first the bus connection, then the overlays, then the
    // window with the bar. All of this happens while the members that the bar's services refer to
    // still exist.
    ~ComposerFixture()
    {
        QObject::disconnect(noticeConn);
        // The overlays are reached through static calls and not through the bar, so they are
        // closed explicitly while their window is still there.
        MentionPickerOverlay::hide();
        EmojiPickerOverlay::hide();
        // The bar's callbacks use the drafts, strings and lists of this fixture. Resetting here,
        // and not leaving it to member destruction, keeps them alive until the bar is gone.
        window.reset();
        utils::setTempFolderOverride(QString());
    }

    // Stands for one upload. The path is taken by value because the coroutine goes on after its
    // caller's argument may be gone.
    QCoro::Task<std::optional<NimUploadedFile>> upload(QString path, bool image)
    {
        const QString name = QFileInfo(path).fileName();
        // No delay is passed on as -1 and not as 0. Uploads without a delay finish within
        // settle(), while a positive value needs the clock to move.
        const qint64 wait = uploadDelayMs > 0 ? uploadDelayMs : -1;
        co_await utils::delay(wait);
        // Written after the wait, so the list shows the order in which uploads ended. A failing
        // upload is listed too, because the entry is made before the failure is decided.
        uploads << (image ? "image:" : "doc:") + name;
        if (failingUploads.contains(name))
            co_return std::nullopt;
        NimUploadedFile f;
        f.url = "uploads/" + name;
        f.name = name;
        co_return f;
    }

    // Builds a fresh set on each call, so a test can replace one entry and give the set to a
    // second bar without touching the first. All sets share the same drafts, strings and
    // recorders. They hold a plain pointer to the fixture, so no bar may outlive it.
    std::shared_ptr<ComposerServices> services()
    {
        auto s = std::make_shared<ComposerServices>();
        s->sendImage = [this](QString c, QString p) { return biz.nim.sendCustomImageMessage(c, p); };
        s->sendFile = [this](QString c, QString p) { return biz.nim.sendCustomFileMessage(c, p); };
        s->teamMembers = [this](QString t, im::TeamMemberQueryOption o) { return biz.nim.getTeamMemberList(t, o); };
        s->teamMembersByIds = [this](QString t, QStringList ids) { return biz.nim.getTeamMemberListByIds(t, ids); };
        s->group = [this](QString t) { return biz.biz->getGroup(t); };
        s->user = [this](QString a) { return biz.biz->getUser(a); };
        // The prefix shows where a name came from. A member without a team nickname appears as
        // "N-al", while one with a nickname appears as "Bobby".
        s->displayName = [](QString a) { return "N-" + a; };
        s->ensureUsers = [](QStringList) {};
        s->userUpdated = [this] { return biz.biz->onUserUpdated(); };
        s->currentUser = [this] { return biz.me; };
        s->roleStream = [this] { return role.stream(); };
        s->getDraft = [this](QString id) { return drafts.value(id); };
        // An empty text removes the entry, so a test can ask with contains() whether a draft is
        // left at all.
        s->setDraft = [this](QString id, QString text) {
            if (text.isEmpty())
                drafts.remove(id);
            else
                drafts[id] = text;
        };
        // Tells a key that was never stored from one stored with an empty value. The return type
        // is spelled out because the two returns have different types.
        s->getString = [this](QString k) -> std::optional<QString> {
            if (!strings.contains(k))
                return std::nullopt;
            return strings.value(k);
        };
        // The co_return makes the lambda a coroutine, as its Task return type requires. Nothing is
        // awaited, so the value is in the map when the call returns.
        s->setString = [this](QString k, QString v) -> QCoro::Task<> {
            strings[k] = v;
            co_return;
        };
        // Gives the same answer for any variable name. The tests on the starting folder count on
        // this profile having no Documents folder on the machine.
        s->environment = [](QString) { return std::optional<QString>("C:\\Users\\me"); };
        s->downloadsFolder = [] { return QString(); };
        // Returns at once and opens nothing. The recorded title shows that the bar asked for a
        // dialog and how many files it offered to take, and an empty title list proves that none
        // was opened.
        s->openFiles = [this](QWidget *, QString title, QString, QString) {
            dialogTitles << title;
            return dialogAnswer;
        };
        s->createOrder = [this](QWidget *, QString) -> QCoro::Task<std::optional<OrderDetail>> { co_return orderAnswer; };
        s->isSystemAccount = [](QString a) { return a == "sys"; };
        return s;
    }

    // Creates the window and the bar and connects the recorders, but sets no conversation. The bar
    // takes its services here, so a test that replaces one builds a second bar instead.
    void show()
    {
        window = std::make_unique<QWidget>();
        window->resize(720, 600);
        bar = new ChatInputBar(ChatType::all, services(), window.get());
        // The tallest bar in the height table is 370, and 200 + 370 = 570 stays inside the 600
        // high window.
        bar->setGeometry(0, 200, 720, 370);
        // These handlers have no context object, but the sender is the bar itself. Destroying the
        // window in the destructor ends the connections before the lists they write to are gone.
        QObject::connect(bar, &ChatInputBar::sendMessageRequested, [this](ChatType t, QString text, QList<MentionInfo> m) {
            sent << Sent{t, text, m, std::nullopt};
        });
        QObject::connect(bar, &ChatInputBar::sendQuoteRequested, [this](ChatType t, QString text, im::Message q) {
            sent << Sent{t, text, {}, q};
        });
        QObject::connect(bar, &ChatInputBar::clearQuoteRequested, [this] { ++quoteClears; });
        QObject::connect(bar, &ChatInputBar::orderCreated, [this](OrderDetail o) { ordersSet << o; });
        window->show();
        settle();
    }

    // Lets ready work run without moving the fake clock, so an upload with a delay stays pending.
    // The next helper moves the clock.
    void settle() { biz.settle(); }
    void advance(qint64 ms) { biz.advance(ms); }

    // A team the signed-in user belongs to (or not), of a group type, member count and order.
    std::shared_ptr<const UnifiedConversation> team(const QString &tid, bool member = true, bool effective = true,
                                                    int groupType = 1, int memberCount = 3, QString orderNo = {})
    {
        im::Team t;
        t.teamId = tid;
        t.name = "T-" + tid;
        t.memberCount = memberCount;
        // Membership and effectiveness are separate flags. Not a member of an effective team reads
        // as removed from the group, while neither flag set reads as dismissed.
        t.isValidTeam = member;
        t.isEffective = effective;
        // Puts the team into the business cache first, so that the profile update and the lookup
        // further down have a record to work on.
        biz.biz->onNimTeamChanged({t});
        GroupProfileData p;
        p.tid = tid;
        p.groupType = groupType;
        p.memberCount = memberCount;
        // Left unset when no order number is given, so that "no order" is the absence of a value
        // and not an empty number.
        if (!orderNo.isEmpty())
            p.orderNo = orderNo;
        biz.biz->updateGroupFromBiz(tid, p);
        // The IM half of the record, set in place as the team events would set it.
        if (auto g = std::const_pointer_cast<MergedGroupInfo>(biz.biz->getGroup(tid))) {
            // Writes straight into the cached record, which is why the const is cast away above.
            // touch() comes last, after the three fields have their new values.
            g->isMember = member;
            g->isTeamEffective = effective;
            g->memberCount = memberCount;
            g->touch();
        }
        // The middle part of the id is the kind of conversation: 2 for a team and 1 for
        // one-to-one.
        return model("me|2|" + tid);
    }
    std::shared_ptr<const UnifiedConversation> p2p(const QString &peer) { return model("me|1|" + peer); }
    // The SDK conversation carries nothing but its id, so everything else the bar learns comes
    // from the cache. An id with no cached group, such as "me|2|nowhere", gives a conversation
    // whose group is unknown.
    std::shared_ptr<const UnifiedConversation> model(const QString &id)
    {
        auto c = std::make_shared<im::Conversation>();
        c->conversationId = id;
        return UnifiedConversation::fromNIM(c, *biz.biz);
    }

    // Writes into the fixture's folder and returns the full path. The single default byte is
    // enough where only the name matters, and a test about sizes resizes the file afterwards.
    QString file(const QString &name, const QByteArray &bytes = "x")
    {
        const QString p = files.filePath(name);
        write(p, bytes);
        return p;
    }
    // The content is a real PNG whatever the name says, so "SHOT.PNG" can be decoded as well.
    QString picture(const QString &name) { return file(name, encode(halves(40, 30), "png")); }

    // Sends the keys straight to the field, with no need for focus, and does not settle. A test
    // that looks at the mention list after typing has to settle first.
    void type(const QString &text) { QTest::keyClicks(bar->field(), text); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(bar->field(), k, m); }
};

// The client id is made from the text, as in "c-the question". A test can match a quoted message
// by it, but two messages with the same text would share one.
im::Message textMessage(const QString &text, const QString &sender = "bob")
{
    im::Message m;
    m.messageType = im::MessageType::Text;
    m.text = text;
    m.senderId = sender;
    m.messageClientId = "c-" + text;
    return m;
}

// Without a nickname the field stays unset, and the picker then falls back to the display name
// service.
im::TeamMember member(const QString &accid, const QString &nick = {})
{
    im::TeamMember m;
    m.accountId = accid;
    if (!nick.isEmpty())
        m.teamNick = nick;
    return m;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name. Q_OBJECT in a source file is why the generated
// moc file is included at the very end.
class TestChatInputBar : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test. Registering the type at run time lets a mention list travel
    // through queued connections and QVariant.
    void initTestCase() { qRegisterMetaType<QList<MentionInfo>>(); }
    void heights_data();
    void heights();
    void dragAddsAtMost200();
    void modes_data();
    void modes();
    void barTurnsIntoComposerWhenMembershipReturns();
    void createOrderButton_data();
    void createOrderButton();
    void createOrderDialogResultSetsOrder();
    void sendsImagesThenDocumentsThenText();
    void spacesOnlyWithImageSendsImageAndKeepsSpaces();
    void switchDuringUploadDropsTextAndKeepsOtherConversation();
    void secondEnterDuringSendSendsNothingTwice();
    void failedUploadStaysWithNotice();
    void draftsSavedAndRestored();
    void quoteReplyAndQuoteBar();
    void quotePreview_data();
    void quotePreview();
    void keys();
    void attachmentRules_data();
    void attachmentRules();
    void pickerLimitAndTitle();
    void documentPickerAtLimit();
    void pickedFolderRemembered();
    void drops_data();
    void drops();
    void transparentPictureIsDrawnCleanInTheStrip();
    void pasteImageWinsOverText();
    void pasteDocumentsWithErrors();
    void resultsForAnotherConversationAreDropped();
    void mentionPicker();
    void undoTakesTheWholeMentionDeletion();
    void mentionPickerPagesAndAtAll();
    void mentionNotices();
    void emoji();
    void contextMenuEntries_data();
    void contextMenuEntries();
    void contextMenuPlacement_data();
    void contextMenuPlacement();
    void typeMentionPickEmojiAndSend();
    void longDraftHeldInPieces();
    void documentButtonLosesItsHoverWithThePointer();
    void textPastTheServiceBoundStays();
};

void TestChatInputBar::heights_data()
{
    QTest::addColumn<double>("extra");
    QTest::addColumn<bool>("quote");
    QTest::addColumn<bool>("images");
    QTest::addColumn<bool>("docs");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("box");
    // The base for the other rows: 170 - 96 = 74 goes to everything around the text box.
    QTest::newRow("plain") << 0.0 << false << false << false << 170 << 96;
    // A quote adds 30 to the total and leaves the box alone.
    QTest::newRow("quote") << 0.0 << true << false << false << 200 << 96;
    QTest::newRow("dragged 200") << 200.0 << false << false << false << 370 << 296;
    // The total is already at its cap of 370, so the attachment bar is paid for by the box. That
    // gives 370 - 74 - 97 = 199, where 97 is the height of one bar.
    QTest::newRow("dragged 200 with one bar") << 200.0 << false << true << false << 370 << 199;
    // Two bars of 97 on the base of 170 make 364, still below the cap, so the box keeps its 96.
    QTest::newRow("both bars") << 0.0 << false << true << true << 364 << 96;
    // The sum would be 170 + 30 + 194 + 150 = 544. It is capped at 370, and the box gets 370 - 74
    // - 30 - 194 = 72, less than its plain height.
    QTest::newRow("quote and both bars shrink the box to fit") << 150.0 << true << true << true << 370 << 72;
}

void TestChatInputBar::heights()
{
    QFETCH(double, extra);
    QFETCH(bool, quote);
    QFETCH(bool, images);
    QFETCH(bool, docs);
    QFETCH(int, total);
    QFETCH(int, box);
    // Called without an instance, so the sums are checked apart from any layout or window.
    const auto h = ChatInputBar::heightsFor(extra, quote, images, docs);
    QCOMPARE(h.total, total);
    QCOMPARE(h.textBox, box);
}

void TestChatInputBar::dragAddsAtMost200()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    // The drag handle has no name to look it up by and is recognised by its vertical resize
    // cursor. The first child is only a starting value that keeps the pointer from being null.
    QWidget *handle = f.bar->findChildren<QWidget *>().first();
    for (QWidget *w : f.bar->findChildren<QWidget *>())
        if (w->cursor().shape() == Qt::SizeVerCursor)
            handle = w;
    const QPoint start(10, 4);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, start);
    // Built by hand to look like a drag: no button changes, and the left one is held. The pointer
    // goes up 300 pixels, well past the 200 the bar may add.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 4 - 300), handle->mapToGlobal(QPointF(10, 4 - 300)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, QPoint(10, 4 - 300));
    QCOMPARE(f.bar->extraInputHeight(), 200.0);
    // The plain height of 170 plus the full 200.
    QCOMPARE(f.bar->height(), 370);
    // The dragged height survives a conversation change.
    f.bar->setConversation(f.p2p("carol"));
    QCOMPARE(f.bar->extraInputHeight(), 200.0);
}

void TestChatInputBar::modes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("text");
    // No conversation at all: the pointer stays null and the bar is empty without any explaining
    // text.
    QTest::newRow("none") << "none" << int(ChatInputBar::Mode::empty) << "";
    QTest::newRow("left group") << "left" << int(ChatInputBar::Mode::removedFromGroup) << "你已被移出该群，无法发送消息";
    QTest::newRow("dismissed group") << "dismissed" << int(ChatInputBar::Mode::groupDismissed) << "该群已解散";
    // A group without a cached record is treated like a dismissed one, so the composer is not
    // offered for a group nothing is known about.
    QTest::newRow("group not cached") << "uncached" << int(ChatInputBar::Mode::groupDismissed) << "该群已解散";
    QTest::newRow("system account") << "system" << int(ChatInputBar::Mode::systemAccount) << "系统消息，无法回复";
    QTest::newRow("peer") << "peer" << int(ChatInputBar::Mode::composer) << "";
    QTest::newRow("member") << "member" << int(ChatInputBar::Mode::composer) << "";
}

void TestChatInputBar::modes()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(QString, text);
    ComposerFixture f;
    f.show();
    std::shared_ptr<const UnifiedConversation> c;
    if (kind == "left")
        c = f.team("t1", false, true);
    else if (kind == "dismissed")
        c = f.team("t1", false, false);
    else if (kind == "uncached")
        c = f.model("me|2|nowhere");
    else if (kind == "system")
        c = f.p2p("sys");
    else if (kind == "peer")
        c = f.p2p("bob");
    else if (kind == "member")
        c = f.team("t1");
    f.bar->setConversation(c);
    QCOMPARE(int(f.bar->mode()), mode);
    QCOMPARE(f.bar->disabledText(), text);
    // The modes that explain why one cannot write share a fixed height, take no drops and hide the
    // field. The empty mode is left out of these checks.
    if (mode != int(ChatInputBar::Mode::composer) && mode != int(ChatInputBar::Mode::empty)) {
        QCOMPARE(f.bar->height(), ChatInputBar::kDisabledHeight);
        QVERIFY(!f.bar->acceptDrops());
        QVERIFY(!f.bar->field()->isVisible());
    }
}

void TestChatInputBar::barTurnsIntoComposerWhenMembershipReturns()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.team("t1", false, true));
    QCOMPARE(f.bar->mode(), ChatInputBar::Mode::removedFromGroup);
    // The conversation id is the same as before and only the membership differs. The bar has to
    // work out its mode again even when it is not a change of conversation.
    f.bar->setConversation(f.team("t1", true, true));
    QCOMPARE(f.bar->mode(), ChatInputBar::Mode::composer);
}

void TestChatInputBar::createOrderButton_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("groupType");
    QTest::addColumn<int>("members");
    QTest::addColumn<QString>("orderNo");
    QTest::addColumn<bool>("p2p");
    QTest::addColumn<bool>("shown");
    // The one row where everything fits: a merchant, a team of type 1, three members and no order
    // yet. Each row below breaks one of these conditions and the button goes away. Roles are
    // passed as numbers, 2 for merchant and 1 for player.
    QTest::newRow("merchant, ordinary group of 3, no order") << 2 << 1 << 3 << "" << false << true;
    QTest::newRow("a fourth member") << 2 << 1 << 4 << "" << false << false;
    QTest::newRow("order known") << 2 << 1 << 3 << "O1" << false << false;
    QTest::newRow("order hall") << 2 << 2 << 3 << "" << false << false;
    QTest::newRow("player") << 1 << 1 << 3 << "" << false << false;
    QTest::newRow("one-to-one") << 2 << 1 << 3 << "" << true << false;
}

void TestChatInputBar::createOrderButton()
{
    QFETCH(int, role);
    QFETCH(int, groupType);
    QFETCH(int, members);
    QFETCH(QString, orderNo);
    QFETCH(bool, p2p);
    QFETCH(bool, shown);
    ComposerFixture f;
    // The role is set both in the user's record and on the stream before the bar is built, so the
    // two agree when the conversation is set.
    f.biz.me->role = UserRole(role);
    f.role.publish(UserRole(role));
    f.show();
    f.bar->setConversation(p2p ? f.p2p("bob") : f.team("t1", true, true, groupType, members, orderNo));
    QCOMPARE(f.bar->createOrderVisible(), shown);
    if (shown) {
        // The role stream decides from then on.
        f.role.publish(UserRole::player);
        f.settle();
        QVERIFY(!f.bar->createOrderVisible());
        // Checks the widget as well as the bar's own answer, since the button has to disappear
        // while the conversation stays open.
        QVERIFY(!f.bar->findChild<QPushButton *>("createOrderButton")->isVisible());
    }
}

void TestChatInputBar::createOrderDialogResultSetsOrder()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.team("t1"));
    // The scripted dialog has no answer yet, which stands for closing it. No order may be
    // announced then.
    f.bar->openCreateOrder();
    f.settle();
    QVERIFY(f.ordersSet.isEmpty());
    OrderDetail o;
    o.orderNo = "NEW1";
    f.orderAnswer = o;
    f.bar->openCreateOrder();
    f.settle();
    QCOMPARE(f.ordersSet.size(), 1);
    QCOMPARE(f.ordersSet.first().orderNo, QStringLiteral("NEW1"));
}

void TestChatInputBar::sendsImagesThenDocumentsThenText()
{
    ComposerFixture f;
    f.members = {member("bob")};
    f.show();
    f.bar->setConversation(f.team("t1"));
    // The document is dropped between the two pictures on purpose. Sending sorts by kind and keeps
    // the dropped order within it, so both pictures upload before the PDF.
    f.bar->dropFiles({f.picture("a.png"), f.file("quote.pdf", "pdf"), f.picture("b.png")});
    f.settle();
    QCOMPARE(f.bar->pendingImages().size(), 2);
    QCOMPARE(f.bar->pendingDocuments().size(), 1);
    f.type("  hi ");
    MentionInfo bob;
    bob.accid = "bob";
    bob.displayName = "Bob";
    // The "@" must be in the field first, because inserting a mention replaces it and does not add
    // one of its own. The call goes to the controller directly, so no member list is needed.
    f.type("@");
    QVERIFY(f.bar->controller()->insertMention(bob));
    f.settle();
    f.type("  ");
    f.key(Qt::Key_Return);
    f.settle();
    QCOMPARE(f.uploads, (QStringList{"image:a.png", "image:b.png", "doc:quote.pdf"}));
    // Two pictures and one document go out through the SDK wrapper. The text is not among them: it
    // leaves the bar through its signal and is counted separately.
    QCOMPARE(f.biz.nim.count("sendMessage:me|2|t1"), 3);
    QCOMPARE(f.sent.size(), 1);
    // The field held "  hi @Bob " and two more spaces. Only the outer blanks are cut, so the space
    // between "hi" and the mention stays.
    QCOMPARE(f.sent[0].text, QStringLiteral("hi @Bob"));
    QCOMPARE(f.sent[0].mentions.size(), 1);
    QCOMPARE(f.sent[0].mentions[0].accid, QStringLiteral("bob"));
    QVERIFY(f.bar->pendingImages().isEmpty());
    QVERIFY(f.bar->pendingDocuments().isEmpty());
    QCOMPARE(f.bar->controller()->text(), QString());
    QVERIFY(!f.drafts.contains("me|2|t1"));
}

void TestChatInputBar::spacesOnlyWithImageSendsImageAndKeepsSpaces()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    f.bar->dropFiles({f.picture("a.png")});
    f.settle();
    // Blanks alone count as no text: they neither go out as a message nor stop the picture from
    // being sent, and they are not cleared from the field.
    f.type("   ");
    f.key(Qt::Key_Return);
    f.settle();
    QCOMPARE(f.uploads, QStringList{"image:a.png"});
    QVERIFY(f.sent.isEmpty());
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("   "));
    QVERIFY(f.bar->pendingImages().isEmpty());
}

void TestChatInputBar::switchDuringUploadDropsTextAndKeepsOtherConversation()
{
    ComposerFixture f;
    // Long enough to change conversation while the picture is still on its way. settle() does not
    // move the clock, so the upload is pending at the switch.
    f.uploadDelayMs = 500;
    f.drafts["me|1|carol"] = "draft for carol";
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    f.bar->dropFiles({f.picture("a.png")});
    f.settle();
    f.type("hello bob");
    f.key(Qt::Key_Return);
    f.settle();
    // The switch stores "hello bob" as bob's draft and loads carol's. When the upload ends, the
    // text in the field belongs to someone else and must not go to bob.
    f.bar->setConversation(f.p2p("carol"));
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("draft for carol"));
    f.bar->dropFiles({f.picture("c.png")});
    // After 100 ms the upload is still waiting, and after 600 ms in all it is done. The picture is
    // then sent to the conversation it was started in.
    f.advance(100);
    f.advance(500);
    // The picture went to bob, carol's draft was not sent, carol's picture waits.
    QCOMPARE(f.biz.nim.count("sendMessage:me|1|bob"), 1);
    QCOMPARE(f.biz.nim.count("sendMessage:me|1|carol"), 0);
    QVERIFY(f.sent.isEmpty());
    QCOMPARE(f.bar->pendingImages().size(), 1);
    QVERIFY(f.bar->pendingImages().first().endsWith("c.png"));
    // The text was never sent, so it has to survive as bob's draft for the user to come back to.
    QCOMPARE(f.drafts.value("me|1|bob"), QStringLiteral("hello bob"));
    QVERIFY(!f.bar->isSending());
}

void TestChatInputBar::secondEnterDuringSendSendsNothingTwice()
{
    ComposerFixture f;
    f.uploadDelayMs = 300;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    f.bar->dropFiles({f.picture("a.png"), f.file("n.txt")});
    f.settle();
    f.type("once");
    f.key(Qt::Key_Return);
    f.settle();
    QVERIFY(f.bar->isSending());
    // Both ways of sending are tried while the first send is still under way, the key and the
    // direct call. Each must be ignored and not queued for later.
    f.key(Qt::Key_Return);
    f.bar->send();
    // Three steps of 300 ms cover two uploads even if the second starts after the first has ended.
    // The step left over gives a doubled send the chance to show itself.
    f.advance(300);
    f.advance(300);
    f.advance(300);
    QCOMPARE(f.uploads, (QStringList{"image:a.png", "doc:n.txt"}));
    QCOMPARE(f.sent.size(), 1);
    QCOMPARE(f.sent[0].text, QStringLiteral("once"));
}

void TestChatInputBar::failedUploadStaysWithNotice()
{
    ComposerFixture f;
    f.failingUploads = {"bad.png"};
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    f.bar->dropFiles({f.picture("good.png"), f.picture("bad.png")});
    f.settle();
    f.type("text");
    f.key(Qt::Key_Return);
    f.settle();
    QCOMPARE(f.uploads, (QStringList{"image:good.png", "image:bad.png"}));
    // The picture that went out leaves the strip and the failed one stays for another try.
    QCOMPARE(f.bar->pendingImages().size(), 1);
    QVERIFY(f.bar->pendingImages().first().endsWith("bad.png"));
    QVERIFY(f.notices.contains(QStringLiteral("1 个附件发送失败，已保留，可重新发送")));
    // A failed attachment does not hold back the text, which is sent in the same press.
    QCOMPARE(f.sent.size(), 1);
    // A second press retries only what is left.
    f.failingUploads.clear();
    f.key(Qt::Key_Return);
    f.settle();
    // The retry uploads the kept picture. With the field already empty there is nothing else to
    // send.
    QCOMPARE(f.uploads.last(), QStringLiteral("image:bad.png"));
    QVERIFY(f.bar->pendingImages().isEmpty());
}

void TestChatInputBar::draftsSavedAndRestored()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.team("t1"));
    f.type("hi ");
    f.type("@");
    MentionInfo bob;
    bob.accid = "bob";
    bob.displayName = "Bob";
    QVERIFY(f.bar->controller()->insertMention(bob));
    f.settle();
    f.bar->dropFiles({f.picture("a.png")});
    f.settle();
    f.bar->setQuote(textMessage("q"));
    f.bar->setConversation(f.p2p("carol"));
    // The draft is saved on leaving, as plain text and with the space that follows the mention.
    QCOMPARE(f.drafts.value("me|2|t1"), QStringLiteral("hi @Bob "));
    QCOMPARE(f.bar->controller()->text(), QString());
    QVERIFY(f.bar->pendingImages().isEmpty());
    QVERIFY(!f.bar->isMentionPickerShown());
    QVERIFY(f.bar->findChild<QWidget *>("quoteBar")->isVisible()); // the quote stays
    f.bar->setConversation(f.team("t1"));
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("hi @Bob "));
    // A draft stores characters only. The restored "@Bob" looks the same but is no longer a
    // mention.
    QCOMPARE(f.bar->controller()->mentionCount(), 0);
    // The caret lands behind the restored text, and "hi @Bob " is 8 characters long.
    QCOMPARE(f.bar->field()->textCursor().position(), 8);
    // The same conversation again changes nothing.
    f.type("x");
    // Setting the same conversation must not load the draft again. The stored one is still "hi
    // @Bob " and would wipe out the "x" just typed.
    f.bar->setConversation(f.team("t1"));
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("hi @Bob x"));
    // Emptying the field removes the draft at the next change.
    f.bar->field()->selectAll();
    f.key(Qt::Key_Backspace);
    f.bar->setConversation(f.p2p("carol"));
    QVERIFY(!f.drafts.contains("me|2|t1"));
}

void TestChatInputBar::quoteReplyAndQuoteBar()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.team("t1"));
    const im::Message q = textMessage("the question");
    f.bar->setQuote(q);
    // The name and the quoted text are each wrapped in U+2068 and U+2069, the Unicode isolate
    // marks, so that right-to-left content in one cannot reorder the rest of the line.
    QCOMPARE(f.bar->quoteBarText(), QStringLiteral(u"回复 \u2068N-bob\u2069: \u2068the question\u2069"));
    QCOMPARE(f.bar->height(), 200);
    f.type("@");
    MentionInfo bob;
    bob.accid = "bob";
    bob.displayName = "Bob";
    QVERIFY(f.bar->controller()->insertMention(bob));
    f.settle();
    f.type("answer");
    f.key(Qt::Key_Return);
    f.settle();
    QCOMPARE(f.sent.size(), 1);
    QVERIFY(f.sent[0].quote);
    QCOMPARE(f.sent[0].quote->messageClientId, q.messageClientId);
    // In a reply the mention goes out as part of the text.
    QCOMPARE(f.sent[0].text, QStringLiteral("@Bob answer"));
    QVERIFY(f.sent[0].mentions.isEmpty());
    auto *close = f.bar->findChild<QWidget *>("closeQuoteButton");
    QTest::mouseClick(close, Qt::LeftButton);
    // The button announces the wish to drop the quote. The test then clears it through setQuote(),
    // in the place of the bar's owner, and the height falls by 30 to 170.
    QCOMPARE(f.quoteClears, 1);
    f.bar->setQuote(std::nullopt);
    QCOMPARE(f.bar->height(), 170);
}

void TestChatInputBar::quotePreview_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("preview");
    const QString t30 = QString(30, QLatin1Char('a'));
    const QString smile = QStringLiteral("\U0001F600");
    // Exactly 30 characters are shown in full and the dots start at 31. Rows of type 0 read the
    // text field, and rows of type 100 read the raw attachment.
    QTest::newRow("text of 30") << 0 << t30 << "" << t30;
    QTest::newRow("text of 31") << 0 << t30 + "b" << "" << t30 + "...";
    // The emoji takes two UTF-16 units, here at positions 29 and 30. Cutting at 30 would keep half
    // of it, so the cut moves back to 29.
    QTest::newRow("emoji across the cut stays whole")
        << 0 << QString(29, QLatin1Char('a')) + smile + "b" << "" << QString(29, QLatin1Char('a')) + "...";
    QTest::newRow("image") << int(im::MessageType::Image) << "" << "" << "[图片]";
    QTest::newRow("audio") << int(im::MessageType::Audio) << "" << "" << "[语音]";
    QTest::newRow("video") << int(im::MessageType::Video) << "" << "" << "[视频]";
    QTest::newRow("file") << int(im::MessageType::File) << "" << "" << "[文件]";
    QTest::newRow("location") << int(im::MessageType::Location) << "" << "" << "[位置]";
    QTest::newRow("tip") << int(im::MessageType::Tip) << "" << "" << "[消息]";
    QTest::newRow("custom image") << 100 << "" << R"({"type":"image"})" << "[图片]";
    QTest::newRow("custom doc") << 100 << "" << R"({"type":"doc"})" << "[文件]";
    QTest::newRow("custom card") << 100 << "" << R"({"type":"group_invite"})" << "[卡片]";
    QTest::newRow("custom quote") << 100 << "" << R"({"type":"quote","text":"reply"})" << "reply";
    // A quote without text gives an empty preview and not the general "[消息]" of unknown content.
    QTest::newRow("custom quote without text") << 100 << "" << R"({"type":"quote"})" << "";
    QTest::newRow("custom unknown") << 100 << "" << R"({"type":"order"})" << "[消息]";
    // From here down the attachment cannot be used: a type that is no string, broken JSON, an
    // array in place of an object, nothing at all. Each ends in the same general label and none
    // may fail.
    QTest::newRow("custom type not a string") << 100 << "" << R"({"type":5})" << "[消息]";
    QTest::newRow("custom broken") << 100 << "" << "{not json" << "[消息]";
    QTest::newRow("custom array") << 100 << "" << "[1]" << "[消息]";
    QTest::newRow("custom empty") << 100 << "" << "" << "[消息]";
}

void TestChatInputBar::quotePreview()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, raw);
    QFETCH(QString, preview);
    im::Message m;
    m.messageType = im::MessageType(type);
    m.text = text;
    m.attachment.raw = raw;
    QCOMPARE(composer::quotePreviewText(m), preview);
}

void TestChatInputBar::keys()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    f.key(Qt::Key_Return);
    f.settle();
    QCOMPARE(f.bar->controller()->text(), QString()); // nothing sent, no new line
    QVERIFY(f.sent.isEmpty());
    f.type("a");
    // Shift+Enter breaks the line and does not send.
    f.key(Qt::Key_Return, Qt::ShiftModifier);
    f.type("b");
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("a\nb"));
    // Enter on the number pad also makes a new line here. Among the keys tried, a bare Return is
    // the one that sends.
    f.key(Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("a\nb\n"));
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    f.key(Qt::Key_V, Qt::ControlModifier);
    f.settle();
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("a\nb\npasted"));
    f.bar->sendButton()->setFocus();
    // The button sends the same text as the key would. The line breaks inside it are kept, since
    // trimming touches the ends alone.
    QTest::mouseClick(static_cast<QPushButton *>(f.bar->sendButton()), Qt::LeftButton);
    f.settle();
    QCOMPARE(f.sent.size(), 1);
    QCOMPARE(f.sent[0].text, QStringLiteral("a\nb\npasted"));
}

void TestChatInputBar::attachmentRules_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("team");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("docs");
    // A guest's press on an attachment button in a team does nothing and says nothing, while a
    // paste or a drop is answered with a notice. Role 0 is the guest.
    QTest::newRow("guest, team, image button") << 0 << true << "imageButton" << "" << 0 << 0;
    QTest::newRow("guest, team, document button") << 0 << true << "docButton" << "" << 0 << 0;
    QTest::newRow("guest, team, pasted image") << 0 << true << "pasteImage" << "游客不能在群聊中发送图片" << 0 << 0;
    QTest::newRow("guest, team, pasted document") << 0 << true << "pasteDoc" << "游客不能在群聊中发送文件" << 0 << 0;
    // A dropped picture is refused with the wording for files, unlike a pasted one, which has its
    // own sentence for pictures.
    QTest::newRow("guest, team, dropped image") << 0 << true << "dropImage" << "游客不能在群聊中发送文件" << 0 << 0;
    QTest::newRow("guest, one-to-one, image button") << 0 << false << "imageButton" << "" << 1 << 0;
    QTest::newRow("guest, one-to-one, dropped image") << 0 << false << "dropImage" << "" << 1 << 0;
    QTest::newRow("player, team, pasted document") << 1 << true << "pasteDoc" << "" << 0 << 1;
    QTest::newRow("player, team, document button") << 1 << true << "docButton" << "" << 0 << 1;
}

void TestChatInputBar::attachmentRules()
{
    QFETCH(int, role);
    QFETCH(bool, team);
    QFETCH(QString, action);
    QFETCH(QString, notice);
    QFETCH(int, images);
    QFETCH(int, docs);
    ComposerFixture f;
    // Only the user's record changes here and the role stream still says merchant. The attachment
    // rules have to follow the record for the guest rows to hold.
    f.biz.me->role = UserRole(role);
    f.show();
    f.bar->setConversation(team ? f.team("t1") : f.p2p("bob"));
    const QString pic = f.picture("p.png");
    const QString doc = f.file("d.docx");
    if (action == "imageButton") {
        f.dialogAnswer = {pic};
        QTest::mouseClick(f.bar->findChild<QWidget *>("imageButton"), Qt::LeftButton);
    } else if (action == "docButton") {
        f.dialogAnswer = {doc};
        QTest::mouseClick(f.bar->findChild<QWidget *>("documentButton"), Qt::LeftButton);
    } else if (action == "pasteImage" || action == "pasteDoc") {
        // Not deleted here, because the clipboard takes ownership of the data in setMimeData().
        auto *d = new QMimeData;
        d->setUrls({QUrl::fromLocalFile(action == "pasteImage" ? pic : doc)});
        QGuiApplication::clipboard()->setMimeData(d);
        f.key(Qt::Key_V, Qt::ControlModifier);
    } else if (action == "dropImage") {
        f.bar->dropFiles({pic});
    }
    f.settle();
    // A pasted document is copied on a worker thread in real time, which settling the fake clock
    // does not wait for.
    if (docs > 0)
        QTRY_COMPARE_WITH_TIMEOUT(f.bar->pendingDocuments().size(), docs, 1000);
    if (notice.isEmpty())
        QVERIFY2(f.notices.isEmpty(), qPrintable(f.notices.join('|')));
    else
        QCOMPARE(f.notices, QStringList{notice});
    QCOMPARE(f.bar->pendingImages().size(), images);
    QCOMPARE(f.bar->pendingDocuments().size(), docs);
    // For a guest in a team the refusal comes before the dialog, not after files have been picked.
    if (role == 0 && team && action.endsWith("Button"))
        QVERIFY(f.dialogTitles.isEmpty());
}

void TestChatInputBar::pickerLimitAndTitle()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    // Seven pictures leave room for three of the ten allowed, and that is the number the dialog
    // title gives.
    QStringList seven;
    for (int i = 0; i < 7; ++i)
        seven << f.picture(QString("s%1.png").arg(i));
    f.bar->dropFiles(seven);
    f.settle();
    QStringList five;
    for (int i = 0; i < 5; ++i)
        five << f.picture(QString("n%1.png").arg(i));
    f.dialogAnswer = five;
    f.bar->pickImages();
    f.settle();
    QCOMPARE(f.dialogTitles, QStringList{QStringLiteral("选择图片（最多3个）")});
    // Five files were picked but only three fit. The first three are kept, so the last one in the
    // strip is n2.png and the other two are dropped.
    QCOMPARE(f.bar->pendingImages().size(), 10);
    QVERIFY(f.bar->pendingImages().last().endsWith("n2.png"));
    f.bar->pickImages();
    f.settle();
    // With the strip full a notice takes the place of the dialog, so no second title is recorded.
    QCOMPARE(f.dialogTitles.size(), 1);
    QCOMPARE(f.notices, QStringList{QStringLiteral("最多只能选择10个文件")});
}

void TestChatInputBar::documentPickerAtLimit()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    QStringList docs;
    for (int i = 0; i < 10; ++i)
        docs << f.file(QString("d%1.txt").arg(i));
    f.dialogAnswer = docs;
    f.bar->pickDocuments();
    f.settle();
    QCOMPARE(f.dialogTitles, QStringList{QStringLiteral("选择文档（最多10个）")});
    QCOMPARE(f.bar->pendingDocuments().size(), 10);
    f.bar->pickDocuments();
    f.settle();
    QCOMPARE(f.notices, QStringList{QStringLiteral("最多只能选择10个文件")});
    QCOMPARE(f.dialogTitles.size(), 1);
    // Dropping has no count limit.
    f.bar->dropFiles({f.file("x.txt"), f.file("y.md")});
    f.settle();
    QCOMPARE(f.bar->pendingDocuments().size(), 12);
    // A picked file without "." is its own extension.
    f.bar->removePreviewDocument(0);
    f.bar->removePreviewDocument(0);
    f.bar->removePreviewDocument(0);
    f.dialogAnswer = {f.file("README")};
    f.bar->pickDocuments();
    f.settle();
    QCOMPARE(f.bar->pendingDocuments().last().extension, QStringLiteral("readme"));
    QCOMPARE(f.bar->pendingDocuments().last().type(), DocumentType::unknown);
}

void TestChatInputBar::pickedFolderRemembered()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    // A path inside the fixture's folder that is never created, like a folder deleted since it was
    // last used.
    f.strings["last_image_directory"] = f.files.filePath("gone");
    QString folderSeen;
    auto s = f.services();
    // The entry is replaced before the bar is built. It keeps the folder the dialog was asked to
    // start in, which the shared version ignores.
    s->openFiles = [&](QWidget *, QString, QString, QString folder) {
        folderSeen = folder;
        return QStringList{f.picture("a.png")};
    };
    auto *bar = new ChatInputBar(ChatType::all, s, f.window.get());
    bar->setConversation(f.p2p("bob"));
    bar->pickImages();
    f.settle();
    // A folder that no longer exists falls back to one that does (here neither the profile's
    // Documents nor a download folder exists): never a missing folder the dialog would take
    // as the file name.
    QCOMPARE(folderSeen, QDir::homePath());
    // The folder of the picked file is stored, and the next dialog starts there.
    QCOMPARE(f.strings.value("last_image_directory"), f.files.path());
    bar->pickImages();
    f.settle();
    QCOMPARE(folderSeen, f.files.path());
    // Deleted by hand, because its services refer to local variables of this function that go away
    // before the fixture and its window do.
    delete bar;
}

void TestChatInputBar::drops_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<qint64>("docSize");
    QTest::addColumn<QStringList>("notices");
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("docs");
    // One refused file does not spoil the drop: the program is reported and the picture is still
    // added. The size column applies to files that are not pictures.
    QTest::newRow("program and picture") << QStringList{"run.exe", "p.png"} << qint64(1)
                                         << QStringList{QStringLiteral(u"不支持的文件类型: \u2068run.exe\u2069")} << 1 << 0;
    // 5 * 1024 * 1024 = 5242880 bytes is still accepted, and the next row adds a single byte and
    // is refused.
    QTest::newRow("document at the limit") << QStringList{"big.pdf"} << qint64(5242880) << QStringList{} << 0 << 1;
    QTest::newRow("document over the limit") << QStringList{"big.pdf"} << qint64(5242881)
                                             << QStringList{QStringLiteral(u"文件 \u2068big.pdf\u2069 超过 5MB，无法添加")} << 0 << 0;
    QTest::newRow("several notices in order") << QStringList{"a.zip", "b.exe"} << qint64(1)
                                              << QStringList{QStringLiteral(u"不支持的文件类型: \u2068a.zip\u2069"), QStringLiteral(u"不支持的文件类型: \u2068b.exe\u2069")} << 0 << 0;
    // The extension is compared without regard to case.
    QTest::newRow("capital extension") << QStringList{"SHOT.PNG"} << qint64(1) << QStringList{} << 1 << 0;
}

void TestChatInputBar::drops()
{
    QFETCH(QStringList, names);
    QFETCH(qint64, docSize);
    QFETCH(QStringList, notices);
    QFETCH(int, images);
    QFETCH(int, docs);
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.team("t1"));
    QStringList paths;
    for (const QString &n : names) {
        const QString ext = attachment_kinds::extensionOf(n);
        if (attachment_kinds::isPictureExtension(ext))
            paths << f.picture(n);
        else {
            paths << f.file(n);
            // Sets the length without writing megabytes of content, since here only the size of
            // the file matters.
            QFile(paths.last()).resize(docSize);
        }
    }
    f.bar->dropFiles(paths);
    f.settle();
    QCOMPARE(f.notices, notices);
    QCOMPARE(f.bar->pendingImages().size(), images);
    QCOMPARE(f.bar->pendingDocuments().size(), docs);
}

// A transparent PNG (white lines on nothing) in the image strip: drawn over the tile as white
// lines, with no dark edge or streak anywhere; what the window shows, read from it.
void TestChatInputBar::transparentPictureIsDrawnCleanInTheStrip()
{
    ComposerFixture f;
    f.show();
    // The pixels are read from the real window further down, so it has to be on the screen first.
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.bar->setConversation(f.p2p("bob"));
    QImage lines(600, 400, QImage::Format_ARGB32);
    // Qt::transparent is black with zero alpha. Scaling that mixed in the hidden black would show
    // as dark edges along the white lines.
    lines.fill(Qt::transparent);
    for (int y = 10; y < lines.height(); y += 24)
        for (int dy = 0; dy < 3; ++dy)
            for (int x = 0; x < lines.width(); ++x)
                lines.setPixel(x, y + dy, qRgba(255, 255, 255, 255));
    f.bar->dropFiles({f.file(QStringLiteral("lines.png"), encode(lines, "png"))});
    f.settle();
    QCOMPARE(f.bar->pendingImages().size(), 1);
    QWidget *thumb = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((thumb = f.bar->findChild<QWidget *>(QStringLiteral("previewThumb"))) && thumb->isVisible(), 1000);
    QWidget *window = f.window.get();
    const QColor tile = QColor::fromRgba(theme::kInputFill);
    // Inside the rounded border, left of the close button.
    const QRect inner = QRect(QPoint(0, 0), thumb->size()).adjusted(kCornerRoom, kCornerRoom, -kCornerRoom, -kCornerRoom);
    // Grabs the area from the screen and not from the widget, so that it holds what the window
    // really shows, tile and border included.
    const auto shown = [&] {
        const QPoint at = thumb->mapTo(window, QPoint(0, 0));
        return window->windowHandle()->screen()->grabWindow(window->winId(), at.x(), at.y(), thumb->width(), thumb->height()).toImage();
    };
    const int tileGrey = qGray(tile.rgb());
    int white = 0;
    int darkest = 255;
    int brightest = 0;
    // Once the picture is in (decoded off the GUI thread), something other than the tile shows.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const QImage img = shown();
                                 // The block runs again on every try, so each measurement starts
                                 // from fresh values.
                                 white = 0;
                                 darkest = 255;
                                 brightest = 0;
                                 // The last 20 columns are skipped because the close button is
                                 // drawn there.
                                 for (int y = inner.top(); y <= inner.bottom(); ++y)
                                     for (int x = inner.left(); x <= inner.right() - 20; ++x) {
                                         const int g = qGray(img.pixel(x, y));
                                         darkest = std::min(darkest, g);
                                         brightest = std::max(brightest, g);
                                         white += g > 250 ? 1 : 0;
                                     }
                                 // A change in either direction ends the wait. A picture drawn too
                                 // dark is therefore caught by the next check with its grey value,
                                 // and not reported as a timeout.
                                 return darkest < tileGrey - 3 || brightest > tileGrey + 3;
                             }()),
                             1000);
    QVERIFY2(darkest >= tileGrey - 3, qPrintable(QStringLiteral("a pixel of grey %1 over a tile of %2").arg(darkest).arg(tileGrey)));
    // Guards against an empty result: without it, a thumbnail drawn almost invisibly would pass
    // the check for dark pixels.
    QVERIFY(white > 100);
}

void TestChatInputBar::pasteImageWinsOverText()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    auto *d = new QMimeData;
    d->setText(QStringLiteral("some text"));
    // The clipboard offers text and picture together, as many programs do when copying. The
    // picture is taken and the text must not land in the field.
    d->setData("image/png", encode(halves(20, 20), "png"));
    QGuiApplication::clipboard()->setMimeData(d);
    f.key(Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(f.bar->pendingImages().size(), 1, 1000);
    QCOMPARE(f.bar->controller()->text(), QString());
    // An image nobody can read.
    auto *bad = new QMimeData;
    bad->setUrls({QUrl::fromLocalFile(f.files.filePath("missing.png"))});
    QGuiApplication::clipboard()->setMimeData(bad);
    f.bar->paste();
    QTRY_COMPARE_WITH_TIMEOUT(f.notices, QStringList{QStringLiteral("无法读取剪贴板图片")}, 1000);
}

void TestChatInputBar::pasteDocumentsWithErrors()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    const QString a = f.file("a.pdf");
    const QString b = f.file("b.pdf");
    const QString c = f.file("c.txt");
    // Both files are over 5242880 bytes, the first by one byte. They are reported together in one
    // notice with a count, and the small file is still added.
    QFile(a).resize(5242881);
    QFile(b).resize(6000000);
    auto *d = new QMimeData;
    d->setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)});
    QGuiApplication::clipboard()->setMimeData(d);
    f.bar->paste();
    // The copies are made on a worker.
    QTRY_COMPARE_WITH_TIMEOUT(f.notices, QStringList{QStringLiteral("2 个文件无法添加：文件大小超过 5MB")}, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(f.bar->pendingDocuments().size(), 1, 1000);
    QCOMPARE(f.bar->pendingDocuments().size(), 1);
    QCOMPARE(f.bar->pendingDocuments().first().name, QStringLiteral("c.txt"));
}

void TestChatInputBar::resultsForAnotherConversationAreDropped()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    // The file dialog returns after the user switched conversations (its own event loop).
    auto s = f.services();
    // Declared ahead of the lambda that uses it. It is null until the bar is built below, and the
    // lambda first runs in pickImages(), after that.
    ChatInputBar *bar = nullptr;
    s->openFiles = [&](QWidget *, QString, QString, QString) {
        bar->setConversation(f.p2p("carol"));
        return QStringList{f.picture("late.png")};
    };
    bar = new ChatInputBar(ChatType::all, s, f.window.get());
    bar->setConversation(f.p2p("bob"));
    bar->pickImages();
    f.settle();
    // The switch made inside the dialog stands, and the file picked for bob is dropped and not
    // attached to carol.
    QCOMPARE(bar->draftConversationId(), QStringLiteral("me|1|carol"));
    QVERIFY(bar->pendingImages().isEmpty());
    delete bar;
}

void TestChatInputBar::mentionPicker()
{
    ComposerFixture f;
    // Two members have nicknames, one has none, and the signed-in user is among them. This covers
    // both sources of names and the rule that one cannot mention oneself.
    f.members = {member("me"), member("bob", "Bobby"), member("al"), member("ann", "Annie")};
    f.show();
    f.bar->setConversation(f.team("t1"));
    f.type("hi @");
    f.settle();
    QVERIFY(f.bar->isMentionPickerShown());
    // The position of the "@" itself: "hi @" has it at index 3.
    QCOMPARE(f.bar->mentionStart(), 3);
    auto *list = MentionPickerOverlay::current();
    QVERIFY(list);
    QStringList names;
    for (const auto &r : list->rows())
        names << r.name;
    // The order is that of the SDK's answer, without "me". The member without a nickname gets the
    // name from the display name service.
    QCOMPARE(names, (QStringList{"Bobby", "N-al", "Annie"}));
    f.type("AN");
    f.settle();
    // The filter keeps the case as typed, yet "AN" finds "Annie", so the comparison ignores it.
    QCOMPARE(f.bar->mentionFilter(), QStringLiteral("AN"));
    QCOMPARE(list->rows().size(), 1);
    QCOMPARE(list->rows().first().accid, QStringLiteral("ann"));
    // Replaces the "@" together with the filter typed after it. "@AN" becomes "@Annie " with a
    // closing space.
    list->choose(0);
    f.settle();
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("hi @Annie "));
    QCOMPARE(f.bar->controller()->mentionCount(), 1);
    QVERIFY(!f.bar->isMentionPickerShown());
    QVERIFY(!MentionPickerOverlay::current());
    // Typing "@" again leaves the mentioned member out.
    f.type("@");
    f.settle();
    QVERIFY(MentionPickerOverlay::current());
    for (const auto &r : MentionPickerOverlay::current()->rows())
        QVERIFY(r.accid != "ann");
    // Moving the caret before the "@" closes it.
    f.key(Qt::Key_Left);
    QVERIFY(!f.bar->isMentionPickerShown());
    // In a one-to-one conversation "@" is plain text.
    f.bar->setConversation(f.p2p("bob"));
    f.type("@");
    QVERIFY(!f.bar->isMentionPickerShown());
}

// Backspace into a mention takes it as a whole; one undo brings the text back, one redo
// takes it again.
void TestChatInputBar::undoTakesTheWholeMentionDeletion()
{
    ComposerFixture f;
    f.members = {member("ann", "Annie")};
    f.show();
    f.bar->setConversation(f.team("t1"));
    f.type("hi @");
    MentionInfo ann;
    ann.accid = "ann";
    ann.displayName = "Annie";
    QVERIFY(f.bar->controller()->insertMention(ann));
    f.settle();
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("hi @Annie "));
    // The caret stands behind the space that closes the mention. One press takes the name and that
    // space together and leaves "hi ".
    f.key(Qt::Key_Backspace);
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("hi "));
    f.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("hi @Annie "));
    f.key(Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("hi "));
}

void TestChatInputBar::mentionPickerPagesAndAtAll()
{
    ComposerFixture f;
    // The ids are padded to three digits, m000 to m119, so that a filter such as "m01" matches
    // exactly ten of them.
    for (int i = 0; i < 120; ++i)
        f.members << member(QString("m%1").arg(i, 3, 10, QLatin1Char('0')));
    f.myRole = im::TeamMemberRole::Owner;
    f.show();
    f.bar->setConversation(f.team("t1"));
    f.type("@");
    f.settle();
    auto *list = MentionPickerOverlay::current();
    QVERIFY(list);
    QCOMPARE(list->loadedCount(), 50);
    QVERIFY(list->canAtAll());
    // The owner may mention everyone, and that row comes before the members.
    QCOMPARE(list->rows().first().kind, MentionPickerContent::Row::Kind::all);
    QCOMPARE(list->height(), MentionPickerContent::kMaxHeight);
    list->scrollToEnd();
    f.settle();
    QCOMPARE(list->loadedCount(), 100);
    list->scrollToEnd();
    f.settle();
    // The third page is short, 120 - 100 = 20, and ends the list.
    QCOMPARE(list->loadedCount(), 120);
    QVERIFY(!list->hasMore());
    // A filter that matches nothing shows no panel.
    f.type("zzz");
    f.settle();
    QVERIFY(list->rows().isEmpty());
    QCOMPARE(list->height(), 0);
    // A press outside closes the panel only; the next letter brings it back.
    QTest::mousePress(f.window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    f.settle();
    QVERIFY(!MentionPickerOverlay::current());
    // The bar still counts the mention as open although its panel is gone. That lets further
    // typing bring the panel back without a new "@".
    QVERIFY(f.bar->isMentionPickerShown());
    f.key(Qt::Key_Backspace);
    f.key(Qt::Key_Backspace);
    f.key(Qt::Key_Backspace);
    f.type("m01");
    f.settle();
    QVERIFY(MentionPickerOverlay::current());
    // A new list starts from the first page again: m010 to m019.
    QCOMPARE(MentionPickerOverlay::current()->rows().size(), 10);
    // "所有人" for the owner, replacing everything.
    f.bar->onMemberSelected(QString(), QStringLiteral("所有人"));
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("@所有人 "));
    f.type("@");
    f.settle();
    // With everyone mentioned a single name adds nothing, so a new "@" is answered with a notice
    // and no list.
    QCOMPARE(f.notices.last(), QStringLiteral("已经@所有人，无需再添加其他@"));
    QVERIFY(!f.bar->isMentionPickerShown());
}

void TestChatInputBar::mentionNotices()
{
    ComposerFixture f;
    f.members = {member("bob")};
    f.show();
    f.bar->setConversation(f.team("t1"));
    f.type("@");
    f.settle();
    // Calls the bar's handler directly, as a choice from the list would, so the account and name
    // need not come from a row.
    f.bar->onMemberSelected("bob", "Bob");
    f.type("@");
    f.settle();
    f.bar->onMemberSelected("bob", "Bob");
    // The second choice of the same account is refused: the notice says so and the picker is
    // closed.
    QCOMPARE(f.notices.last(), QStringLiteral("已经@过该用户"));
    QVERIFY(!f.bar->isMentionPickerShown());
    // 50 mentions: typing "@" tells so and opens nothing.
    for (int i = 0; i < 49; ++i) {
        f.type("@");
        f.bar->onMemberSelected(QString("u%1").arg(i), QString("u%1").arg(i));
        f.settle();
    }
    QCOMPARE(f.bar->controller()->mentionCount(), 50);
    f.type("@");
    f.settle();
    QCOMPARE(f.notices.last(), QStringLiteral("最多只能@50人"));
    QVERIFY(!f.bar->isMentionPickerShown());
}

void TestChatInputBar::emoji()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    f.bar->openEmojiPicker();
    // Opened twice on purpose. The second call must not leave two panels on the screen.
    f.bar->openEmojiPicker();
    int open = 0;
    // Counts visible panels only, since a closed one may still exist as a child of the window.
    for (auto *o : f.window->findChildren<EmojiPickerOverlay *>())
        open += o->isVisible() ? 1 : 0;
    QCOMPARE(open, 1);
    const QPoint button = f.bar->emojiButton()->mapTo(f.window.get(), QPoint(0, 0));
    // The panel sits 173 pixels left of and 360 above the top left corner of the button.
    QCOMPARE(EmojiPickerOverlay::current()->pos(), button - QPoint(173, 360));
    f.type("ab");
    EmojiPickerOverlay::current()->choose(64);
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("ab") + QString::fromUcs4(U"\u2639\uFE0F"));
    // This emoji is U+2639 with a variation selector, two UTF-16 units. The caret goes from 2 to
    // 4, behind both.
    QCOMPARE(f.bar->field()->textCursor().position(), 4);
    QVERIFY(!EmojiPickerOverlay::current());
    // A selection is replaced.
    QTextCursor c = f.bar->field()->textCursor();
    c.setPosition(0);
    // Selects "ab" by moving the end of the selection while the anchor stays at 0. The new emoji
    // takes its place, and the caret ends behind its two units, before the older emoji.
    c.setPosition(2, QTextCursor::KeepAnchor);
    f.bar->field()->setTextCursor(c);
    f.bar->insertEmoji(emojiList().first());
    QCOMPARE(f.bar->controller()->text(), emojiList().first() + QString::fromUcs4(U"\u2639\uFE0F"));
    QCOMPARE(f.bar->field()->textCursor().position(), 2);
    // A press outside closes without inserting.
    f.bar->openEmojiPicker();
    QTest::mousePress(f.window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(700, 5));
    QVERIFY(!EmojiPickerOverlay::current());
    QCOMPARE(emojiList().size(), 90);
}

void TestChatInputBar::contextMenuEntries_data()
{
    QTest::addColumn<bool>("selection");
    QTest::addColumn<bool>("text");
    QTest::addColumn<QStringList>("labels");
    // Paste is offered in all three cases. Select all needs some text in the field, and cut, copy
    // and delete need a selection.
    QTest::newRow("empty field") << false << false << QStringList{"粘贴"};
    QTest::newRow("text, no selection") << false << true << QStringList{"粘贴", "全选"};
    QTest::newRow("selection") << true << true << QStringList{"剪切", "复制", "粘贴", "删除", "全选"};
}

void TestChatInputBar::contextMenuEntries()
{
    QFETCH(bool, selection);
    QFETCH(bool, text);
    QFETCH(QStringList, labels);
    QStringList got;
    for (auto k : CustomTextContextMenu::entriesFor(selection, text))
        got << CustomTextContextMenu::labelFor(k);
    QCOMPARE(got, labels);
}

void TestChatInputBar::contextMenuPlacement_data()
{
    QTest::addColumn<QPoint>("anchor");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("n");
    QTest::addColumn<QPoint>("pos");
    QTest::newRow("room everywhere") << QPoint(100, 100) << QSize(800, 600) << 3 << QPoint(100, 100);
    // The menu cannot start further right than 130 pixels before the window's edge: 800 - 130 =
    // 670.
    QTest::newRow("right edge") << QPoint(750, 100) << QSize(800, 600) << 3 << QPoint(670, 100);
    // Three entries are 132 pixels high. Below the anchor that would end at 682, past 600, so the
    // menu opens above it at 550 - 132 = 418.
    QTest::newRow("bottom edge opens above") << QPoint(100, 550) << QSize(800, 600) << 3 << QPoint(100, 418);
    // Below ends at 232 in a window of 150, and above would start at -32. The menu is then held at
    // 10 from the top.
    QTest::newRow("no room above either") << QPoint(100, 100) << QSize(800, 150) << 3 << QPoint(100, 10);
}

void TestChatInputBar::contextMenuPlacement()
{
    QFETCH(QPoint, anchor);
    QFETCH(QSize, window);
    QFETCH(int, n);
    QFETCH(QPoint, pos);
    QCOMPARE(CustomTextContextMenu::placeMenu(anchor, window, n), pos);
}

// The whole road with real input: "@", a member from the list, an emoji, Enter.
void TestChatInputBar::typeMentionPickEmojiAndSend()
{
    ComposerFixture f;
    f.members = {member("bob", "Bob")};
    f.show();
    f.bar->setConversation(f.team("t1"));
    f.bar->field()->setFocus();
    f.type("hello @");
    f.settle();
    auto *list = MentionPickerOverlay::current();
    QVERIFY(list);
    QTRY_VERIFY(list->isVisible());
    QCOMPARE(list->rows().size(), 1);
    // A point inside the first row, translated to the window's coordinates.
    const QPoint row = list->mapTo(f.window.get(), QPoint(60, 4 + 22));
    // The click goes to whatever widget really lies at that point. If something covered the list,
    // the click would miss it as a user's would.
    QTest::mouseClick(f.window->childAt(row), Qt::LeftButton, Qt::NoModifier,
                      f.window->childAt(row)->mapFrom(f.window.get(), row));
    f.settle();
    QCOMPARE(f.bar->controller()->text(), QStringLiteral("hello @Bob "));
    QTest::mouseClick(f.bar->emojiButton(), Qt::LeftButton);
    QVERIFY(EmojiPickerOverlay::current());
    EmojiPickerOverlay::current()->choose(0);
    f.type("!");
    // Saves a picture of the window when the variable names a folder. It has no influence on the
    // checks.
    if (qEnvironmentVariableIsSet("COMPOSER_SHOTS"))
        f.window->grab().save(qEnvironmentVariable("COMPOSER_SHOTS") + "/flow.png");
    f.key(Qt::Key_Return);
    f.settle();
    QCOMPARE(f.sent.size(), 1);
    // The space that closes the mention stays, because text follows it. The emoji and the "!" go
    // in where the caret was left.
    QCOMPARE(f.sent[0].text, QStringLiteral("hello @Bob \U0001F600!"));
    QCOMPARE(f.sent[0].mentions.size(), 1);
    // The extension sent along names the account only, not its position or display name. A missing
    // extension becomes an empty string, so the comparison fails instead of reading an empty
    // optional.
    QCOMPARE(mentionServerExtension(f.sent[0].mentions).value_or(QString()), QStringLiteral(R"({"mentions":[{"accid":"bob"}]})"));
}

// A long paragraph is held in several blocks of the field; whatever is cut, read, deleted,
// undone, copied, saved or sent is the text as typed, and mentions keep their places.
void TestChatInputBar::longDraftHeldInPieces()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    auto *c = f.bar->controller();
    auto *doc = f.bar->field()->document();
    auto caretAt = [&](int pos) {
        // textCursor() returns a copy, so the caret moves only once the copy is set back on the
        // field.
        QTextCursor at = f.bar->field()->textCursor();
        at.setPosition(pos);
        f.bar->field()->setTextCursor(at);
    };
    // Where every line starts: in the field, and in one block of the same text and width.
    auto lineStarts = [&] {
        QList<int> out;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (int i = 0; doc->documentLayout()->blockBoundingRect(b).isValid() && i < b.layout()->lineCount(); ++i)
                out << b.position() + b.layout()->lineAt(i).textStart();
        return out;
    };
    // Lays out the same text as one paragraph, with the field's font, options and line width. The
    // result is where the lines would break if the text had never been cut.
    auto oneBlock = [&] {
        QTextLayout l(c->text(), doc->defaultFont());
        l.setTextOption(doc->defaultTextOption());
        const qreal width = doc->begin().layout()->lineAt(0).width();
        QList<int> out;
        l.beginLayout();
        for (QTextLine line = l.createLine(); line.isValid(); line = l.createLine()) {
            line.setLineWidth(width);
            out << line.textStart();
        }
        l.endLayout();
        return out;
    };
    // True when the text is held in more than one block and none is longer than the bound for
    // splitting.
    auto pieces = [&] {
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            if (b.length() > ComposerSoftBreaks::kSplitAbove)
                return false;
        return doc->blockCount() > 1;
    };

    QString words;
    for (int i = 0; words.size() < 3000; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    c->setText(words);
    f.settle();
    // Setting a long text does not cut it. The first key after it does, which is why each part
    // below types a letter before looking for pieces.
    f.type("x");
    QString typed = words + "x";
    QVERIFY(pieces());
    QCOMPARE(c->text(), typed);
    // The key that made the cuts undoes with them, and redo brings both back.
    f.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(c->text(), words);
    f.key(Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(c->text(), typed);
    QVERIFY(pieces());

    // Backspace right after a cut takes the space the cut stands for; undo and redo hold.
    const QTextBlock second = doc->begin().next();
    QVERIFY(ComposerSoftBreaks::isSoft(second));
    // The separator between two blocks takes one position in the document, just before the second
    // block. That position is a space in the text, so indices in the field and in the text agree.
    const int cut = second.position() - 1;
    QCOMPARE(typed.at(cut), QLatin1Char(' '));
    caretAt(second.position());
    f.key(Qt::Key_Backspace);
    const QString joined = typed.left(cut) + typed.mid(cut + 1);
    QCOMPARE(c->text(), joined);
    f.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(c->text(), typed);
    f.key(Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(c->text(), joined);
    f.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(c->text(), typed);
    // Delete right before a cut likewise, and one undo brings the piece back.
    caretAt(cut);
    f.key(Qt::Key_Delete);
    QCOMPARE(c->text(), joined);
    f.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(c->text(), typed);

    // The cuts sit where the lines wrap; an edit in a piece moves its wraps, and after a
    // pause the paragraph is cut again where it wraps now.
    QCOMPARE(lineStarts(), oneBlock());
    caretAt(10);
    f.type("inserted text ");
    typed.insert(10, "inserted text ");
    QCOMPARE(c->text(), typed);
    // Right after the edit the cuts are still at the old places, and the lines differ from those
    // of one paragraph. The new cuts wait until typing has paused.
    QVERIFY(lineStarts() != oneBlock());
    f.advance(1000);
    QCOMPARE(lineStarts(), oneBlock());
    QCOMPARE(c->text(), typed);
    QVERIFY(pieces());

    // A paragraph break the user makes stays one; a copy reads the cuts as spaces.
    f.bar->field()->moveCursor(QTextCursor::End);
    f.key(Qt::Key_Enter, Qt::KeypadModifier);
    f.type("y");
    // A break made with the key is a real new line in the text, unlike a cut, which reads as a
    // space.
    typed += "\ny";
    QCOMPARE(c->text(), typed);
    f.bar->field()->selectAll();
    f.bar->field()->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), typed);

    // The draft is saved and restored as typed, and cut again at the next key.
    f.bar->setConversation(f.p2p("carol"));
    QCOMPARE(f.drafts.value("me|1|bob"), typed);
    f.bar->setConversation(f.p2p("bob"));
    f.settle();
    f.bar->field()->moveCursor(QTextCursor::End);
    f.type("z");
    typed += "z";
    QCOMPARE(c->text(), typed);
    QVERIFY(pieces());
    c->clear();
    f.settle();

    // Mentions with spaces in their names: every place the layout may cut lies in one.
    typed.clear();
    for (int i = 0; i < MentionTextEditingController::kMaxMentions; ++i) {
        // Puts the "@" at the end with the caret behind it, the state insertMention() expects.
        // This goes through the controller, as typing fifty of them is not the point here.
        c->setValue(TextEditingValue::collapsed(c->text() + "@", int(c->text().size()) + 1));
        MentionInfo m;
        m.accid = QString::number(i);
        // A name with several spaces offers the layout many places to wrap within a mention.
        m.displayName = QStringLiteral("Member with a long name %1").arg(i);
        QVERIFY(c->insertMention(m));
        typed += m.mentionText();
    }
    f.settle();
    f.type("x");
    typed += "x";
    QVERIFY(pieces());
    QCOMPARE(c->text(), typed);
    QCOMPARE(c->mentionCount(), MentionTextEditingController::kMaxMentions);
    // Backspace at a cut inside a mention removes that mention as a whole.
    const int inMention = doc->begin().next().position() - 1;
    QString withoutIt;
    for (const MentionInfo &m : c->mentions())
        if (m.start <= inMention && inMention < m.end)
            withoutIt = typed.left(m.start) + typed.mid(m.end);
    QVERIFY(!withoutIt.isEmpty());
    caretAt(inMention + 1);
    f.key(Qt::Key_Backspace);
    QCOMPARE(c->text(), withoutIt);
    QCOMPARE(c->mentionCount(), MentionTextEditingController::kMaxMentions - 1);
    // The message is the text as typed, every mention where it stands in it.
    f.key(Qt::Key_Return);
    f.settle();
    QCOMPARE(f.sent.size(), 1);
    QCOMPARE(f.sent[0].text, withoutIt);
    QCOMPARE(f.sent[0].mentions.size(), MentionTextEditingController::kMaxMentions - 1);
    // After the removal the later mentions have moved forward. Each range must still cut its own
    // name out of the sent text.
    for (const MentionInfo &m : std::as_const(f.sent[0].mentions))
        QCOMPARE(f.sent[0].text.mid(m.start, m.end - m.start), m.mentionText());
}

// The IM service refuses a text over im::kMaxTextLength: the composer does not send one, says
// why and keeps it to be cut; at the bound it goes.
void TestChatInputBar::textPastTheServiceBoundStays()
{
    ComposerFixture f;
    f.show();
    f.bar->setConversation(f.p2p("bob"));
    // One character over the bound. With 5000, the four characters are repeated 1251 times to 5004
    // and then cut to 5001.
    const QString tooLong = QStringLiteral("打手阿杰").repeated(im::kMaxTextLength / 4 + 1).left(im::kMaxTextLength + 1);
    QGuiApplication::clipboard()->setText(tooLong);
    f.key(Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(f.bar->controller()->text(), tooLong, 2000);
    f.key(Qt::Key_Return);
    f.settle();
    QVERIFY(f.sent.isEmpty());
    QCOMPARE(f.notices, QStringList{QStringLiteral("消息过长，单条消息最多 5000 个字，请分开发送")});
    // The refused text stays in the field in full, so nothing the user wrote is lost.
    QCOMPARE(f.bar->controller()->text(), tooLong);
    // Takes off the one character too many. The text is then exactly at the bound, is sent and
    // clears the field.
    f.key(Qt::Key_Backspace);
    f.key(Qt::Key_Return);
    f.settle();
    QCOMPARE(f.sent.size(), 1);
    QCOMPARE(f.sent[0].text, tooLong.left(im::kMaxTextLength));
    QCOMPARE(f.bar->controller()->text(), QString());
}

PEXO_TEST_MAIN(TestChatInputBar)
// The pointer rests on the document button, "@" opens the mention list over it and a click
// there picks a member: the button under the pointer has the accent again, and once the pointer
// goes on to the field it is drawn grey.
void TestChatInputBar::documentButtonLosesItsHoverWithThePointer()
{
    using namespace test_support;
    ComposerFixture f;
    f.members = {member("me"), member("bob", "Bobby"), member("al"), member("ann", "Annie")};
    f.show();
    QWidget *window = f.window.get();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    f.bar->setConversation(f.team("t1"));
    f.settle();
    auto *doc = f.bar->findChild<QWidget *>(QStringLiteral("documentButton"));
    QVERIFY(doc && doc->isVisible());
    // Pixels of the accent in the button as the window shows it.
    const auto accentPixels = [&] {
        const QPoint at = doc->mapTo(window, QPoint(0, 0));
        const QImage img =
            window->windowHandle()->screen()->grabWindow(window->winId(), at.x(), at.y(), doc->width(), doc->height()).toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // Counts strongly blue pixels with little red. A grey has equal parts of both, so
                // it can never be counted.
                n += c.blue() > 200 && c.red() < 120 ? 1 : 0;
            }
        return n;
    };
    f.bar->field()->setFocus();
    pointAt(doc);
    QTRY_VERIFY_WITH_TIMEOUT(accentPixels() > 0, 1000);

    // Typed through the window and not straight into the field, so the key takes the way a real
    // one does.
    typeThroughWindow(f.bar->field(), "@");
    f.settle();
    QVERIFY(MentionPickerOverlay::current() && MentionPickerOverlay::current()->isVisible());
    // Makes sure the list really covers the middle of the button. Otherwise the click below would
    // press the button and not pick a member.
    QVERIFY(MentionPickerOverlay::current()->isAncestorOf(widgetAtCentreOf(doc)));
    // Sent to the native window, so Qt itself decides which widget gets it. The list closes under
    // the pointer, which has not moved and now rests on the button.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, doc->mapTo(window, doc->rect().center()));
    f.settle();
    QVERIFY(!MentionPickerOverlay::current());
    QCOMPARE(f.bar->controller()->mentionCount(), 1);
    // The pointer is on the button again, nothing above it.
    QTRY_VERIFY_WITH_TIMEOUT(accentPixels() > 0, 1000);

    pointAt(f.bar->field());
    f.settle();
    // Retried for up to a second, because the repaint reaches the screen in real time and not on
    // the fake clock.
    QTRY_COMPARE_WITH_TIMEOUT(accentPixels(), 0, 1000);
    // And it takes the accent again when the pointer comes back.
    pointAt(doc);
    QTRY_VERIFY_WITH_TIMEOUT(accentPixels() > 0, 1000);
}

#include "test_chat_input_bar.moc"
