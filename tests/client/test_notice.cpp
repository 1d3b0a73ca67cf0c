// Notices: where they are drawn, how wide they are, and which ones are dropped.

#include "test_main.h"
#include "ui/base_dialog.h"
#include "ui/notice.h"
#include "ui/theme.h"

#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>

using test_support::settle;

namespace {

constexpr int kPaddingH = 16; // the notice's inner space, as drawn
constexpr int kPaddingV = 10;
constexpr int kMaxWidth = 560;

QLabel *shownNotice()
{
    for (QWidget *w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("pexo_notice") && w->isVisible())
            return static_cast<QLabel *>(w);
    return nullptr;
}

// A main window with a page in it, as the root view holds its pages.
struct Window {
    Window()
    {
        root.resize(1080, 720);
        page = new QWidget(&root);
        page->setGeometry(root.rect());
        root.show();
    }
    ~Window() { delete dialog.data(); }

    BaseDialog *openDialog(QWidget *over)
    {
        dialog = new BaseDialog(BaseDialog::Options{QStringLiteral("修改密码"), 400, true, {}}, over);
        dialog->setBody(new QLabel(QStringLiteral("正文")));
        dialog->open();
        settle();
        return dialog;
    }

    QWidget root;
    QPointer<QWidget> page;
    QPointer<BaseDialog> dialog;
};

} // namespace

class TestNotice : public QObject {
    Q_OBJECT
private slots:
    void init() { clock = std::make_unique<utils::ScopedFakeClock>(); }
    void cleanup()
    {
        // Let what a case left on screen run out.
        clock->clock.advance(60000);
        settle();
        clock.reset();
    }

    void drawnAboveTheTopmostDialog_data()
    {
        QTest::addColumn<QString>("from");   // who raises the notice
        QTest::addColumn<QString>("opened"); // where the dialog is opened over
        QTest::newRow("a dialog over the page") << "dialog" << "page";
        QTest::newRow("a dialog over the window") << "dialog" << "window";
        QTest::newRow("the page, under a dialog") << "page" << "page";
    }
    void drawnAboveTheTopmostDialog()
    {
        QFETCH(QString, from);
        QFETCH(QString, opened);
        Window w;
        BaseDialog *dialog = w.openDialog(opened == QLatin1String("page") ? w.page.data() : &w.root);
        QWidget *context = from == QLatin1String("dialog") ? dialog->body() : w.page.data();

        utils::showFailureNotice(context, QStringLiteral("两次输入的密码不一致"));
        QLabel *notice = shownNotice();
        QVERIFY(notice);
        QCOMPARE(notice->text(), QStringLiteral("两次输入的密码不一致"));
        QCOMPARE(notice->parentWidget(), dialog); // drawn on the dialog layer, above its dim
        QVERIFY(dialog->rect().contains(notice->geometry()));

        // When the dialog closes, the notice stays for its time, now on the window.
        dialog->done(QDialog::Accepted);
        settle();
        notice = shownNotice();
        QVERIFY(notice);
        QCOMPARE(notice->parentWidget(), &w.root);
        QCOMPARE(utils::currentNotice(&w.root), QStringLiteral("两次输入的密码不一致"));
    }

    void aDialogOpenedLaterCoversNoNotice()
    {
        Window w;
        utils::showNotice(w.page, QStringLiteral("已复制"));
        BaseDialog *dialog = w.openDialog(w.page);
        QLabel *notice = shownNotice();
        QVERIFY(notice);
        QCOMPARE(notice->parentWidget(), dialog); // drawn on the dialog layer, above its dim
    }

    void asWideAsItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("agreement") << QStringLiteral("请先阅读并同意用户协议和隐私政策");
        QTest::newRow("role failure") << QStringLiteral("角色选择失败: Exception: 角色已设置");
        QTest::newRow("short") << QStringLiteral("已复制");
        QTest::newRow("long") << QStringLiteral("更新失败：").repeated(30);
    }
    void asWideAsItsText()
    {
        QFETCH(QString, text);
        Window w;
        utils::showNotice(w.page, text);
        QLabel *notice = shownNotice();
        QVERIFY(notice);
        const QFontMetrics fm(theme::font(14));
        const int textWidth = fm.horizontalAdvance(text) + 2 * kPaddingH;
        const int oneLine = fm.height() + 2 * kPaddingV;
        if (textWidth <= kMaxWidth) {
            QVERIFY2(qAbs(notice->width() - textWidth) <= 2, qPrintable(QString::number(notice->width())));
            QVERIFY2(notice->height() <= oneLine + 2, qPrintable(QString::number(notice->height())));
        } else {
            QCOMPARE(notice->width(), kMaxWidth);
            QVERIFY(notice->height() >= 2 * fm.height());
        }
        // Centred above the bottom edge, inside the window.
        QVERIFY(w.root.rect().contains(notice->geometry()));
        QVERIFY(qAbs(notice->geometry().center().x() - w.root.rect().center().x()) <= 1);
    }

    void noticesOfAGonePageAreDropped()
    {
        Window w;
        auto *child = new QWidget(w.page);
        utils::showFailureNotice(child, QStringLiteral("验证码错误或已过期"));
        utils::showFailureNotice(w.page, QStringLiteral("发送过于频繁"));
        utils::showNotice(&w.root, QStringLiteral("网络已断开"));
        QCOMPARE(utils::currentNotice(&w.root), QStringLiteral("验证码错误或已过期"));

        delete w.page.data();
        settle();
        QCOMPARE(utils::currentNotice(&w.root), QStringLiteral("网络已断开"));
        clock->clock.advance(utils::kNoticeDefaultMs);
        settle();
        QCOMPARE(utils::currentNotice(&w.root), QString());
    }

    void aClosedDialogKeepsItsNotice()
    {
        // A dialog often closes right after its notice; the page under it is still there.
        Window w;
        BaseDialog *dialog = w.openDialog(w.page);
        utils::showNotice(&w.root, QStringLiteral("第一条"));
        utils::showSuccessNotice(dialog->body(), QStringLiteral("密码修改成功"));
        dialog->done(QDialog::Accepted);
        delete dialog;
        settle();
        clock->clock.advance(utils::kNoticeDefaultMs);
        settle();
        QCOMPARE(utils::currentNotice(&w.root), QStringLiteral("密码修改成功"));
    }

private:
    std::unique_ptr<utils::ScopedFakeClock> clock;
};

PEXO_TEST_MAIN(TestNotice)
#include "test_notice.moc"
