// The contacts dialogs offscreen: add friend, create group, group card, add group member,
// group field edit and complaint.

#include "test_main.h"
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTest>

#include "contact_fakes.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/dialogs/add_friend_dialog.h"
#include "presentation/contacts/dialogs/add_group_member_dialog.h"
#include "presentation/contacts/dialogs/complaint_dialog.h"
#include "presentation/contacts/dialogs/create_group_dialog.h"
#include "presentation/contacts/dialogs/group_detail_dialog.h"
#include "presentation/contacts/dialogs/group_field_edit_dialog.h"
#include "ui_fakes.h"

#include <memory>

namespace {

// The number is 1001 in each record and the avatar is left out; is_friend is what the tests vary
// to switch the result card's action.
QJsonObject user(QString accid, QString nick, bool friendFlag = false)
{
    return QJsonObject{{"accid", accid}, {"nickname", nick}, {"vanity_number", 1001}, {"is_friend", friendFlag}};
}

} // namespace

// Each test opens a dialog on a fresh host window and works it through its own methods, with real
// key and mouse events where input handling matters. Replies come from the fixture's queues in
// order, and a NoticeRecorder, where needed, collects the notices shown. Most dialogs live on the
// test's stack, so they are gone before cleanup() deletes the host.
class TestContactDialogs : public QObject {
    Q_OBJECT

    QWidget *host = nullptr;

private slots:
    // Qt Test calls this before each test function and each data row, so no row sees a window used
    // by another.
    void init()
    {
        host = new QWidget;
        host->resize(1080, 720);
        host->show();
    }
    // Runs after each test and row, failed ones included. Dialogs on the stack have by then left
    // the host's children; otherwise deleting the host would delete them a second time.
    void cleanup()
    {
        delete host;
        host = nullptr;
    }

    // ---- add friend

    void addFriendDigitsOnly()
    {
        ContactFixture f;
        AddFriendDialog d(f.services, host);
        d.show();
        d.field()->setFocus();
        // Sent key by key so that the field's input filter sees each one: the letter, the blank
        // and the dash are refused and 123 remains.
        QTest::keyClicks(d.field(), "12a 3-");
        QCOMPARE(d.field()->text(), QStringLiteral("123"));
        d.field()->clear();
        // With the field empty the search returns without sending a request.
        d.search();
        QCOMPARE(f.contact.count("search:"), 0);
    }

    void addFriendCard_data()
    {
        QTest::addColumn<bool>("isFriend");
        QTest::addColumn<QString>("action");
        QTest::newRow("friend") << true << "已添加";
        QTest::newRow("stranger") << false << "申请添加";
    }
    void addFriendCard()
    {
        QFETCH(bool, isFriend);
        QFETCH(QString, action);
        ContactFixture f;
        f.contact.search.ok(user("u9", "amy", isFriend));
        AddFriendDialog d(f.services, host);
        d.field()->setText("1001");
        d.search();
        f.settle();
        QCOMPARE(d.actionText(), action);
        // The labels are found by object name, so renaming resultVanity or resultAvatar in the
        // dialog makes these lookups return null.
        QCOMPARE(d.findChild<QLabel *>("resultVanity")->text(), QStringLiteral("璞梭号: 1001"));
        // A lower-case nickname keeps its case in the avatar.
        QCOMPARE(d.findChild<contact_ui::Avatar *>("resultAvatar")->letter(), QStringLiteral("a"));
    }

    void addFriendSendsRequest()
    {
        ContactFixture f;
        NoticeRecorder recorder;
        // Searches and friend requests have separate queues. In time the replies are used as
        // found, refused, found again, accepted.
        f.contact.search.ok(user("u9", "Amy"));
        f.contact.sendRequest.fail("已发送过好友申请，请等待对方验证");
        f.contact.search.ok(user("u9", "Amy"));
        f.contact.sendRequest.ok(QStringLiteral("好友申请已发送"));
        AddFriendDialog d(f.services, host);
        d.open();
        d.field()->setText("1001");
        d.search();
        f.settle();
        d.sendRequest();
        f.settle();
        QCOMPARE(d.error(), std::optional<QString>("已发送过好友申请，请等待对方验证"));
        // A refused request keeps the found user and the same button, so the user can try again
        // without a new search.
        QVERIFY(d.foundUser().has_value());
        QCOMPARE(d.actionText(), QStringLiteral("申请添加"));
        d.search(); // a new search clears the error
        f.settle();
        QVERIFY(!d.error());
        d.sendRequest();
        f.settle();
        QVERIFY(d.requestSucceeded());
        QVERIFY(!d.isVisible());
        // The notice shows the text returned by the backend, not one of the dialog's own.
        QCOMPARE(recorder.texts.last(), QStringLiteral("好友申请已发送"));
        QCOMPARE(recorder.kinds.last(), utils::NoticeKind::success);
    }

    void addFriendLatestSearchWins()
    {
        ContactFixture f;
        f.contact.search.ok(user("old", "old"), 200);
        // Success without a user is the answer for "nobody found", which differs from a failed
        // request. It lands at 50 ms; the hit for "1" follows at 200 ms and must not bring its
        // card back.
        f.contact.search.push(Result<std::optional<QJsonObject>>::success(std::nullopt), 50);
        AddFriendDialog d(f.services, host);
        d.field()->setText("1");
        d.search();
        d.field()->setText("2");
        d.search();
        f.advance(300);
        QCOMPARE(d.error(), std::optional<QString>("未找到该用户"));
        QVERIFY(!d.foundUser());
        QVERIFY(!d.isSearching());
    }

    // ---- add group member

    void addGroupMember()
    {
        ContactFixture f;
        // The first user is already in the group. The record below has no is_member at all, which
        // must count as not being a member.
        f.contact.groupUser.ok(QJsonObject{{"id", 7}, {"nickname", "在群里"}, {"is_member", true}});
        f.contact.groupUser.ok(QJsonObject{{"id", 8}, {"nickname", "新人"}, {"avatar", ""}});
        f.contact.inviteGroup.fail("只有群主或管理员可以添加成员");
        f.contact.inviteGroup.ok(Unit{});
        AddGroupMemberDialog d(f.services, "t1", host);
        d.open();
        d.field()->setText("   ");
        d.search();
        QCOMPARE(f.contact.count("groupUser:"), 0);
        d.field()->setText("77");
        d.search();
        f.settle();
        QVERIFY(d.showsJoinedTag());
        // For a user with the joined tag this does nothing, so no invitation goes out.
        d.addMember();
        QCOMPARE(f.contact.count("inviteGroup:"), 0);
        // The field still holds 77, but the repeated search takes the next scripted reply and now
        // finds user 8.
        d.search();
        f.settle();
        d.addMember();
        f.settle();
        QCOMPARE(d.error(), std::optional<QString>("只有群主或管理员可以添加成员"));
        // After the refusal the dialog has to leave its adding state, or the second try below
        // would be blocked.
        QVERIFY(!d.isAdding());
        d.addMember();
        f.settle();
        // The call names the group and the found user's id, 8, not the text typed into the search
        // field.
        QCOMPARE(f.contact.calls.last(), QStringLiteral("inviteGroup:t1:8"));
        QVERIFY(d.invited());
        QVERIFY(!d.isVisible());
    }

    // ---- group field edit

    void fieldEdit_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        // An empty last column means that no update is sent. The dialog closes all the same, since
        // there is nothing to save.
        QTest::newRow("unchanged") << "name" << "老群" << "老群" << "";
        QTest::newRow("only blanks added") << "name" << "老群" << "  老群 " << "";
        // A name cannot be cleared: an empty one is treated like no change, whereas an empty
        // announcement below is sent.
        QTest::newRow("empty name") << "name" << "老群" << "" << "";
        QTest::newRow("new name") << "name" << "老群" << " 新群 " << "{\"name\":\"新群\"}";
        QTest::newRow("empty announcement") << "announcement" << "旧公告" << "" << "{\"announcement\":\"暂无公告\"}";
        // The typed text, empty, is compared with the old one before the placeholder is put in.
        // Compared afterwards, both would be the placeholder and nothing would be sent.
        QTest::newRow("placeholder again") << "announcement" << "暂无公告" << "" << "{\"announcement\":\"暂无公告\"}";
    }
    void fieldEdit()
    {
        QFETCH(QString, key);
        QFETCH(QString, initial);
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        ContactFixture f;
        // The group is loaded and settled before the recorder is attached, so the recorded updates
        // come from the edit alone and one entry for t1 is the whole expectation.
        test_support::await(f.biz->loadGroup("t1"));
        f.settle();
        Recorder<QString> groups(f.biz->onGroupUpdated());
        const int lines = key == "name" ? 1 : 5;
        // The field is given as caption, old text, character limit, visible lines, key and group
        // id. A name has 36 characters on one line, an announcement 200 on five.
        GroupFieldEditDialog d(f.services, {key == "name" ? "群名称" : "群公告", initial, key == "name" ? 36 : 200, lines, key, "t1"}, host);
        d.open();
        d.setText(typed);
        d.submit();
        f.settle();
        QVERIFY(!d.isVisible());
        if (sent.isEmpty()) {
            QCOMPARE(f.contact.count("updateGroup:"), 0);
        } else {
            // The body holds nothing but the edited key, so the group's other fields are not
            // touched by the save.
            QCOMPARE(f.contact.calls.last(), "updateGroup:t1:" + sent);
            QCOMPARE(groups.values, QStringList{"t1"});
        }
    }

    // The announcement's editor shows its five lines whole: the fifth is not cut at its foot
    // and nothing scrolls.
    void announcementEditorShowsFiveWholeLines()
    {
        ContactFixture f;
        GroupFieldEditDialog d(f.services, {"群公告", "", 200, 5, "announcement", "t1"}, host);
        d.open();
        auto *edit = d.findChild<QPlainTextEdit *>(QStringLiteral("fieldEdit"));
        QVERIFY(edit);
        // Heights and cursor positions mean something only after the editor has been laid out, so
        // the test waits until it is visible.
        QTRY_VERIFY(edit->isVisible());
        // Five short paragraphs make five lines without wrapping, and the last ends in letters
        // with descenders, which would be the first to be cut off.
        edit->setPlainText(QStringLiteral("第一行\n第二行\n第三行\n第四行\n第五行gjpqy"));
        f.settle();
        // An editor at its maximum height has not been squeezed by the dialog's layout.
        QCOMPARE(edit->height(), edit->maximumHeight());
        QCOMPARE(edit->verticalScrollBar()->maximum(), 0);
        QTextCursor last(edit->document()->lastBlock());
        const QRect lastLine = edit->cursorRect(last);
        // cursorRect() is in viewport coordinates, hence the comparison with the viewport and not
        // the editor. bottom() is the last pixel row inside the rectangle, so in a viewport of
        // height h it may be h - 1 at most.
        QVERIFY2(lastLine.bottom() < edit->viewport()->height(),
                 qPrintable(QStringLiteral("the fifth line ends at %1 of %2 px").arg(lastLine.bottom()).arg(edit->viewport()->height())));
    }

    void fieldEditFailureAndLimit()
    {
        ContactFixture f;
        NoticeRecorder recorder;
        // Makes the update fail, so the dialog has to stay open with its text and leave the saving
        // state.
        f.contact.updateGroupError = QStringLiteral("只有群主或管理员可以修改群资料");
        GroupFieldEditDialog d(f.services, {"群名称", "老群", 36, 1, "name", "t1"}, host);
        d.open();
        // Forty characters are cut to the 36 allowed for a name, even when the text is set by code
        // and not typed.
        d.setText(QString(40, QChar('x')));
        QCOMPARE(d.text().size(), 36);
        d.submit();
        f.settle();
        QVERIFY(d.isVisible());
        QVERIFY(!d.isSaving());
        QCOMPARE(recorder.texts.last(), QStringLiteral("只有群主或管理员可以修改群资料"));
        QCOMPARE(recorder.kinds.last(), utils::NoticeKind::failure);
    }

    // A full or nearly full announcement or complaint reason keeps its text, end included, when
    // more is typed or pasted in the middle: only what fits goes in, at the caret, never half a
    // character, and a notice says the rest was left out.
    void cappedFieldKeepsItsText_data()
    {
        const QString emoji = QString::fromUtf8("😀");
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("room"); // characters left before the edit
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("inserted");
        for (const QString &field : {QStringLiteral("announcement"), QStringLiteral("complaint")}) {
            const QByteArray f = field.toUtf8();
            QTest::newRow(f + ", typed into a full field") << field << 0 << "x" << false << "";
            QTest::newRow(f + ", pasted into a full field") << field << 0 << "xyz" << true << "";
            QTest::newRow(f + ", pasted with room for two") << field << 2 << "xyz" << true << "xy";
            // An emoji takes two UTF-16 units but counts as one character. With room for two, two
            // of the three go in, which is four units; counting units would let in just one.
            QTest::newRow(f + ", emoji with room for two") << field << 2 << emoji.repeated(3) << true << emoji.repeated(2);
        }
    }
    void cappedFieldKeepsItsText()
    {
        QFETCH(QString, field);
        QFETCH(int, room);
        QFETCH(QString, typed);
        QFETCH(bool, paste);
        QFETCH(QString, inserted);
        ContactFixture f;
        NoticeRecorder recorder;
        const bool announcement = field == QLatin1String("announcement");
        const int limit = announcement ? 200 : ComplaintDialog::kMaxReason;
        const QString head = QStringLiteral("开头");
        const QString tail = QStringLiteral("结尾");
        // The filler is sized so that exactly room characters are left. For an announcement with
        // room 2 it is 200 - 2 - 2 - 2 = 194, which makes the text 198 long. Its characters are
        // one unit each, so size() equals the character count here.
        const QString before = head + QString(limit - room - head.size() - tail.size(), QChar(u'中')) + tail;
        // Owns the dialog although the host is its parent. It is destroyed at the end of the test,
        // before cleanup() deletes the host, so there is no double deletion.
        std::unique_ptr<BaseDialog> dialog;
        QPlainTextEdit *edit = nullptr;
        if (announcement) {
            dialog = std::make_unique<GroupFieldEditDialog>(
                f.services, GroupFieldEditDialog::Field{"群公告", before, limit, 5, "announcement", "t1"}, host);
            edit = dialog->findChild<QPlainTextEdit *>("fieldEdit");
        } else {
            auto *complaint = new ComplaintDialog(f.services, "user", "u1", host);
            // Ownership passes to the smart pointer here. The raw pointer is kept for
            // reasonField(), which the test reaches through the concrete class.
            dialog.reset(complaint);
            edit = complaint->reasonField();
            edit->setPlainText(before);
        }
        QVERIFY(edit);
        dialog->open();
        // Keys and clicks are sent to the window and not straight to the editor, so they take the
        // way of real input through focus and shortcuts. The window handle is fetched after
        // open(), once there is a native window.
        QWindow *top = edit->window()->windowHandle();
        QVERIFY(top);
        QVERIFY(QTest::qWaitForWindowExposed(top));
        // The caret right after the head, in the middle of the text.
        QTest::mouseClick(top, Qt::LeftButton, {}, edit->viewport()->mapTo(edit->window(), QPoint(4, 4)));
        QTRY_VERIFY(edit->hasFocus());
        QTextCursor caret = edit->textCursor();
        // Where the click puts the caret depends on the font, so it is set explicitly: position 2,
        // just behind the head.
        caret.setPosition(int(head.size()));
        edit->setTextCursor(caret);
        if (paste) {
            QGuiApplication::clipboard()->setText(typed);
            QTest::keyClick(top, Qt::Key_V, Qt::ControlModifier);
        } else {
            // toLatin1() can carry plain letters only; the emoji rows go through the clipboard
            // instead.
            for (const QChar c : typed)
                QTest::keyClick(top, c.toLatin1());
        }
        QCOMPARE(edit->toPlainText(), head + inserted + before.mid(head.size()));
        QVERIFY(edit->toPlainText().endsWith(tail));
        // The position counts UTF-16 units: 2 + 2 = 4 after "xy", but 2 + 4 = 6 after two emoji.
        // The caret ends behind what was inserted, not at the end of the text.
        QCOMPARE(edit->textCursor().position(), int(head.size() + inserted.size()));
        QVERIFY(recorder.texts.contains(QStringLiteral("最多 %1 个字，超出的部分未输入").arg(limit)));
    }

    // ---- create group

    void groupName_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("name");
        QTest::newRow("first three") << QStringList{"甲", "乙", "丙", "丁"} << "甲、乙、丙";
        // The cut keeps 20 units before the dots: ten a, the separator and nine b. In the next row
        // 9 + 1 + 10 is exactly 20 and stays whole.
        QTest::newRow("cut at 20") << QStringList{"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"} << "aaaaaaaaaa、bbbbbbbbb...";
        QTest::newRow("exactly 20") << QStringList{"aaaaaaaaa", "bbbbbbbbbb"} << "aaaaaaaaa、bbbbbbbbbb";
        // Nineteen a leave one unit, but the emoji needs two. Cutting at 20 would keep half of it,
        // so the name stops at 19.
        QTest::newRow("no split pair") << QStringList{QString(19, QChar('a')) + QStringLiteral("😀x")}
                                       << QString(19, QChar('a')) + "...";
    }
    void groupName()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, name);
        QCOMPARE(CreateGroupDialog::groupName(names), name);
    }

    void createGroupSelection()
    {
        ContactFixture f;
        f.contact.allFriends.ok({makeFriend(1, "amy", "A"), makeFriend(2, "bob", "B"), makeFriend(3, "cat", "")});
        f.contact.createGroup.fail("只能邀请好友加入群聊");
        f.contact.createGroup.ok(QStringLiteral("t42"));
        NoticeRecorder recorder;
        CreateGroupDialog d(f.services, QStringLiteral("u2"), host);
        d.open();
        f.settle();
        QVERIFY(!d.isLoading());
        // The friend passed to the constructor is selected from the start and cannot be toggled
        // off. One friend is not enough to create a group.
        QCOMPARE(d.selection(), QStringList{"u2"});
        QVERIFY(!d.canCreate());
        QVERIFY(!d.canChooseType()); // a merchant creates ordinary groups only
        d.toggleFriend("u2"); // locked
        QCOMPARE(d.selection(), QStringList{"u2"});
        d.toggleFriend("u1");
        QVERIFY(d.canCreate());
        QCOMPARE(d.selectedCaption(), QStringLiteral("已选择联系人(2)"));
        // The preselected friend comes first.
        QCOMPARE(d.selectedFriends().first().accid, QStringLiteral("u2"));
        // The query is trimmed and compared without regard to case, which leaves cat as the only
        // match.
        d.setQuery("  CA ");
        QCOMPARE(d.filteredFriends().size(), 1);
        QCOMPARE(d.selection().size(), 2); // hidden by the search, still selected
        d.setQuery("zzz");
        QCOMPARE(d.emptyText(), QStringLiteral("未找到"));
        // Created while the list shows nothing: the group is made from the selection, whatever the
        // search currently hides.
        d.create();
        f.settle();
        // The call reads name, type and members. Names and accids follow the order of selection,
        // so bob comes before amy.
        QCOMPARE(f.contact.calls.last(), QStringLiteral("create:bob、amy:1:u2,u1"));
        QCOMPARE(recorder.texts.last(), QStringLiteral("只能邀请好友加入群聊"));
        QCOMPARE(recorder.durations.last(), utils::kNoticeMinorMs);
        QVERIFY(d.canCreate());
        d.create();
        f.settle();
        QVERIFY(!d.isVisible());
    }

    // A friend whose nickname holds a right-to-left override is listed, chipped and named in
    // the composed group name as shown (without the override), its avatar letter the first
    // character shown.
    void createGroupShowsNamesWithoutOverrides()
    {
        ContactFixture f;
        const QString rlo = QStringLiteral("\u202E");
        f.contact.allFriends.ok({makeFriend(1, QStringLiteral("打手阿杰") + rlo + QStringLiteral("gnp.exe"), "D"),
                                 makeFriend(2, rlo + QStringLiteral("exe.bob"), "B")});
        f.contact.createGroup.ok(QStringLiteral("t42"));
        CreateGroupDialog d(f.services, QStringLiteral("u1"), host);
        d.open();
        f.settle();
        d.toggleFriend("u2");
        // Collects each string the model returns for a row, not the display text alone, so an
        // override left in another role is noticed too. If the view is not found the list is
        // empty, and the checks below fail instead of crashing.
        const auto shown = [&](const char *name) {
            QStringList texts;
            auto *view = d.findChild<QListView *>(QLatin1String(name));
            for (int row = 0; view && row < view->model()->rowCount(); ++row) {
                const QMap<int, QVariant> data = view->model()->itemData(view->model()->index(row, 0));
                for (const QVariant &v : data)
                    if (v.typeId() == QMetaType::QString)
                        texts << v.toString();
            }
            return texts;
        };
        const QStringList tiles = shown("friendTiles");
        const QStringList chips = shown("selectedChips");
        QVERIFY(tiles.contains(QStringLiteral("打手阿杰gnp.exe")));
        QVERIFY(tiles.contains(QStringLiteral("exe.bob")));
        QVERIFY(chips.contains(QStringLiteral("打手阿杰gnp.exe")));
        // The second nickname begins with the override, so taking its first stored character would
        // give an invisible letter.
        QVERIFY(chips.contains(QStringLiteral("e"))); // the letter, not the override
        for (const QString &t : tiles + chips)
            QVERIFY2(!t.contains(rlo), qPrintable(t));
        d.create();
        f.settle();
        QCOMPARE(f.contact.calls.last(), QStringLiteral("create:打手阿杰gnp.exe、exe.bob:1:u1,u2"));
    }

    void createGroupLimits()
    {
        ContactFixture f;
        // An admin may choose the group type, unlike the default role used in the selection test
        // above.
        f.setRole(UserRole::admin);
        QList<FriendItem> many;
        for (int i = 1; i <= 201; ++i)
            many << makeFriend(i, QStringLiteral("f%1").arg(i), "F");
        f.contact.allFriends.ok(many);
        NoticeRecorder recorder;
        CreateGroupDialog d(f.services, std::nullopt, host);
        f.settle();
        QVERIFY(d.canChooseType());
        d.toggleFriend("u1");
        // With one friend selected this shows the notice and leaves the dialog usable, so the
        // selection can go on.
        d.create();
        QCOMPARE(recorder.texts.last(), QStringLiteral("至少需要选择2个好友才能创建群聊"));
        // u1 is already selected and 200 more toggles follow. The last one, u201, would be number
        // 201 and is refused with a notice, leaving 200.
        for (int i = 2; i <= 201; ++i)
            d.toggleFriend(QStringLiteral("u%1").arg(i));
        QCOMPARE(d.selection().size(), 200);
        QCOMPARE(recorder.texts.last(), QStringLiteral("一次最多创建200人群"));
        d.setGroupType(2);
        f.contact.createGroup.ok(QStringLiteral("t9"));
        d.create();
        f.settle();
        // The name uses the first three friends and the type is the chosen 2. The 200 accids
        // behind it are left out of the comparison.
        QVERIFY(f.contact.calls.last().startsWith("create:f1、f2、f3:2:"));
    }

    void createGroupWithoutFriends()
    {
        ContactFixture f;
        f.contact.allFriends.fail("x");
        CreateGroupDialog d(f.services, QStringLiteral("u5"), host);
        f.settle();
        QCOMPARE(d.emptyText(), QStringLiteral("暂无好友"));
        // The preselected u5 remains in the selection although no friend record could be loaded
        // for it, and that alone does not allow creating.
        QVERIFY(!d.canCreate());
        QCOMPARE(d.selection(), QStringList{"u5"}); // counted, but shows no chip
        QCOMPARE(d.selectedCaption(), QStringLiteral("已选择联系人"));
    }

    // ---- group card

    void groupRole_data()
    {
        QTest::addColumn<bool>("owner");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QString>("text");
        QTest::newRow("owner") << true << false << "群角色: 群主";
        QTest::newRow("admin") << false << true << "群角色: 管理员";
        QTest::newRow("member") << false << false << "群角色: 成员";
    }
    void groupRole()
    {
        QFETCH(bool, owner);
        QFETCH(bool, admin);
        QFETCH(QString, text);
        ContactFixture f;
        GroupProfileData g;
        g.tid = "t1";
        g.name = "订单群";
        GroupDetailDialog d(f.services, g, {}, host);
        // The profile passed in has a name but its role is not trusted yet: until the reload
        // started by the constructor lands, the role is shown as loading.
        QCOMPARE(d.role(), GroupDetailDialog::Role::loading);
        QCOMPARE(f.backend.count("group:t1"), 1); // the forced reload
        f.settle();
        GroupProfileData other;
        other.tid = "t2";
        other.isOwner = true;
        // Updates of other groups reach the dialog through the same channel. Its own tid must
        // decide, or being owner of t2 would show up as owner of t1.
        f.biz->updateGroupFromBiz("t2", other);
        f.settle();
        QCOMPARE(d.role(), GroupDetailDialog::Role::member); // the reload of t1 landed, t2 changes nothing
        GroupProfileData mine = g;
        mine.isOwner = owner;
        mine.isAdmin = admin;
        f.biz->updateGroupFromBiz("t1", mine);
        f.settle();
        QCOMPARE(d.roleText(), text);
    }

    void groupAnnouncement_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("more");
        // The limit is inclusive: 50 characters are shown whole without a button, 51 need one.
        QTest::newRow("50") << 50 << false;
        QTest::newRow("51") << 51 << true;
    }
    void groupAnnouncement()
    {
        QFETCH(int, length);
        QFETCH(bool, more);
        ContactFixture f;
        GroupProfileData g;
        g.tid = "t1";
        g.announcement = QString(length, QChar(u'公'));
        bool sent = false;
        GroupDetailDialog d(f.services, g, [&] { sent = true; }, host);
        QCOMPARE(d.hasMoreButton(), more);
        if (more) {
            d.toggleAnnouncement();
            QVERIFY(d.isAnnouncementExpanded());
        }
        // The callback runs during the call itself, which is why the flag is checked without
        // settling.
        d.sendMessage();
        QVERIFY(sent);
        GroupProfileData empty;
        empty.tid = "t3";
        GroupDetailDialog e(f.services, empty, {}, host);
        QVERIFY(e.findChild<QLabel *>("noAnnouncement"));
        QVERIFY(!e.findChild<QLabel *>("announcementCaption"));
    }

    // ---- complaint

    void complaintPictures()
    {
        ContactFixture f;
        // Each pick takes one path. The third pick finds none left, which stands for a cancelled
        // picker.
        f.picks = {"/tmp/a.png", "/tmp/b.png"};
        ComplaintDialog d(f.services, "user", "u1", host);
        QVERIFY(d.showsAddTile());
        d.pickPicture();
        d.pickPicture();
        QCOMPARE(d.pictures().size(), 2);
        // Two pictures are the most a complaint takes, so the add tile goes with the second and
        // returns when one is removed.
        QVERIFY(!d.showsAddTile());
        d.removePicture(0);
        QCOMPARE(d.pictures(), QStringList{"/tmp/b.png"});
        QVERIFY(d.showsAddTile());
        d.pickPicture(); // a cancelled picker changes nothing
        QCOMPARE(d.pictures().size(), 1);
    }

    void complaintSubmit()
    {
        ContactFixture f;
        NoticeRecorder recorder;
        ComplaintDialog d(f.services, "group", "t1", host);
        d.open();
        d.reasonField()->setPlainText("   ");
        d.submit();
        f.settle();
        QCOMPARE(f.contact.count("complaint"), 0);
        d.reasonField()->setPlainText(QString(150, QChar(u'字')));
        QCOMPARE(d.reasonField()->toPlainText().size(), 140);
        d.addPicture("/tmp/a.png");
        d.addPicture("/tmp/b.png");
        UploadImage first;
        first.url = "/uploads/a.png";
        // The second upload fails. A complaint must not go out with part of its pictures, so
        // nothing is sent and the dialog is ready for another try.
        f.contact.uploads = {first, std::nullopt};
        d.submit();
        f.settle();
        QCOMPARE(f.contact.count("complaint"), 0);
        QCOMPARE(recorder.texts.last(), QStringLiteral("图片上传失败，请重试"));
        QVERIFY(!d.isSubmitting());
        UploadImage second;
        second.url = "/uploads/b.png";
        f.contact.uploads = {first, second};
        f.contact.complaint.fail("投诉原因不能超过140个字");
        d.submit();
        f.settle();
        // Two uploads per attempt: the picture that had succeeded the first time is uploaded once
        // more instead of its old address being kept.
        QCOMPARE(f.contact.count("upload:"), 4); // every picture again
        QCOMPARE(recorder.kinds.last(), utils::NoticeKind::failure);
        QVERIFY(d.isVisible());
        // Compared as text, so the order of the keys counts as well as their values. The pictures
        // appear in the order they were added.
        QCOMPARE(QString::fromUtf8(f.contact.complaints.last()),
                 QStringLiteral("{\"target_type\":\"group\",\"target_id\":\"t1\",\"content\":\"%1\",\"images\":[\"/uploads/a.png\",\"/uploads/b.png\"]}")
                     .arg(QString(140, QChar(u'字'))));
        // Index 0 twice, because the second picture moves up once the first is gone.
        d.removePicture(0);
        d.removePicture(0);
        f.contact.complaint.ok(Unit{});
        d.submit();
        f.settle();
        // Without pictures the key is still sent, with an empty list.
        QVERIFY(QString::fromUtf8(f.contact.complaints.last()).endsWith("\"images\":[]}"));
        QVERIFY(!d.isVisible());
        QCOMPARE(recorder.texts.last(), QStringLiteral("投诉已提交"));
    }

    void complaintClosedWhileUploading()
    {
        ContactFixture f;
        NoticeRecorder recorder;
        // On the heap so that it can be deleted in the middle of the test, while its upload is
        // running.
        auto *d = new ComplaintDialog(f.services, "user", "u1", host);
        d->open();
        d->reasonField()->setPlainText("骚扰");
        d->addPicture("/tmp/a.png");
        UploadImage img;
        img.url = "/uploads/a.png";
        f.contact.uploads = {img};
        // The upload ends 100 ms later, after the dialog is gone. What follows it must therefore
        // work from its own copies and not from the dialog.
        f.contact.uploadDelayMs = 100;
        f.contact.complaint.ok(Unit{});
        d->submit();
        d->close();
        delete d;
        f.advance(100);
        QCOMPARE(f.contact.count("complaint"), 1); // still sent
        QVERIFY(!recorder.texts.contains(QStringLiteral("投诉已提交")));
    }
};

// Widgets cannot be created without a QApplication, hence a different main macro from the one used
// for the blocs.
PEXO_TEST_MAIN(TestContactDialogs)
#include "test_contact_dialogs.moc"
