// The one-value editors: the text field dialog (nickname, signature) and the vanity number
// dialog, and the invitation answers, over scripted backend calls.

#include "test_main.h"
#include "ui/busy_button.h"
#include "presentation/contacts/dialogs/group_invite_confirm_dialog.h"
#include "presentation/contacts/dialogs/invite_badge.h"
#include "presentation/contacts/dialogs/team_invite_confirm_dialog.h"
#include "presentation/profile/text_field_edit_dialog.h"
#include "presentation/profile/vanity_number_edit_dialog.h"
#include "ui/text_length_limit.h"
#include "profile_fixture.h"
#include "ui_fakes.h"
#include "window_input.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTest>

namespace {

// Stands in for the backend's save call. action() returns a lambda that captures this, so a
// SaveLog must stay alive and in place for as long as a dialog can still save through it.
struct SaveLog {
    QStringList saved;
    QString refuse; // thrown when set
    std::function<QCoro::Task<>(QString)> action()
    {
        return [this](QString v) -> QCoro::Task<> {
            // Recorded before the refusal check, so a refused value shows up in saved as well.
            saved << v;
            if (!refuse.isEmpty())
                throw AppException(refuse);
            // The co_return is what makes the lambda a coroutine: the throw above then travels in
            // the task and reaches whoever awaits it, instead of leaving at the call.
            co_return;
        };
    }
};

// Opens the dialog without blocking, so the test goes on and drives it. The cases below rely on
// maxLines choosing the editor: 1 gives a line edit, 3 a multi-line text edit, and the getter of
// the other one returns null.
TextFieldEditDialog *textDialog(QWidget *host, SaveLog &log, QString initial, int maxLength = 36, int maxLines = 1)
{
    TextFieldEditDialog::Options o{QStringLiteral("修改昵称"), QStringLiteral("请输入昵称"), initial, maxLength, maxLines,
                                   log.action()};
    auto *d = new TextFieldEditDialog(std::move(o), host);
    // The dialog deletes itself once closed. A test that looks at it after a save therefore holds
    // a QPointer and accepts either a null pointer or a hidden dialog.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->open();
    return d;
}

} // namespace

// Each case builds its own ProfileFixture, scripts the answers on it, drives a dialog with clicks
// and keys, and then reads the fixture's call list, the dialog and the recorded notices. Saving is
// asynchronous: settle() after the click lets the coroutine start, and where a delay is scripted,
// advance() with the same number of milliseconds brings the answer. Checks on the busy state
// belong between the two.
class TestProfileEditDialogs : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before every data row too, so texts.last() in one row cannot pick up a
    // notice left by the row before.
    void init() { m_notices = std::make_unique<NoticeRecorder>(); }
    void cleanup() { m_notices.reset(); }

    // The initial value is "Me". The first row equals it once trimmed and the other two trim to
    // nothing, so in all three there is nothing to save and the button only closes the dialog.
    void textUnchangedOrEmptyClosesWithoutSaving_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("blanks around the initial value") << "  Me  ";
        QTest::newRow("emptied") << "";
        QTest::newRow("only blanks") << "   ";
    }
    void textUnchangedOrEmptyClosesWithoutSaving()
    {
        QFETCH(QString, typed);
        ProfileFixture f;
        SaveLog log;
        QPointer<TextFieldEditDialog> d = textDialog(&f.window, log, "Me");
        d->lineEdit()->setText(typed);
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        f.settle();
        QVERIFY(log.saved.isEmpty());
        QVERIFY(!d || !d->isVisible());
    }

    // Return in the line field saves just as the button does, and the action receives the value
    // without its outer blanks: "  New  " arrives as "New".
    void textSavesTrimmed()
    {
        ProfileFixture f;
        SaveLog log;
        QPointer<TextFieldEditDialog> d = textDialog(&f.window, log, "Me");
        d->lineEdit()->setText("  New  ");
        QTest::keyClick(d->lineEdit(), Qt::Key_Return);
        f.settle();
        QCOMPARE(log.saved, QStringList{"New"});
        QVERIFY(!d || !d->isVisible());
    }

    // Tries the limit by typing, by setting the text and by inserting, since each way can bring in
    // too many characters.
    void textLengthLimit()
    {
        ProfileFixture f;
        SaveLog log;
        auto *d = textDialog(&f.window, log, "", 36);
        d->lineEdit()->setFocus();
        // One key more than fits: the 37th is dropped and the first 36 stay.
        QTest::keyClicks(d->lineEdit(), QString("a").repeated(37));
        QCOMPARE(d->lineEdit()->text(), QString("a").repeated(36));
        // Characters outside the basic plane count once and are never cut in half.
        d->lineEdit()->clear();
        // This emoji takes two QChars, so 36 of them are 72 QChars. A limit counted in QChars, as
        // QLineEdit's own maxLength is, would stop at 18.
        const QString emoji = QString::fromUtf8("😀");
        d->lineEdit()->setText(emoji.repeated(36));
        QCOMPARE(TextLengthLimit::characterCount(d->lineEdit()->text()), 36);
        // The field is already full, so the insert must change nothing; keeping one QChar of the
        // pair would leave an unreadable half.
        d->lineEdit()->insert(emoji);
        QCOMPARE(d->lineEdit()->text(), emoji.repeated(36));
        d->close();
    }

    void multiLineKeepsEnterAndLimit()
    {
        ProfileFixture f;
        SaveLog log;
        auto *d = textDialog(&f.window, log, "", 140, 3);
        QVERIFY(d->textEdit());
        QVERIFY(!d->lineEdit());
        d->textEdit()->setFocus();
        QTest::keyClicks(d->textEdit(), "ab");
        // In the multi-line field Return belongs to the text: it adds a line break, and the empty
        // log below shows that it did not save.
        QTest::keyClick(d->textEdit(), Qt::Key_Return);
        QTest::keyClicks(d->textEdit(), "cd");
        QCOMPARE(d->text(), QString("ab\ncd"));
        QVERIFY(log.saved.isEmpty());
        d->textEdit()->setPlainText(QString("x").repeated(141));
        QCOMPARE(d->text(), QString("x").repeated(140)); // what fits of the over-long paste
        d->close();
    }

    // A paste past the limit keeps what fits where it was pasted, and says why.
    void pasteKeepsWhatFits_data()
    {
        const QString emoji = QString::fromUtf8("😀");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("after");
        // Nothing is in the field, so the whole limit is free: 36 of the 200 characters stay.
        QTest::newRow("200 characters into an empty nickname")
            << "" << 0 << QString("昵").repeated(200) << 36 << QString("昵").repeated(36);
        // Four of five places are taken, so one character fits: X goes in at position 2, YZ is
        // lost, and the "cd" behind the caret is kept.
        QTest::newRow("into the middle") << "abcd" << 2 << "XYZ" << 5 << "abXcd";
        // The "a" leaves room for two of the five emoji. They fill four QChars, so counting in
        // QChars would give a different result.
        QTest::newRow("never half a character") << "a" << 1 << emoji.repeated(5) << 3 << "a" + emoji + emoji;
        // No room at all: the text stays as it was, yet the notice is still expected.
        QTest::newRow("a full field stays") << QString("a").repeated(4) << 4 << "b" << 4 << QString("a").repeated(4);
    }
    void pasteKeepsWhatFits()
    {
        QFETCH(QString, before);
        QFETCH(int, at);
        QFETCH(QString, pasted);
        QFETCH(int, limit);
        QFETCH(QString, after);
        ProfileFixture f;
        SaveLog log;
        auto *d = textDialog(&f.window, log, before, limit);
        // Setting the position also drops any selection, which insert() would otherwise replace.
        d->lineEdit()->setCursorPosition(at);
        d->lineEdit()->insert(pasted);
        QCOMPARE(d->lineEdit()->text(), after);
        // The notice names the limit, not the number of characters lost: the second row expects 5
        // in it, although two were dropped.
        QVERIFY(m_notices->texts.contains(QStringLiteral("最多 %1 个字，超出的部分未输入").arg(limit)));
        d->close();
    }

    // Cutting a paste back is an edit like the paste: Control+Z undoes both and the earlier
    // typing stays undoable; the multi-line field keeps its caret and where it was scrolled.
    void limitedPasteKeepsUndoCaretAndScroll_data()
    {
        QTest::addColumn<int>("maxLines");
        QTest::newRow("one line") << 1;
        QTest::newRow("several lines") << 3;
    }
    void limitedPasteKeepsUndoCaretAndScroll()
    {
        QFETCH(int, maxLines);
        ProfileFixture f;
        SaveLog log;
        QString before;
        // Numbering from 10 to 39 keeps every line at three characters and a line break, 120 in
        // all, so positions can be worked out by multiplying.
        for (int i = 10; i < 40; ++i)
            before += QStringLiteral("L%1\n").arg(i); // 30 lines of 4 characters
        if (maxLines == 1)
            before = QStringLiteral("abcd");
        // The limit is the starting length plus five. Typing "xy" uses two of these places, so
        // exactly three of the ten pasted digits fit, in both rows.
        auto *d = textDialog(&f.window, log, before, int(before.size()) + 5, maxLines);
        f.settle();
        QWindow *window = f.window.windowHandle();
        QVERIFY(window);
        // These two read whichever editor the dialog has, so the checks further down are the same
        // for both rows.
        const auto text = [d] { return d->lineEdit() ? d->lineEdit()->text() : d->textEdit()->toPlainText(); };
        const auto caret = [d] {
            return d->lineEdit() ? d->lineEdit()->cursorPosition() : d->textEdit()->textCursor().position();
        };
        // The caret after the 15th line's text, that line at the top of the view.
        const int at = maxLines == 1 ? 2 : 4 * 15 - 1;
        if (d->lineEdit()) {
            d->lineEdit()->setFocus();
            d->lineEdit()->setCursorPosition(at);
        } else {
            d->textEdit()->setFocus();
            // textCursor() returns a copy, so moving it has no effect on the editor until it is
            // handed back with setTextCursor().
            QTextCursor c = d->textEdit()->textCursor();
            c.setPosition(at);
            d->textEdit()->setTextCursor(c);
        }
        f.settle();
        test_support::typeThroughWindow(d, "xy");
        QCOMPARE(text(), QString(before).insert(at, "xy"));
        int scroll = 0;
        if (d->textEdit()) {
            QScrollBar *bar = d->textEdit()->verticalScrollBar();
            QVERIFY(bar->maximum() > 10);
            // QPlainTextEdit scrolls by lines counted from zero, so 14 puts the 15th line on top.
            // The value is read back because the bar clamps it to its maximum.
            bar->setValue(14);
            scroll = bar->value();
        }
        QGuiApplication::clipboard()->setText(QStringLiteral("0123456789"));
        // The shortcut is sent to the window and reaches the editor through its focus, so the
        // paste takes the same path as a user's.
        QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
        const QString limited = QString(before).insert(at, "xy012");
        QCOMPARE(text(), limited);
        // Two typed characters and three pasted ones: the caret ends behind the last digit that
        // fitted, not at the end of the text.
        QCOMPARE(caret(), at + 5);
        if (d->textEdit())
            QCOMPARE(d->textEdit()->verticalScrollBar()->value(), scroll);
        // One undo must take back the paste together with its cut. If the cut were a separate
        // step, this would bring back the over-long text.
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text(), QString(before).insert(at, "xy"));
        // The second undo removes the typed "xy" in one go, which shows that the cut did not wipe
        // the earlier undo history.
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text(), before);
        d->close();
    }

    void signatureOpensAsTallAsItsLines()
    {
        ProfileFixture f;
        SaveLog log;
        // 55 characters without a line break, well under the limit of 140: the extra lines can
        // come only from wrapping, not from counting line breaks.
        auto *d = textDialog(&f.window, log, QString("很长的签名").repeated(11), 140, 3);
        f.settle();
        QPlainTextEdit *edit = d->textEdit();
        QVERIFY(edit);
        QVERIFY(edit->height() >= 3 * edit->fontMetrics().lineSpacing());
        // Polled, because the layout may still be changing after the dialog has opened.
        QTRY_VERIFY_WITH_TIMEOUT(!edit->verticalScrollBar()->isVisible(), 500);
        d->close();
    }

    void textRefusedStaysOpen()
    {
        ProfileFixture f;
        SaveLog log;
        log.refuse = "昵称包含敏感词";
        auto *d = textDialog(&f.window, log, "Me");
        d->lineEdit()->setText("Bad");
        // This has to be set before the click that causes the message. Qt Test also fails the case
        // if the message never comes, so it checks the log line as well.
        QTest::ignoreMessage(QtDebugMsg, "[TextFieldEditDialog] 保存失败: Exception: 昵称包含敏感词");
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        f.settle();
        // After a refusal the dialog is usable again with the typed text kept, so the user can
        // correct it rather than start over.
        QVERIFY(d->isVisible());
        QVERIFY(!d->isSaving());
        QVERIFY(d->lineEdit()->isEnabled());
        QCOMPARE(d->lineEdit()->text(), QString("Bad"));
        // The notice carries the bare refusal text, without the "Exception: " that precedes it in
        // the log.
        QCOMPARE(m_notices->texts.last(), QString("昵称包含敏感词"));
        QCOMPARE(m_notices->kinds.last(), utils::NoticeKind::failure);
        d->close();
    }

    void textBusyWhileSaving()
    {
        ProfileFixture f;
        std::function<QCoro::Task<>(QString)> slow = [](QString) -> QCoro::Task<> { co_await utils::delay(500); };
        // Built directly, not through textDialog(), because it needs a slow action. Without
        // WA_DeleteOnClose the object also outlives its closing, so isVisible() can be read and
        // the test deletes it itself.
        auto *d = new TextFieldEditDialog({"修改签名", "请输入签名", "old", 140, 3, slow}, &f.window);
        d->open();
        d->textEdit()->setPlainText("new");
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        f.settle();
        QVERIFY(d->isSaving());
        QVERIFY(d->saveButton()->isBusy());
        QVERIFY(!d->textEdit()->isEnabled());
        // Passes exactly the action's delay, after which the save ends and the dialog closes.
        f.advance(500);
        QVERIFY(!d->isVisible());
        delete d;
    }

    // The accepted numbers run from 1000 to 3000000, both ends included; the rows test each end
    // and its neighbour outside.
    void vanityButtonFollowsTyping_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("999") << "999" << "999" << false;
        QTest::newRow("1000") << "1000" << "1000" << true;
        QTest::newRow("3000000") << "3000000" << "3000000" << true;
        QTest::newRow("3000001") << "3000001" << "3000001" << false;
        // Letters never reach the field, so "12ab34" leaves 1234. That is also the dialog's
        // starting number, so an unchanged value keeps the button enabled.
        QTest::newRow("letters dropped") << "12ab34" << "1234" << true;
        QTest::newRow("only letters") << "abc" << "" << false;
    }
    void vanityButtonFollowsTyping()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, enabled);
        ProfileFixture f;
        auto *d = new VanityNumberEditDialog(7, "bob", 1234, &f.window);
        d->open();
        QCOMPARE(d->field()->text(), QString("1234"));
        // Emptied first, so that the typed keys make up the whole value and are not added to 1234.
        d->field()->clear();
        QTest::keyClicks(d->field(), typed);
        QCOMPARE(d->field()->text(), shown);
        QCOMPARE(d->saveButton()->isEnabled(), enabled);
        delete d;
    }

    // Saving the starting number again closes the dialog without any backend call; the button
    // stays enabled and the comparison is made on saving.
    void vanityUnchangedSendsNothing()
    {
        ProfileFixture f;
        QPointer<VanityNumberEditDialog> d = new VanityNumberEditDialog(7, "bob", 1234, &f.window);
        d->open();
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        f.settle();
        QCOMPARE(f.called("vanity"), 0);
        QVERIFY(!d->isVisible());
        delete d;
    }

    void vanitySavedUpdatesCache_data()
    {
        QTest::addColumn<bool>("cached");
        QTest::newRow("cached profile") << true;
        QTest::newRow("not cached") << false;
    }
    void vanitySavedUpdatesCache()
    {
        QFETCH(bool, cached);
        ProfileFixture f;
        // Only the first row puts bob in the cache before the save.
        if (cached)
            f.seed(f.profile("bob", UserRole::player));
        auto *d = new VanityNumberEditDialog(7, "bob", 12345, &f.window);
        d->open();
        d->field()->setText("2000");
        QTest::keyClick(d->field(), Qt::Key_Return);
        f.settle();
        // The call carries the user's id, 7, and the new number; the accid "bob" serves for the
        // cache lookup below.
        QCOMPARE(f.calls.last(), QString("vanity:7:2000"));
        QVERIFY(!d->isVisible());
        QVERIFY(d->changed());
        QCOMPARE(m_notices->texts.last(), QString("璞梭号已修改"));
        const auto user = f.biz->getUser("bob");
        // A successful save updates a cached profile but must not create one: an uncached user is
        // still null afterwards.
        QCOMPARE(user != nullptr, cached);
        if (cached)
            QCOMPARE(user->profile->vanityNumber, qint64(2000));
        delete d;
    }

    void vanityRefusedShowsServerText()
    {
        ProfileFixture f;
        // Scripted before the click, so the save meets a refusal.
        f.unitAnswer = Result<Unit>::failure("该璞梭号已被使用");
        auto *d = new VanityNumberEditDialog(7, "bob", 12345, &f.window);
        d->open();
        d->field()->setText("2000");
        QTest::mouseClick(d->saveButton(), Qt::LeftButton);
        f.settle();
        QVERIFY(d->isVisible());
        // Here the refusal is shown inside the dialog, next to the value that caused it, and the
        // typed number is kept.
        QCOMPARE(d->errorText(), std::optional<QString>("该璞梭号已被使用"));
        QCOMPARE(d->field()->text(), QString("2000"));
        QVERIFY(d->findChild<QLabel *>("vanityError")->isVisible());
        // Any edit makes the refusal outdated, so one more digit has to clear both the stored text
        // and its label.
        QTest::keyClick(d->field(), Qt::Key_1);
        QVERIFY(!d->errorText());
        QVERIFY(!d->findChild<QLabel *>("vanityError")->isVisibleTo(d));
        delete d;
    }

    void groupInvite_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("text");
        QTest::newRow("applied") << false << "申请已提交，等待审批";
        QTest::newRow("refused") << true << "你已是群成员";
    }
    void groupInvite()
    {
        QFETCH(bool, fails);
        QFETCH(QString, text);
        ProfileFixture f;
        if (fails)
            f.unitAnswer = Result<Unit>::failure("你已是群成员");
        // Holds the answer back for 200 ms, so that the busy state can be checked before the
        // result arrives.
        f.callDelayMs = 200;
        // The group name contains markup on purpose: the name label must be plain text, so that it
        // shows the tags as typed and does not render them.
        auto *d = GroupInviteConfirmDialog::open(&f.window, "t9", "<b>群</b>", "", 12, "Ann");
        QVERIFY(!d->badge()->showsPicture()); // no picture: the blue square
        auto *line = d->findChild<QLabel *>("groupInviteLine");
        // U+2068 and U+2069 isolate the inviter's name, so a right-to-left name cannot reorder the
        // words around it.
        QCOMPARE(line->text(), QStringLiteral(u"12人 · \u2068Ann\u2069 邀请你加入"));
        QCOMPARE(d->findChild<QLabel *>("groupInviteName")->textFormat(), Qt::PlainText);
        QTest::mouseClick(d->joinButton(), Qt::LeftButton);
        f.settle();
        QVERIFY(d->isSubmitting());
        QVERIFY(d->joinButton()->isBusy());
        f.advance(200);
        QCOMPARE(f.calls.last(), QString("apply:t9"));
        QCOMPARE(d->resultText(), std::optional<QString>(text));
        QCOMPARE(d->resultIsError(), fails);
        QVERIFY(!d->joinButton()->isVisibleTo(d)); // no second try from this dialog
        d->close();
    }

    void teamInviteStates_data()
    {
        QTest::addColumn<bool>("statusFails");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("buttons");
        QTest::newRow("open") << false << 0 << "" << true;
        QTest::newRow("unknown number counts as open") << false << 7 << "" << true;
        QTest::newRow("joined") << false << 1 << "你已加入该团队" << false;
        QTest::newRow("refused") << false << 2 << "你已拒绝该邀请" << false;
        // A failed status check shows one fixed text, not the server's own "邀请不存在".
        QTest::newRow("status fails") << true << 0 << "邀请已失效" << false;
    }
    void teamInviteStates()
    {
        QFETCH(bool, statusFails);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        QFETCH(bool, buttons);
        ProfileFixture f;
        f.inviteStatus = statusFails ? Result<int>::failure("邀请不存在") : Result<int>::success(status);
        // Set before open(), because opening the dialog already starts the status check.
        f.callDelayMs = 100;
        auto *d = TeamInviteConfirmDialog::open(&f.window, 0, "Team", "Owner");
        QVERIFY(d->isChecking());
        // No buttons until the status is known, so nobody can answer an invitation that is already
        // settled.
        QVERIFY(!d->showsButtons());
        f.advance(100);
        QCOMPARE(f.calls.first(), QString("inviteStatus:0")); // a missing id is asked too
        QCOMPARE(d->outcomeText(), outcome);
        QCOMPARE(d->showsButtons(), buttons);
        d->close();
    }

    void teamInviteAnswer_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("join") << true << false << "已加入团队";
        QTest::newRow("refuse") << false << false << "已拒绝邀请";
        // A failed answer ends the dialog's business like a successful one: the server's text
        // becomes the outcome, marked as an error, and the buttons go.
        QTest::newRow("join fails") << true << true << "邀请已过期";
    }
    void teamInviteAnswer()
    {
        QFETCH(bool, accept);
        QFETCH(bool, fails);
        QFETCH(QString, outcome);
        ProfileFixture f;
        auto *d = TeamInviteConfirmDialog::open(&f.window, 5, "Team", "Owner");
        f.settle();
        QVERIFY(d->showsButtons());
        if (fails)
            f.unitAnswer = Result<Unit>::failure("邀请已过期");
        // The delay comes only after the first settle(), so the status check is already done and
        // just the answer is slow.
        f.callDelayMs = 100;
        QTest::mouseClick(accept ? static_cast<QPushButton *>(d->joinButton()) : d->refuseButton(), Qt::LeftButton);
        f.settle();
        // While one answer runs, neither button takes another.
        QVERIFY(!d->refuseButton()->isEnabled());
        QVERIFY(!d->joinButton()->isEnabled());
        f.advance(100);
        // arg() writes the bool as a digit, so joining expects "inviteHandle:5:1" and refusing
        // "inviteHandle:5:0".
        QCOMPARE(f.calls.last(), QStringLiteral("inviteHandle:5:%1").arg(accept));
        QCOMPARE(d->outcomeText(), outcome);
        QCOMPARE(d->resultIsError(), fails);
        QVERIFY(!d->showsButtons());
        d->close();
    }

private:
    // Exists only between init() and cleanup().
    std::unique_ptr<NoticeRecorder> m_notices;
};

PEXO_TEST_MAIN(TestProfileEditDialogs)
#include "test_profile_edit_dialogs.moc"
