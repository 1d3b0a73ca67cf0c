// Dialogs, the gallery and the rail's tooltips as layers of the main window, checked as a
// user meets them: by the pixels the window shows (no compositor joins anything to it) and by
// clicks and keys sent to the top-level window, so hit testing and stacking take part.
// The pixel cases also run on Xvfb without a compositor (scripts/test), where the pixels are
// read back from the X server's screen.

#include "test_main.h"

#include "presentation/chat/history/image_preview_dialog.h"
#include "presentation/home/home_rail.h"
#include "recording_server.h"
#include "test_support.h"
#include "ui/base_dialog.h"
#include "ui/layer_stack.h"
#include "ui/layer_tip.h"
#include "ui/popup_menu.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "ui/toolkit_texts.h"
#include "window_input.h"
#include "utils/lifetime.h"

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <qcoro/qcorotask.h>

using test_support::settle;

namespace {

constexpr QRgb kPageRed = 0xFFF03030;
constexpr QRgb kPageGreen = 0xFF30C040;
constexpr QRgb kPageBlue = 0xFF3050E0;
constexpr int kBarrierAlpha = 0x8A; // the dim, as a compositor blends it over the window

// A colour under n dims.
QColor dimmed(QRgb c, int n)
{
    double r = qRed(c), g = qGreen(c), b = qBlue(c);
    for (int i = 0; i < n; ++i) {
        r = r * (255 - kBarrierAlpha) / 255.0;
        g = g * (255 - kBarrierAlpha) / 255.0;
        b = b * (255 - kBarrierAlpha) / 255.0;
    }
    return QColor(int(std::lround(r)), int(std::lround(g)), int(std::lround(b)));
}

bool near(QColor a, QColor b, int tolerance = 4)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// What the screen shows of the window: read back from the X server under xcb, else the
// window's own backing store (nothing but the window itself).
QImage screenPixels(QWidget &window)
{
    settle();
    QScreen *screen = window.screen();
    const QPixmap shot = QGuiApplication::platformName() == QLatin1String("xcb")
        ? screen->grabWindow(0, window.mapToGlobal(QPoint(0, 0)).x(), window.mapToGlobal(QPoint(0, 0)).y(),
                             window.width(), window.height())
        : screen->grabWindow(window.winId());
    QImage img = shot.toImage().convertToFormat(QImage::Format_RGB32);
    if (!img.isNull() && img.size() != window.size())
        img = img.scaled(window.size());
    return img;
}

// Pixels in r (window coordinates) darker than limit: a drawn text's strokes.
int darkPixels(const QImage &img, const QRect &r, int limit = 150)
{
    int n = 0;
    const QRect in = r.intersected(img.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if (qGray(img.pixel(x, y)) < limit)
                ++n;
    return n;
}

int brightPixels(const QImage &img, const QRect &r, int limit = 200)
{
    int n = 0;
    const QRect in = r.intersected(img.rect());
    for (int y = in.top(); y <= in.bottom(); ++y)
        for (int x = in.left(); x <= in.right(); ++x)
            if (qGray(img.pixel(x, y)) > limit)
                ++n;
    return n;
}

QRect inWindow(QWidget *w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

// A main window with a coloured page, a field that has the focus and a button where a
// click beside a dialog lands.
struct Screen {
    QWidget window;
    QWidget *page = nullptr;
    QLineEdit *field = nullptr;
    QPushButton *button = nullptr;
    int buttonClicks = 0;

    Screen()
    {
        window.resize(900, 640);
        window.move(0, 0);
        page = makePage(kPageRed);
        field = new QLineEdit(page);
        field->setObjectName("pageField");
        field->setGeometry(20, 20, 200, 28);
        button = new QPushButton(QStringLiteral("页面按钮"), page);
        button->setGeometry(20, 560, 160, 40);
        QObject::connect(button, &QPushButton::clicked, &window, [this] { ++buttonClicks; });
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            qWarning("the window did not become active");
        field->setFocus();
    }

    QWidget *makePage(QRgb colour)
    {
        auto *p = new QWidget(&window);
        p->setObjectName("page");
        p->setGeometry(window.rect());
        p->setAutoFillBackground(true);
        setColour(p, colour);
        p->show();
        return p;
    }

    static void setColour(QWidget *w, QRgb colour)
    {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, QColor::fromRgb(colour));
        w->setPalette(pal);
    }

    void click(QPoint at) { QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at); }
    void click(QWidget *w) { click(inWindow(w).center()); }
    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(window.windowHandle(), k, m); }

    // A point of the page no dialog card covers.
    QPoint beside() const { return inWindow(button).center(); }
};

// A dialog with a field and a button that opens a confirmation over it.
struct OuterDialog {
    BaseDialog *dialog = nullptr;
    QLineEdit *field = nullptr;
    QPushButton *open = nullptr;

    explicit OuterDialog(QWidget *context, const QString &title = QStringLiteral("个人资料"))
    {
        dialog = new BaseDialog(BaseDialog::Options{title, 420, true, QMargins(24, 24, 24, 24)}, context);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto *body = new QWidget;
        auto *col = new QVBoxLayout(body);
        field = new QLineEdit(body);
        field->setObjectName("outerField");
        open = new QPushButton(QStringLiteral("修改昵称"), body);
        open->setObjectName("outerOpen");
        col->addWidget(field);
        col->addWidget(open);
        auto *tall = new QLabel(QStringLiteral("签名"), body);
        tall->setMinimumHeight(220);
        col->addWidget(tall);
        dialog->setBody(body);
        dialog->open();
    }
};

struct Answer {
    std::optional<bool> value;
};

std::shared_ptr<Answer> confirm(QWidget *context, const QString &message, bool dismissible = true)
{
    auto out = std::make_shared<Answer>();
    utils::fireAndForget("test", [context, message, out]() -> QCoro::Task<> {
        out->value = co_await BaseDialog::showConfirm(context, message, QStringLiteral("提示"));
    });
    settle();
    if (!dismissible)
        for (auto *d : context->window()->findChildren<BaseDialog *>("confirmDialog"))
            d->setDismissible(false);
    return out;
}

BaseDialog *shownConfirm(QWidget &window)
{
    BaseDialog *found = nullptr;
    for (auto *d : window.findChildren<BaseDialog *>("confirmDialog"))
        if (d->isVisible())
            found = d;
    return found;
}

// Tooltips show at once, so a hover test waits no longer than the event loop's turn.
class QuickTips : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *ret) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 10;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

} // namespace

class TestDialogLayers : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits("QDialog"))
                w->close();
        settle();
    }

    // Each dialog shows its card and text over the one below, which it dims, down to the page.
    void stackedDialogsDrawTheirText_data()
    {
        QTest::addColumn<int>("depth");
        QTest::newRow("a dialog over the page") << 1;
        QTest::newRow("a confirmation over a dialog") << 2;
        QTest::newRow("a confirmation over a confirmation over a dialog") << 3;
    }
    void stackedDialogsDrawTheirText()
    {
        QFETCH(int, depth);
        Screen s;
        OuterDialog outer(s.page);
        QWidget *context = outer.open;
        for (int i = 1; i < depth; ++i) {
            confirm(context, QStringLiteral("昵称一个月只能修改1次，请谨慎修改"));
            context = shownConfirm(s.window)->findChild<QPushButton *>("confirmCancel");
        }
        QWidget *top = depth == 1 ? static_cast<QWidget *>(outer.dialog) : shownConfirm(s.window);
        QWidget *text = depth == 1 ? static_cast<QWidget *>(outer.dialog->findChild<QLabel *>("dialogTitle"))
                                   : top->findChild<QLabel *>("confirmMessage");
        QVERIFY(text);
        auto *card = static_cast<BaseDialog *>(top)->card();
        const QRect cardRect = inWindow(card);
        const QRect textRect = inWindow(text);
        const QPoint pagePoint(s.window.width() - 10, s.window.height() / 2);
        const QPoint cardCorner = cardRect.topLeft() + QPoint(card->width() / 2, 6);
        QImage img;
        QTRY_VERIFY_WITH_TIMEOUT((img = screenPixels(s.window), near(img.pixelColor(cardCorner), Qt::white, 3)), 1000);
        QVERIFY2(darkPixels(img, textRect) > 30, "the top dialog's text is not drawn");
        QVERIFY2(near(img.pixelColor(pagePoint), dimmed(kPageRed, depth)),
                 qPrintable(img.pixelColor(pagePoint).name() + " for " + dimmed(kPageRed, depth).name()));
        if (depth > 1) {
            // The outer card, under every dim above it.
            const QPoint outerCard = inWindow(outer.dialog->card()).bottomLeft() + QPoint(8, -8);
            QVERIFY2(!cardRect.contains(outerCard), "pick a point the top card leaves free");
            QVERIFY2(near(img.pixelColor(outerCard), dimmed(0xFFFFFFFF, depth - 1)),
                     qPrintable(img.pixelColor(outerCard).name()));
        }
    }

    // What changes behind a dialog shows through its dim, and the dialog stays on top of
    // what the window adds or raises later.
    void backdropIsLive_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QRgb>("seen");
        QTest::newRow("the page repaints") << "recolour" << kPageGreen;
        QTest::newRow("the router shows another page") << "new page" << kPageBlue;
        QTest::newRow("a strip of the window raises itself") << "raise" << kPageRed;
    }
    void backdropIsLive()
    {
        QFETCH(QString, change);
        QFETCH(QRgb, seen);
        Screen s;
        auto *strip = new QWidget(&s.window);
        strip->setGeometry(0, 0, s.window.width(), 32);
        strip->show();
        auto answer = confirm(s.page, QStringLiteral("确定删除？"));
        BaseDialog *dlg = shownConfirm(s.window);
        QVERIFY(dlg);
        const QPoint probe(s.window.width() - 10, s.window.height() / 2);
        QImage img;
        QTRY_VERIFY_WITH_TIMEOUT((img = screenPixels(s.window), near(img.pixelColor(probe), dimmed(kPageRed, 1))), 1000);

        if (change == "recolour") {
            Screen::setColour(s.page, kPageGreen);
        } else if (change == "new page") {
            s.page->hide();
            s.makePage(kPageBlue);
            strip->raise();
        } else {
            strip->raise();
        }
        QTRY_VERIFY_WITH_TIMEOUT((img = screenPixels(s.window), near(img.pixelColor(probe), dimmed(seen, 1))), 1000);
        QVERIFY2(near(img.pixelColor(QPoint(s.window.width() / 2, 10)), dimmed(seen, 1)),
                 "the strip at the top is not under the dim");
        QVERIFY(near(img.pixelColor(inWindow(dlg->card()).topLeft() + QPoint(dlg->card()->width() / 2, 6)), Qt::white, 3));
        // And the dialog still takes its clicks.
        s.click(dlg->findChild<QPushButton *>("confirmOk"));
        settle();
        QVERIFY(answer->value.has_value());
        QCOMPARE(*answer->value, true);
    }

    // A confirmation's answer, given through the window.
    void confirmAnswers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("dismissible");
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::newRow("confirm") << "confirmOk" << true << std::optional<bool>(true);
        QTest::newRow("cancel") << "confirmCancel" << true << std::optional<bool>(false);
        QTest::newRow("click beside") << "beside" << true << std::optional<bool>(false);
        QTest::newRow("escape") << "escape" << true << std::optional<bool>(false);
        QTest::newRow("click beside, not dismissible") << "beside" << false << std::optional<bool>();
        QTest::newRow("escape, not dismissible") << "escape" << false << std::optional<bool>();
        QTest::newRow("confirm, not dismissible") << "confirmOk" << false << std::optional<bool>(true);
    }
    void confirmAnswers()
    {
        QFETCH(QString, action);
        QFETCH(bool, dismissible);
        QFETCH(std::optional<bool>, answer);
        Screen s;
        auto got = confirm(s.page, QStringLiteral("确定删除？"), dismissible);
        BaseDialog *dlg = shownConfirm(s.window);
        QVERIFY(dlg);
        if (action == "beside")
            s.click(s.beside());
        else if (action == "escape")
            s.key(Qt::Key_Escape);
        else
            s.click(dlg->findChild<QPushButton *>(action.toUtf8().constData()));
        settle();
        QCOMPARE(got->value, answer);
        QCOMPARE(bool(shownConfirm(s.window)), !answer.has_value());
        // Nothing under the dim took the click.
        QCOMPARE(s.buttonClicks, 0);
    }

    // Over a dialog, the confirmation takes the clicks and Escape; the dialog below goes on.
    void nestedConfirmationAnswersAlone_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answer");
        QTest::newRow("confirm") << "confirmOk" << true;
        QTest::newRow("cancel") << "confirmCancel" << false;
        QTest::newRow("click beside") << "beside" << false;
        QTest::newRow("escape") << "escape" << false;
    }
    void nestedConfirmationAnswersAlone()
    {
        QFETCH(QString, action);
        QFETCH(bool, answer);
        Screen s;
        OuterDialog outer(s.page);
        int opened = 0;
        std::shared_ptr<Answer> got;
        QObject::connect(outer.open, &QPushButton::clicked, outer.dialog, [&] {
            ++opened;
            got = confirm(outer.open, QStringLiteral("昵称一个月只能修改1次，请谨慎修改"));
        });
        s.click(outer.open);
        settle();
        QCOMPARE(opened, 1);
        BaseDialog *dlg = shownConfirm(s.window);
        QVERIFY(dlg);
        if (action == "beside")
            s.click(s.beside());
        else if (action == "escape")
            s.key(Qt::Key_Escape);
        else
            s.click(dlg->findChild<QPushButton *>(action.toUtf8().constData()));
        settle();
        QVERIFY(got->value.has_value());
        QCOMPARE(*got->value, answer);
        QVERIFY(outer.dialog->isVisible());
        QCOMPARE(s.buttonClicks, 0);
        // The dialog below answers again.
        s.click(outer.open);
        settle();
        QCOMPARE(opened, 2);
    }

    // The focus goes into each dialog as it opens, stays in the top one, and comes back.
    void focusFollowsTheTopLayer()
    {
        Screen s;
        QVERIFY(s.field->hasFocus());
        OuterDialog outer(s.page);
        settle();
        QVERIFY2(outer.dialog->isAncestorOf(QApplication::focusWidget()), "the focus stayed on the page");
        outer.field->setFocus();
        s.key(Qt::Key_A);
        QCOMPARE(outer.field->text(), QStringLiteral("a"));
        QCOMPARE(s.field->text(), QString());

        auto got = confirm(outer.open, QStringLiteral("确定删除？"));
        BaseDialog *dlg = shownConfirm(s.window);
        QVERIFY(dlg);
        QVERIFY(dlg->isAncestorOf(QApplication::focusWidget()));
        // Neither Tab nor a page taking the focus leads it out of the top dialog.
        for (int i = 0; i < 5; ++i) {
            s.key(Qt::Key_Tab);
            QVERIFY2(dlg->isAncestorOf(QApplication::focusWidget()), qPrintable(QString::number(i)));
        }
        s.field->setFocus();
        QVERIFY(dlg->isAncestorOf(QApplication::focusWidget()));
        outer.field->setFocus();
        QVERIFY(dlg->isAncestorOf(QApplication::focusWidget()));

        s.key(Qt::Key_Escape);
        settle();
        QCOMPARE(got->value, std::optional<bool>(false));
        QVERIFY(outer.dialog->isVisible());
        QCOMPARE(QApplication::focusWidget(), outer.field);
        s.key(Qt::Key_B);
        QCOMPARE(outer.field->text(), QStringLiteral("ab"));

        QPointer<BaseDialog> gone(outer.dialog);
        s.key(Qt::Key_Escape);
        settle();
        QVERIFY(!gone || !gone->isVisible());
        QCOMPARE(QApplication::focusWidget(), s.field);
        s.key(Qt::Key_C);
        QCOMPARE(s.field->text(), QStringLiteral("c"));
    }

    // The loader over a dialog covers it and takes no key; it goes with the action.
    void loaderCoversTheTopDialog()
    {
        Screen s;
        OuterDialog outer(s.page);
        QDialog *loader = utils::detail::openLoader(outer.open);
        settle();
        QCOMPARE(loader->window(), &s.window);
        QCOMPARE(inWindow(loader), s.window.rect());
        s.key(Qt::Key_Escape);
        s.click(outer.open);
        settle();
        QVERIFY(loader->isVisible());
        QVERIFY(outer.dialog->isVisible());
        QPointer<QDialog> closing(loader);
        utils::detail::closeLoader(loader);
        settle();
        QVERIFY(!closing || !closing->isVisible());
        QVERIFY(outer.dialog->isAncestorOf(QApplication::focusWidget()));
    }

    // The gallery is a black page over the window with its controls drawn on it, while a
    // picture loads and once it is in; its close button takes the click.
    void galleryDraws()
    {
        test_support::RecordingServer server;
        QVERIFY(server.start());
        server.enqueue(test_support::CannedReply::stalled());
        QImage picture(200, 120, QImage::Format_RGB32);
        picture.fill(QColor(0, 200, 255));
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        picture.save(&buf, "PNG");
        server.enqueue(test_support::CannedReply::raw(png, 200, "image/png"));

        Screen s;
        ImagePreviewDialog::open(s.page, {server.baseUrl() + "/slow.png", server.baseUrl() + "/fast.png"}, 0);
        settle();
        auto *gallery = s.window.findChild<ImagePreviewDialog *>("imagePreviewDialog");
        QVERIFY(gallery);
        QCOMPARE(inWindow(gallery), s.window.rect());
        auto *close = gallery->findChild<QPushButton *>("previewClose");
        auto *position = gallery->findChild<QLabel *>("previewPosition");
        auto *spinner = gallery->findChild<QWidget *>("previewSpinner");
        QCOMPARE(position->text(), QStringLiteral("1 / 2"));
        QImage img;
        QTRY_VERIFY_WITH_TIMEOUT((img = screenPixels(s.window), brightPixels(img, inWindow(spinner)) > 10), 1000);
        QCOMPARE(img.pixelColor(5, 5), QColor(Qt::black));
        QCOMPARE(img.pixelColor(s.beside()), QColor(Qt::black));
        QVERIFY2(brightPixels(img, inWindow(close)) > 10, "the close button is not drawn");
        QVERIFY2(brightPixels(img, inWindow(position)) > 10, "the position label is not drawn");

        s.click(gallery->findChild<QPushButton *>("previewNext"));
        QTRY_VERIFY_WITH_TIMEOUT(server.count() >= 2, 1000);
        const QPoint centre = s.window.rect().center();
        QTRY_VERIFY_WITH_TIMEOUT((img = screenPixels(s.window), near(img.pixelColor(centre), QColor(0, 200, 255), 8)), 1000);
        QCOMPARE(position->text(), QStringLiteral("2 / 2"));
        QVERIFY(brightPixels(img, inWindow(position)) > 10);

        QPointer<ImagePreviewDialog> alive(gallery);
        s.click(close);
        settle();
        QVERIFY(!alive || !alive->isVisible());
        QCOMPARE(s.buttonClicks, 0);
    }

    // A menu opened from inside a dialog is drawn above the dialog and its dim (on the X server
    // too), each entry is the widget found at its own centre and acts, Escape closes the menu
    // and leaves the dialog, which has the keys back; the toolkit's own text menu of a field in
    // a dialog is a window of its own above it.
    void menuOverADialogDrawsAndActs_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::newRow("popup menu") << "popup";
        QTest::newRow("context menu") << "context";
        QTest::newRow("text menu of a field") << "field";
    }
    void menuOverADialogDrawsAndActs()
    {
        QFETCH(QString, menu);
        Screen s;
        OuterDialog outer(s.page);
        settle();
        QStringList ran;
        QList<QWidget *> rows;
        QWidget *surface = nullptr;
        if (menu == QLatin1String("popup")) {
            std::vector<PopupMenuOverlayItem> items;
            for (const QString &label : {QStringLiteral("踢出"), QStringLiteral("设为管理员"), QStringLiteral("转让群主")})
                items.push_back({label, std::nullopt, std::nullopt, [&ran, label] { ran << label; }});
            s.click(outer.open);
            PopupMenuOverlay::show(outer.open, std::move(items));
            settle();
            surface = PopupMenuOverlay::body();
            QVERIFY(surface);
            rows = surface->findChildren<QWidget *>(QStringLiteral("popupItem"));
        } else if (menu == QLatin1String("context")) {
            QList<QWidget *> children;
            for (const QString &label : {QStringLiteral("复制"), QStringLiteral("引用"), QStringLiteral("删除")})
                children << new MenuItem(label, [&ran, label] {
                    InstantContextMenu::dismiss();
                    ran << label;
                });
            s.click(outer.open);
            InstantContextMenu::show(outer.open, inWindow(outer.open).center(), children, 121);
            settle();
            surface = InstantContextMenu::surface();
            QVERIFY(surface);
            rows = surface->findChildren<QWidget *>(QStringLiteral("menuItem"));
        } else {
            outer.field->setText(QStringLiteral("昵称"));
            QTest::mouseClick(s.window.windowHandle(), Qt::RightButton, {}, inWindow(outer.field).center());
            settle();
            auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(popup);
            QVERIFY(popup->isVisible());
            const QImage img = screenPixels(s.window);
            const QRect onWindow(s.window.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->size());
            QVERIFY2(brightPixels(img, onWindow.intersected(s.window.rect())) > onWindow.width() * onWindow.height() / 2,
                     "the text menu is not drawn above the dialog");
            s.key(Qt::Key_Escape);
            settle();
            QVERIFY(!QApplication::activePopupWidget());
            QVERIFY(outer.dialog->isVisible());
            QVERIFY(outer.dialog->isAncestorOf(QApplication::focusWidget()));
            return;
        }
        QCOMPARE(rows.size(), 3);
        const QImage img = screenPixels(s.window);
        for (QWidget *row : rows) {
            QWidget *hit = test_support::widgetAtCentreOf(row);
            QVERIFY2(hit == row || row->isAncestorOf(hit), qPrintable(row->accessibleName()));
            // White, not under the dialog's dim.
            QVERIFY2(brightPixels(img, inWindow(row)) > inWindow(row).width() * inWindow(row).height() / 2,
                     qPrintable(row->accessibleName() + QStringLiteral(" is not drawn")));
        }
        // The keys go to the menu, not to the dialog's field.
        outer.field->clear();
        s.key(Qt::Key_X);
        QCOMPARE(outer.field->text(), QString());
        s.key(Qt::Key_Escape);
        settle();
        QVERIFY(!PopupMenuOverlay::isOpen() && !InstantContextMenu::isOpen());
        QVERIFY(outer.dialog->isVisible());
        QVERIFY(outer.dialog->isAncestorOf(QApplication::focusWidget()));
        QVERIFY(ran.isEmpty());

        // Open again and choose the second entry with a click.
        if (menu == QLatin1String("popup")) {
            std::vector<PopupMenuOverlayItem> items;
            for (const QString &label : {QStringLiteral("踢出"), QStringLiteral("设为管理员")})
                items.push_back({label, std::nullopt, std::nullopt, [&ran, label] { ran << label; }});
            PopupMenuOverlay::show(outer.open, std::move(items));
            settle();
            rows = PopupMenuOverlay::body()->findChildren<QWidget *>(QStringLiteral("popupItem"));
        } else {
            QList<QWidget *> children;
            for (const QString &label : {QStringLiteral("复制"), QStringLiteral("引用")})
                children << new MenuItem(label, [&ran, label] {
                    InstantContextMenu::dismiss();
                    ran << label;
                });
            InstantContextMenu::show(outer.open, inWindow(outer.open).center(), children, 121);
            settle();
            rows = InstantContextMenu::surface()->findChildren<QWidget *>(QStringLiteral("menuItem"));
        }
        s.click(rows.at(1));
        settle();
        QCOMPARE(ran.size(), 1);
        QVERIFY(!PopupMenuOverlay::isOpen() && !InstantContextMenu::isOpen());
        QVERIFY(outer.dialog->isAncestorOf(QApplication::focusWidget()));
    }

    // The toolkit's own text menu of a field reads in the client's language, on a page and in
    // a dialog, once the client's start has loaded Qt's translations.
    void fieldMenuInTheClientsLanguage_data()
    {
        QTest::addColumn<bool>("inDialog");
        QTest::newRow("field on the page") << false;
        QTest::newRow("field in a dialog") << true;
    }
    void fieldMenuInTheClientsLanguage()
    {
        QFETCH(bool, inDialog);
        QVERIFY(ui::useToolkitTexts());
        Screen s;
        std::optional<OuterDialog> outer;
        if (inDialog)
            outer.emplace(s.page);
        settle();
        QLineEdit *field = inDialog ? outer->field : s.field;
        field->setText(QStringLiteral("昵称"));
        field->selectAll();
        QTest::mouseClick(s.window.windowHandle(), Qt::RightButton, {}, inWindow(field).center());
        settle();
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(test_support::shownMenuEntries(menu),
                 // Qt's own Chinese for Undo is 撤消.
                 (QStringList{QStringLiteral("撤消"), QStringLiteral("重做"), QStringLiteral("剪切"),
                              QStringLiteral("复制"), QStringLiteral("粘贴"), QStringLiteral("删除"),
                              QStringLiteral("全选")}));
        s.key(Qt::Key_Escape);
        settle();
        QVERIFY(!QApplication::activePopupWidget());
    }

    // An opener that goes while its popup is open, or while the popup it closed as it went
    // waits for its deleteLater: the popup's dismiss never runs on the opener past its own
    // destructor (~QWidget tells of its end while a QPointer to it still reads alive). The stack
    // forgets a popup that is already hidden; one still shown is dismissed, through a guard
    // that ends with the opener's destructor; either way the popup goes.
    void popupOutlivesItsOpener_data()
    {
        QTest::addColumn<bool>("closedByOpener");
        QTest::newRow("popup still open") << false;
        QTest::newRow("popup closed by its opener as it goes") << true;
    }
    void popupOutlivesItsOpener()
    {
        QFETCH(bool, closedByOpener);
        struct Opener : QPushButton {
            bool *ended;
            QPointer<QWidget> popup;
            bool closesPopup = false;
            utils::Lifetime alive;
            Opener(QWidget *parent, bool *e) : QPushButton(QStringLiteral("备注"), parent), ended(e) {}
            ~Opener() override
            {
                if (closesPopup && popup) {
                    popup->hide();
                    popup->deleteLater();
                }
                *ended = true;
            }
        };
        Screen s;
        bool ended = false;
        bool reachedEndedOpener = false;
        int dismissals = 0;
        auto *opener = new Opener(s.page, &ended);
        opener->setGeometry(300, 20, 80, 30);
        opener->show();
        QPointer<QWidget> popup = new QWidget(&s.window);
        popup->setGeometry(300, 60, 200, 120);
        opener->popup = popup;
        opener->closesPopup = closedByOpener;
        // What a popup's owner would write without thinking of the end: a QPointer to the
        // opener. Still open, the popup's dismiss is guarded as the stack asks.
        const utils::LifetimeGuard alive = closedByOpener ? utils::guard(opener) : opener->alive.guard();
        ui::LayerStack::joinPopup(popup, opener, ui::PopupOptions{[&, alive, popup, opener] {
            ++dismissals;
            if (alive) {
                reachedEndedOpener = reachedEndedOpener || ended;
                opener->popup = nullptr;
            }
            if (popup) {
                popup->hide();
                popup->deleteLater();
            }
        }, true, true});
        popup->show();
        settle();
        QVERIFY(popup->isVisible());
        delete opener;
        QVERIFY(!reachedEndedOpener);
        QCOMPARE(dismissals, closedByOpener ? 0 : 1);
        QVERIFY(!popup || popup->isHidden());
        QTRY_VERIFY(popup.isNull());
        QCOMPARE(QApplication::focusWidget(), s.field);
    }

    // A menu opened from a dialog goes with the dialog: it is not left behind at its anchor.
    void menuGoesWithItsDialog()
    {
        Screen s;
        OuterDialog outer(s.page);
        settle();
        PopupMenuOverlay::show(outer.open, {{QStringLiteral("踢出"), std::nullopt, std::nullopt, [] {}}});
        settle();
        QVERIFY(PopupMenuOverlay::isOpen());
        outer.dialog->reject();
        settle();
        QVERIFY(!PopupMenuOverlay::isOpen());
        QCOMPARE(QApplication::focusWidget(), s.field);
    }

    // When a dialog, a menu or a side panel opened from an area with a focus home (a chat and
    // its composer) closes, the typing goes to that home, also when another field had the
    // focus before (a side panel's too: the list's search field kept the keys while it was
    // open); what was opened from elsewhere gives the focus back where it was, and a field of
    // the area beside the panel keeps the keys the user put there.
    void focusGoesBackHome_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("fromArea");
        QTest::newRow("dialog from the area") << "dialog" << true;
        QTest::newRow("dialog from elsewhere") << "dialog" << false;
        QTest::newRow("menu from the area") << "menu" << true;
        QTest::newRow("menu from elsewhere") << "menu" << false;
        QTest::newRow("panel of the area that had the keys") << "panel" << true;
        QTest::newRow("panel of the area, keys elsewhere") << "panel" << false;
        QTest::newRow("panel of the area, keys in the area beside it") << "panel beside" << true;
    }
    void focusGoesBackHome()
    {
        QFETCH(QString, opened);
        QFETCH(bool, fromArea);
        Screen s;
        auto *area = new QWidget(s.page);
        area->setGeometry(300, 100, 500, 500);
        auto *home = new QLineEdit(area);
        home->setObjectName("home");
        home->setGeometry(10, 440, 400, 30);
        auto *opener = new QPushButton(QStringLiteral("打开"), area);
        opener->setGeometry(10, 10, 100, 30);
        auto *panel = new QWidget(area);
        panel->setGeometry(300, 0, 200, 400);
        auto *panelField = new QLineEdit(panel);
        panelField->setGeometry(10, 10, 150, 30);
        auto *aside = new QLineEdit(area);
        aside->setObjectName("aside");
        aside->setGeometry(10, 400, 200, 30);
        area->show();
        ui::LayerStack::setFocusHome(area, home);
        settle();
        s.click(s.field); // the page's other field (the list's search) has the keys
        QCOMPARE(QApplication::focusWidget(), s.field);
        QWidget *from = fromArea ? static_cast<QWidget *>(opener) : s.button;

        if (opened == QLatin1String("dialog")) {
            auto got = confirm(from, QStringLiteral("确定？"));
            QVERIFY(shownConfirm(s.window));
            s.key(Qt::Key_Escape);
            settle();
            QCOMPARE(got->value, std::optional<bool>(false));
        } else if (opened == QLatin1String("menu")) {
            PopupMenuOverlay::show(from, {{QStringLiteral("引用"), std::nullopt, std::nullopt, [] {}}});
            settle();
            QVERIFY(PopupMenuOverlay::isOpen());
            s.click(PopupMenuOverlay::body()->findChild<QWidget *>(QStringLiteral("popupItem")));
            settle();
            QVERIFY(!PopupMenuOverlay::isOpen());
        } else {
            if (opened == QLatin1String("panel beside"))
                s.click(aside);
            else if (fromArea)
                s.click(panelField);
            // As the chat does: before the hide, which would move the focus on along the chain.
            ui::LayerStack::returnFocusHome(panel);
            panel->hide();
            settle();
        }
        QWidget *expected = opened == QLatin1String("panel beside") ? aside
            : fromArea || opened == QLatin1String("panel")          ? static_cast<QWidget *>(home)
                                                                     : s.field;
        QCOMPARE(QApplication::focusWidget(), expected);
        s.key(Qt::Key_Q);
        QCOMPARE(static_cast<QLineEdit *>(expected)->text(), QStringLiteral("q"));
    }

    // The rail's tooltip is drawn in the window with its text.
    void railTooltipDrawsItsText_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QString>("text");
        QTest::newRow("sound switch, muted") << true << QStringLiteral("打开声音");
        QTest::newRow("settings") << false << QStringLiteral("设置");
    }
    void railTooltipDrawsItsText()
    {
        QFETCH(bool, muted);
        QFETCH(QString, text);
        QApplication::setStyle(new QuickTips);
        const auto restore = qScopeGuard([] { QApplication::setStyle(QStringLiteral("Fusion")); });
        Screen s;
        QWidget *anchor = nullptr;
        if (text == QStringLiteral("设置")) {
            anchor = new HomeSettingsButton(s.page);
        } else {
            auto *sound = new HomeSoundSwitch(s.page);
            sound->setMuted(muted);
            anchor = sound;
        }
        anchor->move(20, s.window.height() - anchor->height() - 8);
        anchor->show();
        settle();
        QTest::mouseMove(s.window.windowHandle(), inWindow(anchor).center());
        QTRY_VERIFY_WITH_TIMEOUT(ui::LayerTip::shownIn(&s.window), 1000);
        ui::LayerTip *tip = ui::LayerTip::shownIn(&s.window);
        QCOMPARE(tip->text(), text);
        QVERIFY(s.window.rect().contains(inWindow(tip)));
        QVERIFY(inWindow(tip).bottom() < inWindow(anchor).top());
        QImage img;
        const QRect r = inWindow(tip).adjusted(2, 2, -2, -2);
        const QColor base = tip->palette().color(QPalette::ToolTipBase);
        QTRY_VERIFY_WITH_TIMEOUT((img = screenPixels(s.window), near(img.pixelColor(r.topLeft()), base, 3)), 1000);
        QVERIFY2(darkPixels(img, r) > 10, "the tooltip's text is not drawn");
        // Gone when the pointer leaves.
        QTest::mouseMove(s.window.windowHandle(), QPoint(s.window.width() / 2, 200));
        QTRY_VERIFY_WITH_TIMEOUT(!ui::LayerTip::shownIn(&s.window), 1000);
    }
};

PEXO_TEST_MAIN(TestDialogLayers)
#include "test_dialog_layers.moc"
