// The desk a user works at all day, with clicks and keys sent to the top-level window: a menu
// opened from a dialog stands above that dialog and its entries act against the devserver;
// Escape closes the top popup, and while a popup is open the keys go to it; after an action of
// the message menu, a dialog over the chat or the settings panel, the typing goes back to the
// composer of the open chat. Signed in as the demo merchant, who owns "新订单沟通群"; the cases
// run in order, each going on from where the one before left the client.

#include "test_main.h"
#include "e2e_client.h"
#include "presentation/chat/composer/composer_text_field.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/composer/custom_text_context_menu.h"
#include "presentation/chat/composer/emoji_picker.h"
#include "presentation/chat/composer/mention/mention_picker.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/pexo_app.h"
#include "stores/group_store.h"
#include "ui/layer_stack.h"
#include "ui/menu_keys.h"
#include "ui/popup_menu.h"
#include "window_input.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QTest>

using namespace test_support;

namespace {

// A press and its release as a user makes them: the loop turns in between, so whatever the
// press closed is gone before the release comes.
void userClick(QWidget *w, std::optional<QPoint> at = std::nullopt, Qt::MouseButton button = Qt::LeftButton)
{
    QVERIFY2(w, "nothing to click");
    QWidget *win = w->window();
    const QPoint p = w->mapTo(win, at.value_or(w->rect().center()));
    QTest::mousePress(win->windowHandle(), button, {}, p);
    QTest::qWait(0);
    QTest::mouseRelease(win->windowHandle(), button, {}, p);
    QTest::qWait(0);
}

QString describe(const QWidget *w)
{
    if (!w)
        return QStringLiteral("nothing");
    QStringList chain;
    for (const QWidget *p = w; p && chain.size() < 4; p = p->parentWidget())
        chain << QString::fromLatin1(p->metaObject()->className())
                     + (p->objectName().isEmpty() ? QString() : QLatin1Char('#') + p->objectName());
    return chain.join(QStringLiteral(" < "));
}

// Every row of a popup that is not the widget found at its own centre.
QStringList rowsNotOnTop(const QList<QWidget *> &rows)
{
    QStringList missed;
    for (QWidget *row : rows) {
        QWidget *hit = widgetAtCentreOf(row);
        if (hit != row && !row->isAncestorOf(hit))
            missed << row->accessibleName() + QStringLiteral(" is under ") + describe(hit);
    }
    return missed;
}

QWidget *popupRow(const QString &label)
{
    QWidget *body = PopupMenuOverlay::body();
    if (!body)
        return nullptr;
    for (QWidget *row : body->findChildren<QWidget *>(QStringLiteral("popupItem")))
        if (row->accessibleName() == label)
            return row;
    return nullptr;
}

// The entry of the open popup the keys are on.
QString currentPopupEntry()
{
    if (QWidget *body = PopupMenuOverlay::body())
        for (QWidget *row : body->findChildren<QWidget *>(QStringLiteral("popupItem")))
            if (ui::MenuKeys::isCurrent(row))
                return row->accessibleName();
    return QStringLiteral("none");
}

QStringList popupLabels()
{
    QStringList out;
    if (QWidget *body = PopupMenuOverlay::body())
        for (QWidget *row : body->findChildren<QWidget *>(QStringLiteral("popupItem")))
            out << row->accessibleName();
    return out;
}

} // namespace

class TestE2eDeskLayers : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;
    QString m_freshTid;

    E2eClient &c() { return *m_client; }
    PexoApp &win() { return c().window(); }
    QString me() const { return demo::kMerchant; }
    QString freshGroup() const { return demo::team(me(), m_freshTid); }
    QString orderGroup() { return demo::team(me(), c().teamIdNamed(demo::kOrderGroupName)); }
    QSqlDatabase db() { return c().server().server().db(); }

    ComposerTextField *composer() const { return m_client->shown<ComposerTextField>(QStringLiteral("composerField")); }
    QString composerText() const { return composer() ? composer()->toPlainText() : QString(); }
    QWidget *focused() const { return QApplication::focusWidget(); }

    void type(const QString &text)
    {
        for (const QChar ch : text)
            QTest::keyClick(win().windowHandle(), ch.toLatin1());
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(win().windowHandle(), k, m); }

    // Empties the composer with its own keys, where the focus is.
    void clearComposerByKeys()
    {
        key(Qt::Key_A, Qt::ControlModifier);
        key(Qt::Key_Backspace);
    }

    // What a user types next lands in the composer, which held `before`.
    bool typingLandsInComposer(const QString &before, QString *why)
    {
        if (!waitUntil([&] { return composer() && focused() == composer(); })) {
            *why = QStringLiteral("the focus is on ") + describe(focused());
            return false;
        }
        type(QStringLiteral("q"));
        if (composerText() != before + QLatin1Char('q')) {
            *why = QStringLiteral("the composer reads '%1'").arg(composerText());
            return false;
        }
        clearComposerByKeys();
        return composerText().isEmpty();
    }

    bool openChat(const QString &conversationId, QString *failed)
    {
        if (!c().shown("conversationListAll"))
            userClick(c().shown("tab_0"));
        if (c().openConversationId() == conversationId && composer())
            return true;
        // The chat opened takes the typing once it is on screen.
        if (!c().openConversation(conversationId, failed))
            return false;
        if (!waitUntil([&] { return composer() != nullptr && focused() == composer(); })) {
            *failed = QStringLiteral("the opened chat has no typing: the focus is on ") + describe(focused());
            return false;
        }
        return true;
    }

    // The settings panel of the open chat, slid all the way in.
    QWidget *openSettingsPanel()
    {
        auto slidIn = [&]() -> QWidget * {
            QWidget *panel = c().shown("conversationSettings");
            return panel && panel->x() + panel->width() <= panel->parentWidget()->width() ? panel : nullptr;
        };
        if (!slidIn())
            userClick(c().shown("chatHeaderToggle"));
        waitUntil([&] { return slidIn() != nullptr; });
        return slidIn();
    }

    QWidget *memberTile(const QString &accid)
    {
        QWidget *panel = c().shown("conversationSettings");
        if (!panel)
            return nullptr;
        for (QWidget *tile : panel->findChildren<QWidget *>(QStringLiteral("memberTile")))
            if (tile->isVisible() && tile->accessibleName() == accid)
                return tile;
        return nullptr;
    }

    // Clicks the member's tile in the settings panel until the profile starts to open: the grid
    // is built anew when the IM service reports a member change, and a tile rebuilt between
    // the press and the release takes no click.
    bool openProfileOf(const QString &accid)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            QWidget *tile = nullptr;
            if (!waitUntil([&] { return (tile = memberTile(accid)) != nullptr && shownCentreInWindow(tile); }))
                return false;
            userClick(tile);
            // The window has no stack until its first layer opens.
            if (waitUntil([&] {
                    auto *stack = ui::LayerStack::existing(&win());
                    return stack && stack->top() != nullptr;
                }))
                return true;
        }
        return false;
    }

    TextMessageContent *shownMessage(const QString &text)
    {
        for (QWidget *row : c().shownMessageRows())
            for (auto *content : row->findChildren<TextMessageContent *>())
                if (content->isVisible() && content->plainText() == text)
                    return content;
        return nullptr;
    }
    TextMessageContent *anyShownMessage()
    {
        QWidget *list = c().messageList();
        TextMessageContent *last = nullptr;
        if (list)
            for (auto *content : list->findChildren<TextMessageContent *>())
                if (content->isVisible() && shownCentreInWindow(content))
                    last = content;
        return last;
    }
    static bool shownCentreInWindow(QWidget *w)
    {
        QWidget *hit = widgetAtCentreOf(w);
        return hit == w || w->isAncestorOf(hit);
    }

    // Sends text from the composer and waits for it in the list.
    TextMessageContent *sendFromComposer(const QString &text)
    {
        userClick(composer());
        clearComposerByKeys();
        type(text);
        key(Qt::Key_Return);
        TextMessageContent *sent = nullptr;
        waitUntil([&] { return (sent = shownMessage(text)) != nullptr; }, 3 * kWaitMs);
        return sent;
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        QString failed;
        QVERIFY2(c().signIn(demo::kMerchantPhone, demo::kPassword, &failed), qPrintable(failed));
        m_freshTid = c().teamIdNamed(QStringLiteral("新订单沟通群"));
        QVERIFY(!m_freshTid.isEmpty());
        QVERIFY(waitUntil([&] { return c().rowOf(freshGroup()).has_value() && c().rowOf(orderGroup()).has_value(); }));
    }

    void cleanupTestCase() { m_client.reset(); }

    void init()
    {
        win().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&win()));
    }

    // Whatever a case left open goes, so the next starts from the chat.
    void cleanup()
    {
        PopupMenuOverlay::dismiss();
        InstantContextMenu::dismiss();
        EmojiPickerOverlay::hide();
        MentionPickerOverlay::hide();
        CustomTextContextMenu::hide();
        for (QDialog *d : c().shownOfType<QDialog>())
            d->reject();
        QTest::qWait(0);
    }

    // The owner's 更多 in a member's profile opened from the settings panel: the menu is drawn
    // above the dialog (each entry is the widget found at its own centre) and each entry,
    // confirmed, changes the group on the devserver; the dialog closes and the typing goes back
    // to the composer. From the keyboard: Space on 更多 opens the menu on its first entry, Down
    // moves on, Enter runs the entry, and Enter on the confirmation's 确定 confirms.
    void profileMenuOverItsDialogActs_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("byKeys");
        const QStringList member{QStringLiteral("踢出"), QStringLiteral("设为管理员"), QStringLiteral("转让群主")};
        const QStringList admin{QStringLiteral("踢出"), QStringLiteral("移除管理员"), QStringLiteral("转让群主")};
        QTest::newRow("made admin") << demo::kPlayer1 << member << QStringLiteral("设为管理员") << false;
        QTest::newRow("admin no more") << demo::kPlayer1 << admin << QStringLiteral("移除管理员") << false;
        QTest::newRow("made admin, by keys") << demo::kPlayer1 << member << QStringLiteral("设为管理员") << true;
        QTest::newRow("admin no more, by keys") << demo::kPlayer1 << admin << QStringLiteral("移除管理员") << true;
        QTest::newRow("kicked") << demo::kService << member << QStringLiteral("踢出") << false;
        QTest::newRow("group handed over") << demo::kPlayer1 << member << QStringLiteral("转让群主") << false;
    }

    void profileMenuOverItsDialogActs()
    {
        QFETCH(QString, member);
        QFETCH(QStringList, entries);
        QFETCH(QString, entry);
        QFETCH(bool, byKeys);
        QString failed;
        QVERIFY2(openChat(freshGroup(), &failed), qPrintable(failed));
        QVERIFY(openSettingsPanel());
        QVERIFY(openProfileOf(member));
        QAbstractButton *more = nullptr;
        QVERIFY2(waitUntil([&] { return (more = c().shown<QAbstractButton>(QStringLiteral("profileMore"))) != nullptr; },
                           3 * kWaitMs),
                 qPrintable(c().shownTexts().join(QLatin1Char('|'))));
        QWidget *dialog = c().shown("userProfileDialog");
        QVERIFY(dialog);
        QVERIFY(shownCentreInWindow(more));
        // The dialog asks the IM service for both roles when it opens; the menu lists what the
        // answer allows.
        QVERIFY2(waitUntil([&] {
                     // The answer rebuilds the row of buttons.
                     more = c().shown<QAbstractButton>(QStringLiteral("profileMore"));
                     if (!more)
                         return false;
                     if (!PopupMenuOverlay::isOpen())
                         userClick(more);
                     if (popupLabels() == entries)
                         return true;
                     PopupMenuOverlay::dismiss();
                     return false;
                 }),
                 qPrintable(popupLabels().join(QLatin1Char(','))));
        QList<QWidget *> rows = PopupMenuOverlay::body()->findChildren<QWidget *>(QStringLiteral("popupItem"));
        const QStringList missed = rowsNotOnTop(rows);
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(QLatin1Char('\n'))));
        QCOMPARE(ui::LayerStack::existing(&win())->topPopup(), PopupMenuOverlay::body()->parentWidget());

        if (byKeys) {
            PopupMenuOverlay::dismiss();
            QVERIFY(waitUntil([&] { return dialog->isAncestorOf(focused()); }));
            for (int i = 0; i < 12 && focused() != more; ++i)
                key(Qt::Key_Tab);
            QCOMPARE(focused(), more);
            key(Qt::Key_Space);
            QVERIFY(waitUntil([] { return PopupMenuOverlay::isOpen(); }));
            QCOMPARE(currentPopupEntry(), entries.first());
            while (currentPopupEntry() != entry && currentPopupEntry() != entries.last())
                key(Qt::Key_Down);
            QCOMPARE(currentPopupEntry(), entry);
            key(Qt::Key_Return);
        } else {
            userClick(popupRow(entry));
        }
        QVERIFY(!PopupMenuOverlay::isOpen());
        QAbstractButton *ok = nullptr;
        QVERIFY(waitUntil([&] { return (ok = c().shown<QAbstractButton>(QStringLiteral("confirmOk"))) != nullptr; }));
        QVERIFY(shownCentreInWindow(ok));
        if (byKeys) {
            QVERIFY(waitUntil([&] { return c().shown("confirmDialog")->isAncestorOf(focused()); }));
            for (int i = 0; i < 4 && focused() != ok; ++i)
                key(Qt::Key_Tab);
            QCOMPARE(focused(), ok);
            key(Qt::Key_Return);
        } else {
            userClick(ok);
        }

        const QSqlDatabase base = db();
        const QString tid = m_freshTid;
        if (entry == QStringLiteral("设为管理员"))
            QVERIFY(waitUntil([&] { return devserver::group_store::memberRole(base, tid, member) == devserver::group_store::kManager; }));
        else if (entry == QStringLiteral("移除管理员"))
            QVERIFY(waitUntil([&] { return devserver::group_store::memberRole(base, tid, member) == devserver::group_store::kMember; }));
        else if (entry == QStringLiteral("踢出"))
            QVERIFY(waitUntil([&] { return !devserver::group_store::isMember(base, tid, member); }));
        else
            QVERIFY(waitUntil([&] {
                const auto group = devserver::group_store::byTid(base, tid);
                return group && group->ownerAccid == member;
            }));
        QVERIFY(waitUntil([&] { return !c().shown("userProfileDialog"); }));
        QVERIFY(!PopupMenuOverlay::isOpen());
        QString why;
        QVERIFY2(typingLandsInComposer(QString(), &why), qPrintable(why));
    }

    // Escape closes the popup on top and nothing below it; while a menu is open the keys go to
    // it, not to the composer (the mention list leaves them to the field that filters it, and
    // the emoji picker closes only by a pick, a press outside or its button).
    void escapeClosesTheTopPopup_data()
    {
        QTest::addColumn<QString>("popup");
        for (const char *p : {"settings menu", "add menu", "remark popover", "mention list", "message menu",
                              "conversation menu", "composer text menu", "profile menu", "emoji picker"})
            QTest::newRow(p) << QString::fromLatin1(p);
    }

    void escapeClosesTheTopPopup()
    {
        QFETCH(QString, popup);
        QString failed;
        QVERIFY2(openChat(orderGroup(), &failed), qPrintable(failed));
        if (c().shown("conversationSettings")) {
            userClick(c().shown("chatHeaderToggle"));
            QVERIFY(waitUntil([&] { return !c().shown("conversationSettings"); }));
        }
        userClick(composer());
        clearComposerByKeys();
        QCOMPARE(focused(), composer());

        std::function<bool()> isOpen;
        bool keysToPopup = true;
        bool escapeCloses = true;
        QWidget *dialog = nullptr;
        if (popup == QLatin1String("settings menu")) {
            userClick(c().shown("settingsButton"));
            isOpen = [] { return PopupMenuOverlay::isOpen(); };
        } else if (popup == QLatin1String("add menu")) {
            userClick(c().shown("searchAdd"));
            isOpen = [&] { return c().shown("conversationAddMenu") != nullptr; };
        } else if (popup == QLatin1String("remark popover")) {
            QWidget *remark = nullptr;
            QVERIFY(waitUntil([&] { return (remark = c().shown("remarkLabel")) && shownCentreInWindow(remark); }));
            userClick(remark);
            isOpen = [&] { return c().shown("remarkDropdownMenu") != nullptr; };
        } else if (popup == QLatin1String("mention list")) {
            type(QStringLiteral("@"));
            isOpen = [] { return MentionPickerOverlay::current() && MentionPickerOverlay::current()->isVisible(); };
            keysToPopup = false;
        } else if (popup == QLatin1String("message menu")) {
            TextMessageContent *message = nullptr;
            QVERIFY(waitUntil([&] { return (message = anyShownMessage()) != nullptr; }));
            userClick(message, message->rect().center(), Qt::RightButton);
            isOpen = [] { return InstantContextMenu::isOpen(); };
        } else if (popup == QLatin1String("conversation menu")) {
            QListView *view = c().conversationList()->listView();
            userClick(view->viewport(), c().rowOf(orderGroup())->rect.center(), Qt::RightButton);
            isOpen = [] { return InstantContextMenu::isOpen(); };
        } else if (popup == QLatin1String("composer text menu")) {
            userClick(composer()->viewport(), QPoint(10, 10), Qt::RightButton);
            isOpen = [] { return CustomTextContextMenu::current() && CustomTextContextMenu::current()->isVisible(); };
        } else if (popup == QLatin1String("profile menu")) {
            // A member's profile over the chat, as an owner sees it: the merchant owns the order group.
            QVERIFY(openSettingsPanel());
            QVERIFY(openProfileOf(demo::kPlayer1));
            QAbstractButton *more = nullptr;
            QVERIFY(waitUntil([&] { return (more = c().shown<QAbstractButton>(QStringLiteral("profileMore"))) != nullptr; },
                              3 * kWaitMs));
            dialog = c().shown("userProfileDialog");
            isOpen = [] { return PopupMenuOverlay::isOpen(); };
            // The member query's answer builds the row of buttons anew.
            QVERIFY(waitUntil([&] {
                if (QWidget *m = c().shown(QStringLiteral("profileMore")); m && !isOpen())
                    userClick(m);
                return isOpen();
            }));
        } else if (popup == QLatin1String("emoji picker")) {
            userClick(c().shown("emojiButton"));
            isOpen = [] { return EmojiPickerOverlay::current() && EmojiPickerOverlay::current()->isVisible(); };
            keysToPopup = false;
            escapeCloses = false;
        }
        QVERIFY2(waitUntil(isOpen), qPrintable(describe(focused())));
        QWidget *top = ui::LayerStack::existing(&win())->topPopup();
        QVERIFY(top);
        const QString before = composerText();
        if (keysToPopup) {
            type(QStringLiteral("zz"));
            QCOMPARE(composerText(), before);
            QVERIFY(isOpen());
        }
        key(Qt::Key_Escape);
        QTest::qWait(0);
        if (!escapeCloses) {
            QVERIFY(isOpen());
            EmojiPickerOverlay::hide();
        }
        QVERIFY(waitUntil([&] { return !isOpen(); }));
        if (dialog) {
            // Only the menu went: the dialog under it is still there and has the keys back.
            QVERIFY(c().shown("userProfileDialog"));
            QVERIFY(dialog->isAncestorOf(focused()) || dialog == focused());
            key(Qt::Key_Escape);
            QVERIFY(waitUntil([&] { return !c().shown("userProfileDialog"); }));
            if (c().shown("conversationSettings")) {
                userClick(c().shown("chatHeaderToggle"));
                QVERIFY(waitUntil([&] { return !c().shown("conversationSettings"); }));
            }
        }
        if (popup == QLatin1String("conversation menu")) {
            // The right click put the focus on the list; the menu gives it back there.
            QCOMPARE(focused(), c().conversationList()->listView());
            userClick(composer());
        }
        QString why;
        const QString kept = composerText();
        QVERIFY2(typingLandsInComposer(kept, &why), qPrintable(why));
        if (!kept.isEmpty())
            clearComposerByKeys();
    }

    // After an action of the message menu, a dialog over the chat or the settings panel, what
    // the user types lands in the composer of the open chat, also when the search field of the
    // conversation list had the focus before.
    void typingGoesBackToTheComposer_data()
    {
        QTest::addColumn<QString>("after");
        for (const char *a : {"引用", "撤回", "删除", "复制", "forward dialog", "profile dialog", "confirmation",
                              "settings panel", "settings panel after the search field"})
            QTest::newRow(a) << QString::fromUtf8(a);
    }

    void typingGoesBackToTheComposer()
    {
        QFETCH(QString, after);
        QString failed;
        QVERIFY2(openChat(orderGroup(), &failed), qPrintable(failed));
        if (c().shown("conversationSettings")) {
            userClick(c().shown("chatHeaderToggle"));
            QVERIFY(waitUntil([&] { return !c().shown("conversationSettings"); }));
        }
        TextMessageContent *message = nullptr;
        if (after == QStringLiteral("撤回") || after == QStringLiteral("删除"))
            message = sendFromComposer(QStringLiteral("to go %1").arg(after == QStringLiteral("撤回") ? 1 : 2));
        else
            QVERIFY(waitUntil([&] { return (message = anyShownMessage()) != nullptr; }));
        QVERIFY(message);
        const QString messageText = message->plainText();
        if (after != QStringLiteral("settings panel")) {
            // The panel's toggle takes no focus from a click: the search field keeps it while
            // the panel is open.
            userClick(c().shown("searchField"));
            QCOMPARE(focused(), c().shown("searchField"));
        }

        if (after == QStringLiteral("引用") || after == QStringLiteral("撤回") || after == QStringLiteral("删除")
            || after == QStringLiteral("复制")) {
            userClick(message, message->rect().center(), Qt::RightButton);
            MenuItem *item = nullptr;
            QVERIFY(waitUntil([&] { return (item = c().shownMenuItem(after)) != nullptr; }));
            userClick(item);
            QVERIFY(!InstantContextMenu::isOpen());
            if (after == QStringLiteral("引用"))
                QVERIFY(waitUntil([&] { return c().shown("quoteBar") != nullptr; }));
            else if (after == QStringLiteral("撤回") || after == QStringLiteral("删除"))
                QVERIFY(waitUntil([&] { return !shownMessage(messageText); }));
        } else if (after == QStringLiteral("forward dialog")) {
            userClick(message, message->rect().center(), Qt::RightButton);
            MenuItem *item = nullptr;
            QVERIFY(waitUntil([&] { return (item = c().shownMenuItem(QStringLiteral("转发"))) != nullptr; }));
            userClick(item);
            QVERIFY(waitUntil([&] { return c().shown("forwardMessageDialog") != nullptr; }));
            key(Qt::Key_Escape);
            QVERIFY(waitUntil([&] { return !c().shown("forwardMessageDialog"); }));
        } else if (after == QStringLiteral("profile dialog")) {
            QWidget *avatar = nullptr;
            QVERIFY(waitUntil([&] {
                for (QWidget *a : c().shownOfType<QWidget>())
                    if (a->objectName() == QLatin1String("messageAvatar") && shownCentreInWindow(a))
                        avatar = a;
                return avatar != nullptr;
            }));
            userClick(avatar);
            QVERIFY(waitUntil([&] { return c().shown("userProfileDialog") != nullptr; }));
            key(Qt::Key_Escape);
            QVERIFY(waitUntil([&] { return !c().shown("userProfileDialog"); }));
        } else if (after == QStringLiteral("confirmation")) {
            QWidget *panel = openSettingsPanel();
            QVERIFY(panel);
            QWidget *clear = nullptr;
            QVERIFY(waitUntil([&] {
                for (QWidget *w : panel->findChildren<QWidget *>())
                    if (w->isVisible() && w->accessibleName() == QStringLiteral("清空聊天记录"))
                        clear = w;
                return clear != nullptr;
            }));
            if (auto *scroll = panel->findChild<QScrollArea *>())
                scroll->ensureWidgetVisible(clear);
            userClick(clear);
            QAbstractButton *cancel = nullptr;
            QVERIFY(waitUntil([&] { return (cancel = c().shown<QAbstractButton>(QStringLiteral("confirmCancel"))) != nullptr; }));
            userClick(cancel);
            QVERIFY(waitUntil([&] { return !c().shown("confirmDialog"); }));
            userClick(c().shown("chatHeaderToggle"));
            QVERIFY(waitUntil([&] { return !c().shown("conversationSettings"); }));
        } else if (after == QStringLiteral("settings panel")) {
            QWidget *panel = openSettingsPanel();
            QVERIFY(panel);
            // A click on the panel's blank space puts the keys in it (clear of the window's
            // resize edge, where a window manager would take the press for a resize).
            auto *scroll = panel->findChild<QScrollArea *>();
            QVERIFY(scroll);
            userClick(scroll->viewport(), QPoint(16, scroll->viewport()->height() - 16));
            QVERIFY2(panel->isAncestorOf(focused()), qPrintable(describe(focused())));
            userClick(c().shown("chatHeaderToggle"));
            QVERIFY(waitUntil([&] { return !c().shown("conversationSettings"); }));
        } else if (after == QStringLiteral("settings panel after the search field")) {
            QVERIFY(openSettingsPanel());
            userClick(c().shown("chatHeaderToggle"));
            QVERIFY(waitUntil([&] { return !c().shown("conversationSettings"); }));
        }
        QString why;
        QVERIFY2(typingLandsInComposer(QString(), &why), qPrintable(after + QStringLiteral(": ") + why));
        if (after == QStringLiteral("引用")) {
            QVERIFY(c().shown("quoteBar"));
            userClick(c().shown("closeQuoteButton"));
            QVERIFY(waitUntil([&] { return !c().shown("quoteBar"); }));
        }
    }

    // The search field of the conversation list has the toolkit's text menu, in the client's
    // language; the composer keeps a menu of its own. Last: under a Wayland compositor the
    // toolkit's menu, a window of its own, leaves the main window without the keys.
    void textMenusInTheClientsLanguage()
    {
        QString failed;
        QVERIFY2(openChat(orderGroup(), &failed), qPrintable(failed));
        auto *search = c().shown<QLineEdit>(QStringLiteral("searchField"));
        QVERIFY(search);
        userClick(search, search->rect().center(), Qt::RightButton);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(shownMenuEntries(menu),
                 // Qt's own Chinese for Undo is 撤消.
                 (QStringList{QStringLiteral("撤消"), QStringLiteral("重做"), QStringLiteral("剪切"),
                              QStringLiteral("复制"), QStringLiteral("粘贴"), QStringLiteral("删除"),
                              QStringLiteral("全选")}));
        key(Qt::Key_Escape);
        QVERIFY(waitUntil([] { return !QApplication::activePopupWidget(); }));

        userClick(composer(), composer()->rect().center(), Qt::RightButton);
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(waitUntil([] { return CustomTextContextMenu::current() != nullptr; }));
        key(Qt::Key_Escape);
        QVERIFY(waitUntil([] { return CustomTextContextMenu::current() == nullptr; }));
    }
};

PEXO_TEST_MAIN(TestE2eDeskLayers)
#include "test_e2e_desk_layers.moc"
