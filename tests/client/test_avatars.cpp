// Avatars of the conversation list, the settings panel (peer, system account, member grid), the
// mention picker and the message rows, through the real media loader against an in-process
// devserver: the served picture appears, and the default asset is painted while it loads and
// when it cannot be had.

#include "test_main.h"
#include "production_client.h"
#include "await_task.h"
#include "image_fixtures.h"
#include "conversation_fixture.h"
#include "devserver_fixture.h"
#include "recording_server.h"
#include "presentation/avatar/avatar_images.h"
#include "presentation/avatar/avatar_view.h"
#include "presentation/conversations/bloc/personal_bloc.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/conversations/conversation_row_delegate.h"
#include "presentation/chat/settings/conversation_settings.h"
#include "presentation/chat/composer/mention/mention_picker.h"
#include "presentation/chat/history/message/message_rows.h"
#include "presentation/pexo_app_blocs.h"
#include "service/media/media_loader.h"
#include "utils/app_constants.h"
#include "utils/clock.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QListView>
#include <QLoggingCategory>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

namespace {

// One flat colour, so that a few sampled pixels are enough to tell the served picture from the
// default asset. The default must not come near this red at the sample points.
const QColor kServed(230, 20, 40);

// Where an avatar sits in a grabbed widget, and the helper that loads it.
struct Shown {
    // Stays null when a view shows no avatar; the tests check it before grabbing.
    QWidget *widget = nullptr;
    // In the coordinates of widget, not of the window, because grab() yields an image that starts
    // at the widget's own corner.
    QRect rect;
    AvatarShape shape = AvatarShape::rounded;
    qreal radius = 4;
    // Has to be the very instance the widget paints from: the tests read pending() and
    // loadsStarted() on it to learn what that view asked for.
    AvatarImages *images = nullptr;
};

// Puts one avatar on screen in any of the six views and returns a Shown telling where to look for
// it. Members are destroyed in reverse order, so window and its child widgets go before the blocs
// and the loader they were built on.
struct AvatarFixture : ConversationFixture {
    test_support::DevServerFixture dev;
    // Accepts and never answers: a picture that is still loading.
    test_support::RecordingServer stall;
    MediaLoader loader;
    PexoAppBlocs blocs = test_support::graphFedBlocs(env);
    std::unique_ptr<QWidget> window;

    AvatarFixture()
    {
        // The list and the panel are built from blocs, which were made from env; the picker and
        // the message row are handed the same loader directly.
        env.media = &loader;
        stall.start();
        stall.setDefaultReply(test_support::CannedReply::stalled());
        // 64 by 64 of a single colour: scaling it to the avatar's size or cutting it to a shape
        // leaves the sampled pixels the same.
        QImage red(64, 64, QImage::Format_RGB32);
        red.fill(kServed);
        // QImage::save does not create directories; without this the file would not be written and
        // "served" would behave like "missing".
        QDir().mkpath(dev.server().uploadsDir() + "/avatars");
        red.save(dev.server().uploadsDir() + "/avatars/red.png");
    }

    // Turns the name of an outcome into an address that leads to it. An unknown name gives an
    // empty address, so a misspelt one tests a conversation without an avatar instead of failing
    // here.
    QString address(const QString &which) const
    {
        if (which == "served")
            return dev.baseUrl() + "/uploads/avatars/red.png";
        if (which == "missing")
            return dev.baseUrl() + "/uploads/avatars/missing.png";
        // An HTML page: it is fetched like a picture, but its bytes do not decode to one, so the
        // default has to stay.
        if (which == "not a picture")
            return dev.baseUrl() + "/uploads/html/user_agreement.html";
        if (which == "loading")
            return stall.baseUrl() + "/uploads/avatars/slow.png";
        // The scheme is accepted but the host is empty. AvatarImages::addressOf refuses such an
        // address, so no load may start.
        if (which == "not fetchable")
            return "http:///uploads/avatars/red.png";
        return {};
    }

    // The window owns what is built on it. Another call deletes the previous window with its
    // children, so a fixture shows one view at a time and an earlier Shown is no longer valid.
    QWidget *host(QSize size = {600, 800})
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        window->show();
        return window.get();
    }

    // The list with one one-to-one row whose avatar is path.
    Shown list(const QString &path)
    {
        im::Conversation c = imConversation("me|1|peer", 10);
        c.avatar = path;
        // In place before the sync and login signals sent below, so that the list finds the row
        // when it asks.
        nim.serverList = {c};
        auto *l = new ConversationList(ChatType::all, blocs, [](ConversationModel) {}, host());
        l->resize(300, 600);
        l->show();
        emit nim.sdk().conversationService().syncFinished();
        settle();
        imLogin.publish(true);
        settle();
        auto *view = l->findChild<QListView *>("conversationRows");
        using namespace conversation_row;
        // The avatar is centred in a box kAvatarBox wide that starts after kLeftPad, and centred
        // in the row's height. Row 0 begins at the top of the viewport, so no row offset is added.
        const QRect r(kLeftPad + (kAvatarBox - kAvatarSize) / 2, (kRowHeight - kAvatarSize) / 2, kAvatarSize, kAvatarSize);
        // The delegate paints on the viewport, so that is what gets grabbed, not the list view
        // around it.
        return {view->viewport(), r, AvatarShape::rounded, qreal(kAvatarRadius), l->avatars()};
    }

    ConversationSettings *panel(const ConversationModel &selection)
    {
        // The selection is made and settled first, so the panel is built with this conversation
        // already in the state.
        blocs.conversation().add(ConversationSelect{ChatType::all, selection});
        settle();
        auto *p = new ConversationSettings(ChatType::all, blocs, host());
        p->resize(280, 800);
        p->show();
        settle();
        return p;
    }
    // Finds the avatar by object name. A panel without one gives an empty Shown, which the caller
    // reports as a view without an avatar.
    Shown fromPanel(ConversationSettings *p, const QString &name)
    {
        auto *a = p->findChild<AvatarView *>(name);
        if (!a)
            return {};
        return {a, a->rect(), AvatarShape::rounded, 4, p->findChild<AvatarImages *>()};
    }

    Shown peer(const QString &peerAccid, const QString &path)
    {
        // The id reads owner, type, target; type 1 is one-to-one. The same path serves an ordinary
        // peer and the system account, which differ here only in the target.
        im::Conversation c = imConversation("me|1|" + peerAccid, 10);
        c.avatar = path;
        auto model = UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(c), *biz);
        return fromPanel(panel(model), "settingsAvatar");
    }

    // A group whose one member is the signed-in user, whose avatar is path.
    Shown member(const QString &path)
    {
        // The fake member list below names the account "me", so the member tile has to take its
        // picture from the signed-in user.
        me->avatar = path;
        nim.onGetTeamInfo = [](QString tid) {
            im::Team t;
            t.teamId = tid;
            t.name = "g";
            // Agrees with the single entry of the member list below.
            t.memberCount = 1;
            t.isValidTeam = true;
            return im::Result<im::Team>::ok(t);
        };
        nim.onGetMembers = [](QString tid, im::TeamMemberQueryOption) {
            im::TeamMemberListResult r;
            r.finished = true;
            im::TeamMember m;
            m.teamId = tid;
            m.accountId = "me";
            r.memberList << m;
            return im::Result<im::TeamMemberListResult>::ok(r);
        };
        (void)test_support::runTask(biz->loadGroup("t1", true));
        // Built after loadGroup, so that biz already holds the group when fromNIM is given it.
        auto model = UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(imConversation("me|2|t1", 10)), *biz);
        auto *p = panel(model);
        blocs.personal().on();
        settle();
        return fromPanel(p, "memberAvatar");
    }

    Shown picker(const QString &path)
    {
        auto s = std::make_shared<ComposerServices>();
        // This lambda is a coroutine. It captures nothing and takes its arguments by value, so its
        // frame does not depend on the lambda object still being there.
        s->teamMembers = [](QString tid, im::TeamMemberQueryOption) -> QCoro::Task<im::Result<im::TeamMemberListResult>> {
            im::TeamMemberListResult r;
            r.finished = true;
            im::TeamMember m;
            m.teamId = tid;
            m.accountId = "amy";
            r.memberList << m;
            co_return im::Result<im::TeamMemberListResult>::ok(r);
        };
        s->user = [path](QString accid) {
            auto u = std::make_shared<MergedUserInfo>(accid);
            u->nimName = "Amy";
            u->nimAvatar = path;
            return std::shared_ptr<const MergedUserInfo>(u);
        };
        s->displayName = [](QString) { return QStringLiteral("Amy"); };
        s->currentUser = [this] { return me; };
        s->media = &loader;
        auto *w = host();
        auto *field = new QWidget(w);
        // The host is 800 px high, which leaves 600 px above the field and 160 px below it for the
        // picker to open in.
        field->setGeometry(20, 600, 400, 40);
        field->show();
        MentionPickerOverlay::show(field, QString(), false, {}, [](QString, QString) {}, "t1", s);
        settle();
        // Null when the overlay did not open, which gives an empty Shown.
        auto *list = MentionPickerOverlay::current();
        if (!list)
            return {};
        // Row 0, 4 px from the top, the avatar 12 px in and centred in the 44 px row.
        const QRect r(12, 4 + (MentionPickerContent::kRowHeight - 32) / 2, 32, 32);
        // With a 44 px row the avatar's top is at 4 + (44 - 32) / 2 = 10, so the rectangle is 32
        // by 32 at (12, 10).
        return {list->canvas(), r, AvatarShape::circle, 0, list->avatars()};
    }

    // Kept in the fixture because MessageRowContext takes a plain pointer and the returned Shown
    // is still used after messageRow has returned.
    std::unique_ptr<AvatarImages> rowImages;
    Shown messageRow(const QString &path)
    {
        rowImages = std::make_unique<AvatarImages>(&loader);
        MessageRowContext ctx;
        ctx.conversationId = "me|1|peer";
        ctx.targetId = "peer";
        ctx.ownAccid = "me";
        // The message below is the user's own, sent by ownAccid, so this is the path that has to
        // reach the avatar.
        ctx.ownAvatar = path;
        ctx.biz = biz.get();
        ctx.avatars = rowImages.get();
        im::Message m;
        m.messageClientId = "c1";
        m.conversationId = ctx.conversationId;
        m.senderId = "me";
        m.isSelf = true;
        m.createTime = 1000;
        m.messageType = im::MessageType::Text;
        m.text = "hi";
        auto *row = message_rows::buildRow(std::make_shared<const im::Message>(m), ctx, 560, host());
        // No layout places the row: the width must equal the 560 passed to buildRow, and the
        // height follows from the size hint for it.
        row->setGeometry(0, 0, 560, row->sizeHint().height());
        row->show();
        settle();
        auto *a = row->findChild<MessageAvatar *>("messageAvatar");
        if (!a)
            return {};
        return {a, a->rect(), AvatarShape::rounded, 4, rowImages.get()};
    }

    // The names must match kViews. Anything unknown falls through to the message row, so a new
    // view needs its own branch here.
    Shown build(const QString &view, const QString &path)
    {
        if (view == "conversation row")
            return list(path);
        if (view == "settings peer")
            return peer("peer", path);
        if (view == "settings system account")
            return peer("pexo_system", path);
        if (view == "member tile")
            return member(path);
        if (view == "mention picker")
            return picker(path);
        return messageRow(path);
    }
};

// The default asset as the shape paints it, at the avatar's size.
QImage expectedDefault(const Shown &s)
{
    QImage img(s.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // Corners that the shape leaves unpainted stay white; the sample points keep clear of them.
    img.fill(Qt::white);
    QPainter p(&img);
    // The null image stands for "no picture". The expectation is painted by the same function as
    // the views, so a new default asset needs no change here.
    AvatarImages::paint(p, QRectF(QPointF(0, 0), QSizeF(s.rect.size())), s.shape, s.radius, QImage());
    return img;
}

// Compares channel by channel, leaving room for rounding in scaling and painting. Against a red of
// 230, values from 206 to 254 pass and 205 does not.
bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Points inside the avatar (clear of rounded corners).
QList<QPoint> samples(const QRect &r)
{
    // For a 32 by 32 rectangle at the origin the centre is (15, 15), and the other two points are
    // (7, 9) and (21, 23), all well inside a circle too.
    const QPoint c = r.center();
    return {c, c + QPoint(-r.width() / 4, -r.height() / 5), c + QPoint(r.width() / 5, r.height() / 4)};
}

bool showsServed(const Shown &s)
{
    // grab() paints the widget right away. The points are used as image pixels unchanged, which
    // holds at a device pixel ratio of 1.
    const QImage shot = s.widget->grab().toImage();
    for (const QPoint &pt : samples(s.rect))
        if (!near(shot.pixelColor(pt), kServed))
            return false;
    return true;
}

bool showsDefault(const Shown &s)
{
    const QImage shot = s.widget->grab().toImage();
    // This image covers the avatar alone, so each point is moved by the rectangle's corner before
    // the lookup: the picker's (12, 10) becomes (0, 0).
    const QImage expected = expectedDefault(s);
    for (const QPoint &pt : samples(s.rect))
        if (!near(shot.pixelColor(pt), expected.pixelColor(pt - s.rect.topLeft())))
            return false;
    return true;
}

// Also the row names of the data-driven test, and the strings that AvatarFixture::build compares
// with.
const QStringList kViews{"conversation row", "settings peer", "settings system account", "member tile", "mention picker",
                         "message row"};

} // namespace

// Each test sets up its own servers and loader where it needs them, so load counts start at zero.
// The mention picker is the exception: it is reached through static functions and outlasts a test
// unless it is hidden.
class TestAvatars : public QObject {
    Q_OBJECT
private slots:
    // Silences qDebug of the default category; warnings still get through.
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false")); }
    // Runs after every data row, even a failed one, so an open picker cannot leak into the next
    // row.
    void cleanup() { MentionPickerOverlay::hide(); }

    void servedPictureReplacesTheDefault_data();
    void servedPictureReplacesTheDefault();
    void listRepaintsOnlyItsRowAndFetchesOnce();
    void failedPictureIsAskedAgainOnlyAfterAMinute();
    void failedAddressIsRememberedByTheLoader_data();
    void failedAddressIsRememberedByTheLoader();
    void addressIsCompletedAndOnlyHttp_data();
    void addressIsCompletedAndOnlyHttp();
    void decodedAtTheShownSizeAsDrawn_data();
    void decodedAtTheShownSizeAsDrawn();
};

void TestAvatars::servedPictureReplacesTheDefault_data()
{
    // Six views by five outcomes, 30 rows.
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("which");
    for (const QString &view : kViews)
        for (const char *which : {"served", "loading", "missing", "not a picture", "not fetchable"})
            QTest::newRow(qPrintable(view + ", " + which)) << view << QString::fromLatin1(which);
}

void TestAvatars::servedPictureReplacesTheDefault()
{
    QFETCH(QString, view);
    QFETCH(QString, which);
    AvatarFixture f;
    QVERIFY(f.dev.started());
    const Shown s = f.build(view, f.address(which));
    QVERIFY2(s.widget && s.images, "the view shows no avatar");
    s.widget->grab(); // painted at least once: the picture was asked for
    // This request is never answered, so pending stays at 1 and the wait for 0 further down would
    // time out; the row ends here.
    if (which == "loading") {
        QVERIFY(f.stall.waitForRequests(1));
        QCOMPARE(s.images->pending(), 1);
        QVERIFY2(showsDefault(s), "no default asset while loading");
        return;
    }
    // Holds at once for the address that is not fetchable, as nothing was started for it.
    QTRY_COMPARE_WITH_TIMEOUT(s.images->pending(), 0, 1000);
    f.settle();
    if (which == "served") {
        // Each try grabs the widget again, so a repaint that comes a little after the load has
        // ended is still seen.
        QTRY_VERIFY_WITH_TIMEOUT(showsServed(s), 1000);
    } else {
        QVERIFY2(showsDefault(s), "no default asset after a failure");
        // The widget has been grabbed at least twice by now. A count of 1 shows that painting
        // again after a failure does not start another load.
        QCOMPARE(s.images->loadsStarted(), which == "not fetchable" ? 0 : 1);
    }
}

// A row whose picture arrives is repainted by itself; the model is not reset, and painting
// the list again takes the picture from memory.
void TestAvatars::listRepaintsOnlyItsRowAndFetchesOnce()
{
    AvatarFixture f;
    im::Conversation a = imConversation("me|1|a", 30);
    a.avatar = f.address("served");
    im::Conversation b = imConversation("me|1|b", 20);
    // The control row: it has no picture to wait for, so it must not be among the changed rows.
    b.avatar = "";
    im::Conversation c = imConversation("me|1|c", 10);
    c.avatar = f.address("served");
    f.nim.serverList = {a, b, c};
    auto *l = new ConversationList(ChatType::all, f.blocs, [](ConversationModel) {}, f.host());
    l->resize(300, 600);
    l->show();
    emit f.nim.sdk().conversationService().syncFinished();
    f.settle();
    f.imLogin.publish(true);
    f.settle();
    auto *model = l->model();
    QCOMPARE(model->rowCount(), 3);
    // Filling the list may have reset the model; only resets from here on count against the test.
    const int resets = model->counts().resets;
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    auto *view = l->findChild<QListView *>("conversationRows");
    // repaint() paints at once, so the delegate has asked for its pictures before the wait begins.
    view->viewport()->repaint();
    QTRY_COMPARE_WITH_TIMEOUT(l->avatars()->pending(), 0, 1000);
    f.settle();
    QStringList rows;
    for (const auto &args : changed) {
        const auto first = args.at(0).toModelIndex(), last = args.at(1).toModelIndex();
        // Each signal covers a single row; one wide range over a to c would repaint b for nothing.
        QCOMPARE(first, last);
        rows << model->row(first.row())->conversationId();
    }
    // The two rows may be announced in either order.
    rows.sort();
    QCOMPARE(rows, (QStringList{"me|1|a", "me|1|c"}));
    QCOMPARE(reset.count(), 0);
    QCOMPARE(model->counts().resets, resets);
    // Rows a and c have the same address and share one load, yet each of them is announced.
    QCOMPARE(l->avatars()->loadsStarted(), 1);
    for (int i = 0; i < 5; ++i)
        view->viewport()->repaint();
    QCOMPARE(l->avatars()->loadsStarted(), 1);
    QCOMPARE(changed.count(), 2);
}

void TestAvatars::failedPictureIsAskedAgainOnlyAfterAMinute()
{
    AvatarFixture f;
    const Shown s = f.build("conversation row", f.address("missing"));
    QVERIFY(s.widget);
    QTRY_COMPARE_WITH_TIMEOUT(s.images->pending(), 0, 1000);
    QCOMPARE(s.images->loadsStarted(), 1);
    s.widget->repaint();
    // Stops 1000 ms short of the limit; the 2000 ms further down end 1000 ms past it. A repaint
    // follows each step, because painting is what asks for the picture.
    f.advance(AvatarImages::kRetryAfterMs - 1000);
    s.widget->repaint();
    QCOMPARE(s.images->loadsStarted(), 1);
    f.advance(2000);
    s.widget->repaint();
    QCOMPARE(s.images->loadsStarted(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(s.images->pending(), 0, 1000);
    QVERIFY(showsDefault(s));
}

// Every view and every size asks the one loader: an address the server failed on is not asked
// again until its time is up, for each view that paints it; a success clears it at once.
void TestAvatars::failedAddressIsRememberedByTheLoader_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("rememberedMs");
    QTest::newRow("not there") << 404 << MediaLoaderOptions{}.missingMemoryMs;
    // The time depends on the kind of failure. Both values come from the default options, the ones
    // the loader in the test is built with.
    QTest::newRow("server failure") << 503 << MediaLoaderOptions{}.failureMemoryMs;
}
void TestAvatars::failedAddressIsRememberedByTheLoader()
{
    QFETCH(int, status);
    QFETCH(qint64, rememberedMs);
    // Installed before the loader is made, so that failures are stamped with fake time.
    utils::ScopedFakeClock clock;
    test_support::RecordingServer server;
    QVERIFY(server.start());
    server.setDefaultReply(test_support::CannedReply::raw("gone", status, "text/plain"));
    MediaLoader loader;
    const QUrl url(server.baseUrl() + "/uploads/avatar/header_default.png");
    QVERIFY(!test_support::await(loader.fetch(url)));
    QVERIFY(test_support::await(loader.image(url, QSize(36, 36))).isNull());
    QVERIFY(test_support::await(loader.image(url, QSize(80, 80))).isNull());
    // One request for three calls: the fetch reaches the server, and both image() calls, at
    // different sizes, are answered from the remembered failure.
    QCOMPARE(server.count(), 1);
    // Checks the edge exactly: at rememberedMs - 1 the address is still held back, and 1 ms later
    // it is asked again.
    clock.clock.advance(rememberedMs - 1);
    QVERIFY(!test_support::await(loader.fetch(url)));
    QCOMPARE(server.count(), 1);
    clock.clock.advance(1);
    QVERIFY(!test_support::await(loader.fetch(url)));
    QCOMPARE(server.count(), 2);

    // Remembered again; a download of it that succeeds makes the next paint ask at once.
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(kServed);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    server.setDefaultReply(test_support::CannedReply::raw(png, 200, "image/png"));
    QTemporaryDir dir;
    QCOMPARE(test_support::await(loader.downloadToFile(url, dir.filePath("a.png"))), DownloadFailure::none);
    // A download goes to the server although the failure is still remembered.
    QCOMPARE(server.count(), 3);
    QVERIFY(!test_support::await(loader.image(url, QSize(36, 36))).isNull());
    // The image is fetched anew; the downloaded file is not used for it.
    QCOMPARE(server.count(), 4);
}

void TestAvatars::addressIsCompletedAndOnlyHttp_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("address");
    QTest::newRow("relative path after the media base") << "uploads/a.png" << AppConstants::mediaBaseUrl() + "uploads/a.png";
    QTest::newRow("https unchanged") << "https://cdn.example/a.png" << "https://cdn.example/a.png";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("http without host refused") << "http:///a.png" << "";
    // A check for the prefix "http" alone would let this through; the whole scheme has to match.
    QTest::newRow("another scheme beginning with http refused") << "httpx://127.0.0.1/a.png" << "";
}

void TestAvatars::addressIsCompletedAndOnlyHttp()
{
    QFETCH(QString, path);
    QFETCH(QString, address);
    QCOMPARE(AvatarImages::addressOf(path).toString(), address);
}

// Pictures decoded at the size they are shown: a photo turned by its EXIF orientation keeps
// its proportions, and a transparent picture keeps its light edges light.
void TestAvatars::decodedAtTheShownSizeAsDrawn_data()
{
    using namespace image_fixtures;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<QSize>("decoded");
    // 600 by 400 into 150 by 150 scales by a quarter, to 150 by 100. The 3 px lines shrink to 0.75
    // px, so white is mixed with transparent black, and careless mixing would turn the edges grey.
    QImage lines(600, 400, QImage::Format_ARGB32);
    lines.fill(Qt::transparent);
    for (int y = 10; y < lines.height(); y += 24)
        for (int x = 0; x < lines.width(); ++x)
            for (int dy = 0; dy < 3; ++dy)
                lines.setPixel(x, y + dy, qRgba(255, 255, 255, 255));
    QTest::newRow("white lines on nothing") << encode(lines, "png") << QSize(150, 150) << QSize(150, 100);
    // Orientation 6 turns the 400 by 200 photo into 200 by 400, which fits a 100 by 100 box as 50
    // by 100.
    QTest::newRow("a landscape photo turned upright") << withExifOrientation(encode(halves(400, 200, false), "jpg"), 6)
                                                      << QSize(100, 100) << QSize(50, 100);
}

void TestAvatars::decodedAtTheShownSizeAsDrawn()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, shown);
    QFETCH(QSize, decoded);
    const QImage image = test_support::await(MediaLoader::decode(bytes, shown));
    QCOMPARE(image.size(), decoded);
    // The JPEG row has no transparency and ends with the size check.
    if (!image.hasAlphaChannel())
        return;
    // White of any opacity over white stays white, so a darker pixel means the colour of the
    // transparent area got into the line. The limit of 250 allows for rounding.
    QImage over(image.size(), QImage::Format_RGB32);
    over.fill(Qt::white);
    QPainter p(&over);
    p.drawImage(0, 0, image);
    p.end();
    for (int y = 0; y < over.height(); ++y)
        for (int x = 0; x < over.width(); ++x)
            QVERIFY2(qGray(over.pixel(x, y)) >= 250, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
}

PEXO_TEST_MAIN(TestAvatars)
#include "test_avatars.moc"
