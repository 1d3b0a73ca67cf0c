// Avatars the devserver serves, on screen wherever a person is shown: the conversation
// list, the chat settings panel, the group's member grid, the mention picker and the
// message rows. Each demo account gets a picture of one flat colour that nothing else in
// the client paints, and the test counts that colour's pixels where the avatar belongs.

#include "test_main.h"
#include "e2e_client.h"
#include "window_input.h"

#include "presentation/avatar/avatar_images.h"
#include "presentation/avatar/avatar_view.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/composer/composer_text_field.h"

#include <QBuffer>
#include <QListView>
#include <QLoggingCategory>
#include <QTest>

using namespace test_support;

namespace {

// The two colours lie only 10 apart in red, which is within the tolerance, but 180 apart in green
// and 190 in blue, so no pixel can count for both accounts.
const QColor kMerchantColour(230, 20, 200);
const QColor kServiceColour(240, 200, 10);
// A 32 px avatar has about a thousand pixels; rounded corners and scaling take a few.
constexpr int kMinAvatarPixels = 300;
// Allowed distance on each channel, bounds included. For the merchant's colour a pixel passes with
// red 214 to 246, green 4 to 36 and blue 184 to 216.
constexpr int kTolerance = 16;

// Counts the pixels of one colour in an area given in the image's own coordinates. A null area,
// with width and height both zero, stands for the whole image, so a caller must not pass the
// rectangle of something that does not exist yet.
int pixelsOf(const QImage &image, const QColor &colour, const QRect &area = {})
{
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    // The cut keeps every read inside the image. An area covering rows 40 to 103 of an image 80
    // high is read for rows 40 to 79; one wholly outside leaves an empty rectangle and a count of
    // 0.
    const QRect r = area.isNull() ? img.rect() : area.intersected(img.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            // Alpha is not compared; only red, green and blue decide.
            const QColor p = QColor::fromRgba(img.pixel(x, y));
            if (std::abs(p.red() - colour.red()) <= kTolerance && std::abs(p.green() - colour.green()) <= kTolerance
                && std::abs(p.blue() - colour.blue()) <= kTolerance)
                ++n;
        }
    return n;
}

// Encodes a flat square in memory. PNG is lossless, so the colour that is uploaded is exactly the
// one counted later, and the tolerance is left for scaling and blending at the edges.
QByteArray pngOf(const QColor &colour)
{
    QImage img(128, 128, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    // The buffer writes into bytes through a pointer, so bytes is declared first and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Qt Test runs the slots in the order they are declared, on one client that stays signed in as the
// first demo player. Each slot therefore closes the panels and dialogs it opened before the next
// one starts.
class TestE2eAvatars : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;
    // The bare team id. Sending a text takes it as it is, while opening the conversation takes the
    // id that demo::team builds from it and the viewing account.
    QString m_orderGroup;
    // The full addresses giveAvatar stored in the profiles. The group test compares them with
    // AvatarView::path() to tell whose picture a view holds.
    QString m_merchantAvatar;
    QString m_serviceAvatar;

    E2eClient &c() { return *m_client; }

    // Uploads the picture as that account and makes it its avatar, as the settings do; the
    // address goes to *address.
    QString giveAvatar(const QString &phone, const QColor &colour, QString *address)
    {
        const RequestOptions as = c().as(phone);
        const HttpResult up = c().server().upload(QStringLiteral("/user/avatar/upload"), pngOf(colour),
                                                  QStringLiteral("avatar.png"), as);
        // A reply without a data object or without an url gives an empty string here, so a refused
        // upload ends in the check below, which reports the server's reply.
        QString url = up.data().toObject().value(QStringLiteral("url")).toString();
        if (url.isEmpty())
            return QStringLiteral("upload refused: ") + QString::fromUtf8(up.body);
        // The build's media base names the lead's devserver; this one has its own port.
        if (url.startsWith(QLatin1Char('/')))
            url = c().server().baseUrl() + url;
        *address = url;
        // The completed address is what goes into the profile, so the path an avatar view reports
        // can be compared with *address as plain text.
        const HttpResult set = c().server().post(QStringLiteral("/user/profile/update"), {{"avatar", url}}, as);
        // Empty means success. The callers compare with an empty string, so a failure prints the
        // reason as the differing value.
        return set.code() == 0 ? QString() : QStringLiteral("profile update refused: ") + QString::fromUtf8(set.body);
    }

    // False for a missing or hidden widget, which lets the waits below poll it while widgets are
    // still being built. Exactly 300 matching pixels are enough.
    bool showsColour(QWidget *w, const QColor &colour, const QRect &area = {})
    {
        return w && w->isVisible() && pixelsOf(E2eClient::grab(w), colour, area) >= kMinAvatarPixels;
    }

    // Grabs the widget anew for the failure message, so the number belongs to the moment of the
    // report and can differ from what the last poll saw.
    QString pixelReport(QWidget *w, const QColor &colour, const QRect &area = {})
    {
        return w ? QStringLiteral("%1 pixels of the avatar's colour").arg(pixelsOf(E2eClient::grab(w), colour, area))
                 : QStringLiteral("no widget");
    }

    // Clicks the header's toggle and waits until the panel is in the chat area. The click is a
    // toggle, so a second call closes the panel; its result then tells nothing useful.
    bool openSettingsPanel()
    {
        QWidget *header = c().chatDetail() ? c().chatDetail()->findChild<QWidget *>("chatHeaderToggle") : nullptr;
        if (!header)
            return false;
        E2eClient::click(header);
        // Being shown is not enough: the panel's rectangle must also meet the chat detail's, so a
        // panel still beside the visible area does not end the wait.
        return waitUntil([this] {
            QWidget *panel = c().shown(QStringLiteral("conversationSettings"));
            return panel && panel->geometry().intersects(c().chatDetail()->rect());
        });
    }

private slots:
    // Both avatars are set before the player signs in, so the profiles the client reads after
    // sign-in already carry them.
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        QCOMPARE(giveAvatar(demo::kMerchantPhone, kMerchantColour, &m_merchantAvatar), QString());
        QCOMPARE(giveAvatar(demo::kServicePhone, kServiceColour, &m_serviceAvatar), QString());
        m_orderGroup = c().teamIdNamed(demo::kOrderGroupName);
        QVERIFY(!m_orderGroup.isEmpty());
        QString failed;
        QVERIFY2(c().signIn(demo::kPlayer1Phone, demo::kPassword, &failed), qPrintable(failed));
    }

    void cleanupTestCase() { m_client.reset(); }

    void conversationListRow()
    {
        const QString chat = demo::p2p(demo::kPlayer1, demo::kMerchant);
        // The row must exist before anything below dereferences the optional that rowOf returns.
        QVERIFY(waitUntil([&] { return c().rowOf(chat).has_value(); }));
        // This is the name Qt itself gives the viewport of a scroll area. The row rectangles are
        // used as areas of this widget's image, so it is the viewport that is grabbed and not the
        // whole list.
        QWidget *viewport = c().conversationList()->findChild<QWidget *>("qt_scrollarea_viewport");
        QVERIFY(viewport);
        // The demo history is back-dated: the row may sit below the first screen.
        ConversationList *list = c().conversationList();
        list->listView()->scrollTo(list->model()->index(c().rowIndexOf(chat)));
        // The row's rectangle is asked for on each poll, because scrolling or a reordered list
        // moves it.
        QVERIFY2(waitUntil([&] { return showsColour(viewport, kMerchantColour, c().rowOf(chat)->rect); }),
                 qPrintable(pixelReport(viewport, kMerchantColour, c().rowOf(chat)->rect)));
        // Only that row: the merchant's picture is not painted on the others.
        for (const auto &row : c().rows())
            if (row.id != chat && row.rect.intersects(viewport->rect()))
                QVERIFY2(pixelsOf(E2eClient::grab(viewport), kMerchantColour, row.rect) < kMinAvatarPixels,
                         qPrintable(row.id));
    }

    void messageRowsAndSettingsPanel()
    {
        QString failed;
        QVERIFY2(c().openConversation(demo::p2p(demo::kPlayer1, demo::kMerchant), &failed), qPrintable(failed));
        // Looks the list up on each call, so a poll does not hold on to a pointer from an earlier
        // one.
        const auto list = [this]() -> QWidget * { return c().messageList(); };
        QVERIFY2(waitUntil([&] { return showsColour(list(), kMerchantColour); }),
                 qPrintable(pixelReport(list(), kMerchantColour)));

        QVERIFY(openSettingsPanel());
        // The panel rebuilds its blocks as the cache fills: look them up afresh each time.
        const auto peer = [this] { return c().shown(QStringLiteral("settingsPeer")); };
        QVERIFY2(waitUntil([&] { return showsColour(peer(), kMerchantColour); }),
                 qPrintable(pixelReport(peer(), kMerchantColour)));
        // The helper waits for an open panel, so after a closing click its answer may well be
        // false; the result is dropped on purpose.
        QVERIFY(openSettingsPanel() || true); // closes it again
    }

    void memberGridAndGroupMessages()
    {
        QString failed;
        // Both people have a message on screen.
        const QString serviceLine = QStringLiteral("客服在线，有事请说");
        const QString merchantLine = QStringLiteral("收到");
        // Both texts go through the server in the names of the two people before the player opens
        // the group. Code 0 is success.
        QCOMPARE(c().sendTeamText(demo::kService, m_orderGroup, serviceLine).code(), 0);
        QCOMPARE(c().sendTeamText(demo::kMerchant, m_orderGroup, merchantLine).code(), 0);
        QVERIFY2(c().openConversation(demo::team(demo::kPlayer1, m_orderGroup), &failed), qPrintable(failed));
        const auto list = [this]() -> QWidget * { return c().messageList(); };
        // Each step waits for what the one before it starts: the two rows, their avatar views
        // asking for the two pictures, the loads coming in, then the pictures on screen.
        const auto avatarOf = [&](const QString &address) -> AvatarView * {
            // Without a message list the loop runs over an empty one and the result is null, which
            // a waiting step reads as not there yet.
            for (auto *view : list() ? list()->findChildren<AvatarView *>() : QList<AvatarView *>())
                if (view->isVisible() && view->path() == address)
                    return view;
            return nullptr;
        };
        // Only a direct child counts, so an AvatarImages deeper in the list's tree is not taken
        // for the list's own.
        const auto images = [&]() -> AvatarImages * {
            return list() ? list()->findChild<AvatarImages *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
        };
        QVERIFY2(waitSteps({{"both messages on screen",
                             [&] {
                                 const QStringList shown = c().shownMessageTexts();
                                 return shown.contains(serviceLine) && shown.contains(merchantLine);
                             }},
                            {"an avatar view for each", [&] { return avatarOf(m_serviceAvatar) && avatarOf(m_merchantAvatar); }},
                            {"the pictures loaded",
                             [&] {
                                 E2eClient::grab(list()); // paints the rows, which ask for their pictures
                                 // A count of zero tells something only once the rows have asked
                                 // for their pictures, which is why the grab comes first.
                                 return images() && images()->pending() == 0;
                             }},
                            {"the pictures painted",
                             [&] {
                                 E2eClient::grab(list());
                                 // The views are looked up again rather than kept from the earlier
                                 // step, since rows may be rebuilt in between.
                                 AvatarView *service = avatarOf(m_serviceAvatar);
                                 AvatarView *merchant = avatarOf(m_merchantAvatar);
                                 return service && merchant && service->showsPicture() && merchant->showsPicture();
                             }}},
                           &failed),
                 qPrintable(failed + QLatin1Char('\n') + c().describe().left(300)));
        // Checked once, without a wait: the last step has already seen both views show their
        // pictures.
        QVERIFY2(showsColour(list(), kMerchantColour) && showsColour(list(), kServiceColour),
                 qPrintable(pixelReport(list(), kMerchantColour) + QStringLiteral(", ")
                            + pixelReport(list(), kServiceColour)));

        QVERIFY(openSettingsPanel());
        // The tiles share one object name; the account id in the accessible name tells them apart.
        // Null until the tile is there, which showsColour takes as false.
        const auto tileOf = [this](const QString &accid) -> QWidget * {
            for (QWidget *tile : c().shownOfType<QWidget>())
                if (tile->objectName() == QLatin1String("memberTile") && tile->accessibleName() == accid)
                    return tile;
            return nullptr;
        };
        QVERIFY2(waitUntil([&] { return showsColour(tileOf(demo::kMerchant), kMerchantColour); }),
                 qPrintable(pixelReport(tileOf(demo::kMerchant), kMerchantColour)));
        QVERIFY2(waitUntil([&] { return showsColour(tileOf(demo::kService), kServiceColour); }),
                 qPrintable(pixelReport(tileOf(demo::kService), kServiceColour)));
        // The cross-check: a grid that painted one person's picture on another's tile would pass
        // the two waits above if both colours were on both tiles.
        QVERIFY(pixelsOf(E2eClient::grab(tileOf(demo::kMerchant)), kServiceColour) < kMinAvatarPixels);
        openSettingsPanel();
    }

    void mentionPicker()
    {
        QString failed;
        // The group may still be open from the slot before; it is opened here only when it is not.
        if (c().openConversationId() != demo::team(demo::kPlayer1, m_orderGroup))
            QVERIFY2(c().openConversation(demo::team(demo::kPlayer1, m_orderGroup), &failed), qPrintable(failed));
        ComposerTextField *field = c().shown<ComposerTextField>(QStringLiteral("composerField"));
        QVERIFY(field);
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("@"));
        const auto picker = [this] { return c().shown(QStringLiteral("mentionPicker")); };
        // The picker has to exist before its pictures are waited for, so a picker that does not
        // open fails here and not as a missing colour.
        QVERIFY(waitUntil([&] { return picker() != nullptr; }));
        QVERIFY2(waitUntil([&] { return showsColour(picker(), kMerchantColour) && showsColour(picker(), kServiceColour); }),
                 qPrintable(pixelReport(picker(), kMerchantColour) + QStringLiteral(", ")
                            + pixelReport(picker(), kServiceColour)));
        // Closes the picker so that the next slot starts from the plain chat.
        QTest::keyClick(field, Qt::Key_Escape);
    }

    // + → 创建群聊: the friend's tile shows the avatar the contact list shows, and so does its
    // chip once the tile is clicked.
    void createGroupDialog()
    {
        QWidget *add = c().shown(QStringLiteral("searchAdd"));
        QVERIFY(tapThroughWindow(add));
        QList<QWidget *> entries;
        // The list is emptied on each poll, or entries found earlier would be counted twice and
        // the size could pass 2.
        QVERIFY(waitUntil([&] {
            entries.clear();
            for (QWidget *w : c().shownOfType<QWidget>())
                if (w->objectName() == QStringLiteral("popoverItem"))
                    entries << w;
            return entries.size() == 2;
        }));
        // The order in which widgets are found need not be their order on screen, so they are
        // sorted by height; the last is the lower entry.
        std::sort(entries.begin(), entries.end(), [](QWidget *a, QWidget *b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
        QVERIFY(tapThroughWindow(entries.last())); // 创建群聊
        auto tiles = [this] { return c().shown<QListView>(QStringLiteral("friendTiles")); };
        // Searches the model by display text. The index is invalid while the view is missing or
        // the friend has not loaded.
        auto merchantTile = [&]() -> QModelIndex {
            QListView *list = tiles();
            for (int i = 0; list && i < list->model()->rowCount(); ++i)
                if (list->model()->index(i, 0).data().toString() == demo::kMerchantName)
                    return list->model()->index(i, 0);
            return {};
        };
        // This wait must come before the pixel count: an invalid index has a null visual
        // rectangle, and pixelsOf would then count the whole viewport instead of the tile.
        QVERIFY2(waitUntil([&] { return merchantTile().isValid(); }), "the friends did not load");
        QVERIFY2(waitUntil([&] { return showsColour(tiles()->viewport(), kMerchantColour, tiles()->visualRect(merchantTile())); }),
                 qPrintable(pixelReport(tiles()->viewport(), kMerchantColour, tiles()->visualRect(merchantTile()))));

        QListView *list = tiles();
        // The click is sent to the native window, so the tile's centre is turned from viewport
        // into window coordinates.
        const QPoint at = list->viewport()->mapTo(list->window(), list->visualRect(merchantTile()).center());
        QTest::mouseClick(list->window()->windowHandle(), Qt::LeftButton, {}, at);
        auto chips = [this] { return c().shown<QListView>(QStringLiteral("selectedChips")); };
        // Exactly one chip: the click chose the friend once and nobody else.
        QVERIFY(waitUntil([&] { return chips() && chips()->model()->rowCount() == 1; }));
        QVERIFY2(waitUntil([&] { return showsColour(chips()->viewport(), kMerchantColour); }),
                 qPrintable(pixelReport(chips()->viewport(), kMerchantColour)));
        // Escape goes to the window, and the wait below makes sure that the dialog is really gone
        // before the slot ends.
        QTest::keyClick(list->window()->windowHandle(), Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !c().shown(QStringLiteral("createGroupDialog")); }));
    }
};

PEXO_TEST_MAIN(TestE2eAvatars)
#include "test_e2e_avatars.moc"
