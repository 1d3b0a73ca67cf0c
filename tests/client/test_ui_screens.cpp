// Builds every page of the shell offscreen at window size and checks its texts.
// With PEXO_SCREENSHOT_DIR set, each is also written there as a PNG for review.

#include "test_main.h"
#include "production_client.h"
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "presentation/home/change_password_dialog.h"
#include "presentation/home/logout_dialog.h"
#include "presentation/auth/account_state_pages.h"
#include "presentation/auth/login_page.h"
#include "presentation/contacts/contact_services.h"
#include "presentation/home/home_page.h"
#include "presentation/pexo_app.h"
#include "conversation_fixture.h"
#include "test_support.h"
#include "ui_fakes.h"
#include "ui/login_input.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "ui/popup_menu.h"

using test_support::settle;

namespace {
// Does nothing unless the variable is set, so the tests can call it at every step. A widget in
// overlays is painted over the grab of window, since grab() draws a widget with its children and
// leaves separate top-level windows out.
void save(QWidget *window, const QString &name, QList<QWidget *> overlays = {})
{
    const QString dir = qEnvironmentVariable("PEXO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    settle();
    QPixmap pm = window->grab();
    QPainter p(&pm);
    // Each overlay lands at its offset inside its own window less that of window in its own. When
    // both are top-level, the two offsets are (0,0) and the overlay is drawn from the picture's
    // top left corner.
    for (auto *o : overlays)
        o->render(&p, o->mapTo(o->window(), QPoint(0, 0)) - window->mapTo(window->window(), QPoint(0, 0)));
    // Painting on the pixmap has to finish before save() reads it.
    p.end();
    // A failed QVERIFY returns from this helper alone: the test is marked as failed, but the slot
    // that called save() carries on.
    QVERIFY(pm.save(dir + "/" + name + ".png"));
}

// Collects label texts only, so text on buttons or painted by hand is not found. isVisibleTo(root)
// asks whether a label would show if root were shown, so the result does not depend on root being
// on screen.
QStringList visibleTexts(QWidget *root)
{
    QStringList out;
    for (auto *l : root->findChildren<QLabel *>())
        if (l->isVisibleTo(root) && !l->text().isEmpty())
            out << l->text();
    return out;
}

// The factories keep references to services and port, so both must outlive the app. port stays as
// the caller set it until the login page is built. That page then owns the object, and the pointer
// is good for as long as the page lives.
PexoApp::Pages pagesFor(RecordingHomeServices &services, FakeSignInPort *&port, ConversationEnv *env = nullptr)
{
    PexoApp::Pages pages;
    // Capturing a reference parameter by reference binds to the caller's pointer itself, so the
    // lambda can still fill it after pagesFor has returned.
    pages.login = [&port](PexoApp &) {
        port = new FakeSignInPort;
        return new LoginPage(std::unique_ptr<SignInPort>(port));
    };
    pages.roleSelect = [](PexoApp &) { return new RoleSelectionPage([](int) -> QCoro::Task<> { co_return; }); };
    pages.locked = [](PexoApp &) { return new LockedPage([]() -> QCoro::Task<> { co_return; }); };
    pages.banned = [](PexoApp &) { return new BannedPage; };
    pages.home = [&services](PexoApp &app) { return new HomePage(app.blocs(), services); };
    // Without env the features stay at their default, which is enough for tests that do not open
    // the home page.
    if (env)
        pages.features = test_support::chatPageFeatures(*env);
    return pages;
}
} // namespace

class TestUiScreens : public QObject {
    Q_OBJECT
private slots:
    // Reached by Tab, each control of the role page and the outlined 发送验证码 button shows the
    // kit's ring: a band of the accent a little inside its edge, which it does not draw unfocused.
    void tabShowsTheKitsRing_data()
    {
        // The values are object names: the test looks its control up with findChild and also
        // chooses the window's contents by them.
        QTest::addColumn<QString>("control");
        QTest::newRow("role page's first card") << "playerCard";
        QTest::newRow("role page's second card") << "merchantCard";
        QTest::newRow("role page's 确认") << "confirmRole";
        QTest::newRow("发送验证码") << "sendCode";
    }
    void tabShowsTheKitsRing()
    {
        QFETCH(QString, control);
        QWidget window;
        window.resize(900, 640);
        auto *col = new QVBoxLayout(&window);
        // The button gets a line edit ahead of it, so the window has another control that can take
        // the first focus and Tab has somewhere to come from.
        if (control == QLatin1String("sendCode")) {
            auto *start = new QLineEdit(&window);
            col->addWidget(start);
            col->addWidget(new SendCodeButton(&window), 0, Qt::AlignLeft);
            col->addStretch(1);
        } else {
            col->addWidget(new RoleSelectionPage([](int) -> QCoro::Task<> { co_return; }, &window));
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Active first: the activation gives the focus to the first control.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *target = window.findChild<QWidget *>(control);
        QVERIFY(target);
        // Of the ring's colour, in a band 3 to 6 px inside the control's edge.
        const QColor ringColour = control == QLatin1String("confirmRole") ? QColor(Qt::white) : theme::argb(theme::kAccent);
        // Counts ring-coloured pixels in a band four pixels wide. For a control with left edge 100
        // and width 200, right() is 299, so the columns 103 to 106 and 293 to 296 count, and
        // likewise at top and bottom. A difference below 40 per channel lets softened edges pass.
        const auto ringPixels = [&] {
            test_support::settle();
            const QImage img = window.grab().toImage();
            const qreal dpr = img.devicePixelRatio();
            const QRect r(target->mapTo(&window, QPoint(0, 0)), target->size());
            int n = 0;
            for (int y = r.top() + 3; y <= r.bottom() - 3; ++y)
                for (int x = r.left() + 3; x <= r.right() - 3; ++x) {
                    const bool band = x < r.left() + 7 || x > r.right() - 7 || y < r.top() + 7 || y > r.bottom() - 7;
                    // The rectangle is in logical pixels and the image in device pixels, hence the
                    // factor. One sample is taken per logical pixel, which keeps the count
                    // comparable with the control's width and height at any scale.
                    const QColor c = img.pixelColor(QPoint(x, y) * dpr);
                    if (band && std::abs(c.red() - ringColour.red()) < 40 && std::abs(c.green() - ringColour.green()) < 40
                        && std::abs(c.blue() - ringColour.blue()) < 40)
                        ++n;
                }
            return n;
        };
        // Activation may have focused the target itself, which would put the ring into the
        // baseline count.
        if (QWidget *f = QApplication::focusWidget())
            f->clearFocus();
        const int unfocused = ringPixels();
        // The key goes to the window because no widget has the focus at first. The limit of 8
        // presses ends the loop if the target cannot be reached, and the comparison below then
        // fails.
        for (int i = 0; i < 8 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), target);
        // Subtracting the baseline removes pixels that have the ring's colour anyway, such as
        // white lettering. A control of 200 by 40 must gain more than 240 pixels, about half of a
        // one-pixel line right round it.
        const int focused = ringPixels();
        // Most of the way round: more than the control's width and height once over.
        QVERIFY2(focused - unfocused > target->width() + target->height(),
                 qPrintable(QStringLiteral("%1 ring pixels focused, %2 unfocused").arg(focused).arg(unfocused)));
    }

    // Takes a single login page through its forms by changing the fake port's state, with a
    // picture after each change.
    void signInScreens()
    {
        RecordingHomeServices services;
        FakeSignInPort *port = nullptr;
        PexoApp app(pagesFor(services, port));
        app.show();
        app.showPage(AppPage::login);
        settle();
        QCOMPARE(app.blocs().createdCount(), 0);
        QVERIFY(visibleTexts(app.page()).contains("游戏代练，一呼百应"));
        save(&app, "01_login_password");
        port->userAgreed(true);
        port->switchScreen(SignInScreen::smsLogin);
        auto s = port->s;
        s.smsCountdown = 59;
        port->set(s);
        save(&app, "02_login_sms");
        port->switchScreen(SignInScreen::registerAccount);
        save(&app, "03_register");
        port->switchScreen(SignInScreen::forgotPassword);
        // The earlier copy dates from the SMS form. Setting it again would write that older state
        // back, so a fresh one is taken after the screen changes.
        s = port->s;
        s.smsCountdown = 0;
        s.isLoading = true;
        port->set(s);
        save(&app, "04_forgot_password_loading");
        s.isLoading = false;
        s.error = QStringLiteral("验证码错误");
        port->set(s);
        save(&app, "05_login_error_notice");
    }

    void accountStatePages()
    {
        RecordingHomeServices services;
        FakeSignInPort *port = nullptr;
        PexoApp app(pagesFor(services, port));
        app.show();
        app.showPage(AppPage::roleSelect);
        QVERIFY(visibleTexts(app.page()).contains("请选择您的身份"));
        save(&app, "06_role_select");
        // The cast is unchecked and relies on showPage having just built this page through the
        // roleSelect factory in pagesFor.
        static_cast<RoleSelectionPage *>(app.page())->selectRole(RoleSelectionPage::kMerchant);
        save(&app, "07_role_select_merchant");
        app.showPage(AppPage::locked);
        QVERIFY(visibleTexts(app.page()).contains("您的账号处于锁定状态，请联系客服!"));
        save(&app, "08_locked");
        app.showPage(AppPage::banned);
        QVERIFY(visibleTexts(app.page()).contains("您的账号已被封禁"));
        // The banned page offers no button at all, unlike the locked page, which takes a sign-out
        // handler.
        QVERIFY(app.page()->findChildren<QPushButton *>().isEmpty());
        save(&app, "09_banned");
        QCOMPARE(app.blocs().createdCount(), 0);
    }

    void homeAndDialogs()
    {
        // Declared before app, as are the services, so that they are destroyed after the pages
        // that refer to them.
        ConversationEnvFixture env;
        RecordingHomeServices services;
        services.friendRequests = 3;
        FakeSignInPort *port = nullptr;
        PexoApp app(pagesFor(services, port, &env.env));
        app.show();
        app.showPage(AppPage::home);
        ConversationListUpdatedEvent rows;
        rows.type = ConversationListUpdatedType::create;
        rows.conversations << imConversation(QStringLiteral("me|1|a"), 2000, false, 120)
                           << imConversation(QStringLiteral("me|2|t1"), 1000, false, 7);
        // The rows go straight into the app's own conversation list as an event, so the page shows
        // them without any connection.
        app.blocs().conversationList().add(ConversationListUpdated{rows});
        services.hasUpdateSubject.publish(true);
        settle();
        QVERIFY(app.blocs().createdCount() > 0);
        save(&app, "10_home");

        auto *home = static_cast<HomePage *>(app.page());
        home->openSettingsMenu();
        save(&app, "11_home_settings_menu");
        // Left open, the menu would still be up while the following pictures are taken.
        PopupMenuOverlay::dismiss();

        auto *change = new ChangePasswordDialog({QStringLiteral("13800000000"), {}, {}}, home);
        change->show();
        save(&app, "12_change_password", {change});
        change->close();
        // The dialog is a child of home and would otherwise live on until the page goes.
        delete change;

        auto *logout = new LogoutDialog([]() -> QCoro::Task<> { co_return; }, home);
        logout->show();
        save(&app, "13_logout", {logout});
        delete logout;

        auto confirm = BaseDialog::showConfirm(home, QStringLiteral("确定要删除这条消息吗？"), QStringLiteral("删除消息"));
        settle();
        // showConfirm does not hand back the dialog itself, so it is found by its object name
        // among the app's children.
        auto *dlg = app.findChild<BaseDialog *>("confirmDialog");
        QVERIFY(dlg);
        save(&app, "14_confirm", {dlg});
        // Rejecting answers the question, and settling lets the dialog finish before the notice is
        // raised for the last picture.
        dlg->reject();
        settle();

        utils::showSuccessNotice(home, QStringLiteral("当前已是最新版本"));
        save(&app, "15_home_notice");
    }
};

// The class carries Q_OBJECT inside a .cpp file, so its moc output has to be included after the
// class, as below.
PEXO_TEST_MAIN(TestUiScreens)
#include "test_ui_screens.moc"
