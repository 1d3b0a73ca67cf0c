/*
 * Checks where the popup and context menus open, which colour a menu label gets, and when an open
 * menu closes. The table-driven tests pass plain numbers to the position, height and colour
 * functions and compare the result, so they need no window. The later tests open a real menu over
 * a shown window, drive it with clicks, keys or dismiss(), and read the outcome through static
 * calls such as isOpen(). Those calls name no window, so the open menu is state shared between
 * tests, and a test that opens one also closes it before it returns.
 */
#include "test_main.h"
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "test_support.h"
#include "ui/popup_menu.h"

#include <QLabel>

using namespace menu_geometry;

// Qt Test runs the private slots as tests and feeds a slot from the one with the same name plus
// _data. Renaming one of a pair breaks the link, and QFETCH then finds no data.
class TestMenuPositioning : public QObject {
    Q_OBJECT
private slots:
    // The expected points follow from a body 120 px wide and 30 px per item plus 12 px high. Four
    // items give 132 px; an anchor at x 400, 40 px wide, has its centre at 420, so the body starts
    // at 420 - 60 = 360.
    void popupPosition_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<qreal>("overlayWidth");
        QTest::addColumn<int>("items");
        QTest::addColumn<QPointF>("expected");
        // Centred over the anchor and ending 6 px above it.
        QTest::newRow("above, centred") << QRectF(400, 600, 40, 40) << 1080.0 << 4 << QPointF(360, 600 - 132 - 6);
        // Near the window's top there is no room above: below the anchor.
        QTest::newRow("near top opens below") << QRectF(400, 50, 40, 40) << 1080.0 << 4 << QPointF(360, 96);
        // Exactly 8 px left above still opens above.
        QTest::newRow("exact room above") << QRectF(400, 146, 40, 40) << 1080.0 << 4 << QPointF(360, 8);
        // 145 - 138 = 7 falls short of the 8 px margin, so the body goes under the anchor: 145 +
        // 40 + 6 = 191.
        QTest::newRow("one px short opens below") << QRectF(400, 145, 40, 40) << 1080.0 << 4 << QPointF(360, 191);
        // Clamped 8 px from the left edge and 128 px from the right edge.
        QTest::newRow("left edge") << QRectF(0, 600, 24, 24) << 1080.0 << 4 << QPointF(8, 600 - 138);
        // The centre 1070 would put the body at 1010; the clamp gives 1080 - 120 - 8 = 952.
        QTest::newRow("right edge") << QRectF(1060, 600, 20, 20) << 1080.0 << 2 << QPointF(952, 600 - 72 - 6);
        QTest::newRow("settings button in rail") << QRectF(20, 660, 24, 24) << 1080.0 << 4 << QPointF(8, 522);
    }
    void popupPosition()
    {
        QFETCH(QRectF, anchor);
        QFETCH(qreal, overlayWidth);
        QFETCH(int, items);
        QFETCH(QPointF, expected);
        QCOMPARE(popupMenuPosition(anchor, overlayWidth, items), expected);
    }

    // A menu that would pass the right edge opens to the left of the pointer, and one that would
    // pass the bottom is lifted. The 8 px margin is applied after that choice.
    void contextPosition_data()
    {
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<QSizeF>("overlay");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("estimate");
        QTest::addColumn<QPointF>("expected");
        const QSizeF win(1080, 720);
        QTest::newRow("at pointer") << QPointF(300, 200) << win << 121.0 << 90.0 << QPointF(300, 200);
        QTest::newRow("right edge opens left") << QPointF(1000, 200) << win << 121.0 << 90.0 << QPointF(879, 200);
        // 959 + 121 is exactly 1080, so the menu does not flip to the left; the margin then moves
        // it to 1080 - 121 - 8 = 951.
        QTest::newRow("fits exactly at right") << QPointF(959, 200) << win << 121.0 << 90.0 << QPointF(951, 200);
        // 700 + 90 passes 720, so the top becomes 720 - 90 - 16 = 614, whatever the pointer's y
        // was.
        QTest::newRow("bottom lifted 16 px") << QPointF(300, 700) << win << 121.0 << 90.0 << QPointF(300, 614);
        QTest::newRow("top clamp") << QPointF(2, 3) << win << 121.0 << 90.0 << QPointF(8, 8);
        QTest::newRow("both edges") << QPointF(1070, 710) << win << 150.0 << 68.0 << QPointF(920, 636);
    }
    void contextPosition()
    {
        QFETCH(QPointF, pointer);
        QFETCH(QSizeF, overlay);
        QFETCH(qreal, width);
        QFETCH(qreal, estimate);
        QFETCH(QPointF, expected);
        QCOMPARE(contextMenuPosition(pointer, overlay, width, estimate), expected);
    }

    // An item counts 30 px and any other entry 8 px: 3 × 30 + 8 = 98.
    void contextEstimate_data()
    {
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("others");
        QTest::addColumn<qreal>("expected");
        QTest::newRow("three items") << 3 << 0 << 90.0;
        QTest::newRow("items and separator") << 3 << 1 << 98.0;
        QTest::newRow("empty") << 0 << 0 << 0.0;
    }
    void contextEstimate()
    {
        QFETCH(int, items);
        QFETCH(int, others);
        QFETCH(qreal, expected);
        QCOMPARE(contextMenuEstimatedHeight(items, others), expected);
    }

    // The order of precedence is hovering, then a colour given by the caller, then red for the
    // delete label, then black.
    void menuItemColour_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("hasColor");
        QTest::addColumn<bool>("hovering");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("delete is red") << QStringLiteral("删除") << false << false << QColor(Qt::red);
        QTest::newRow("delete with colour") << QStringLiteral("删除") << true << false << QColor(Qt::blue);
        QTest::newRow("other is black") << QStringLiteral("复制") << false << false << QColor(Qt::black);
        QTest::newRow("hover is white") << QStringLiteral("删除") << false << true << QColor(Qt::white);
    }
    void menuItemColour()
    {
        QFETCH(QString, label);
        QFETCH(bool, hasColor);
        QFETCH(bool, hovering);
        QFETCH(QColor, expected);
        const auto color = hasColor ? std::optional<QColor>(QColor(Qt::blue)) : std::nullopt;
        QCOMPARE(MenuItem::labelColorFor(label, color, hovering), expected);
    }

    void contextMenuDismissRunsOnceAndBeforeNext()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        QStringList log;
        InstantContextMenu::show(&window, QPointF(10, 10), {new MenuItem("a", [] {})}, 121,
                                 [&] { log << "first dismissed"; });
        QVERIFY(InstantContextMenu::isOpen());
        // Opening a second menu closes the first, whose callback has run by the time this call
        // returns.
        InstantContextMenu::show(&window, QPointF(20, 20), {new MenuItem("b", [&] { log << "b tapped"; })}, 121,
                                 [&] { log << "second dismissed"; });
        QCOMPARE(log, QStringList{"first dismissed"});
        InstantContextMenu::dismiss();
        // The repeated call finds no open menu and must not run the callback again.
        InstantContextMenu::dismiss();
        QCOMPARE(log, (QStringList{"first dismissed", "second dismissed"}));
        QVERIFY(!InstantContextMenu::isOpen());
    }

    // Escape closes the menu while the keyboard focus is in a field of the window.
    void escapeClosesContextMenu()
    {
        QWidget window;
        window.resize(800, 600);
        auto *field = new QLineEdit(&window);
        window.show();
        // Without an active window setFocus() would not give the field the keyboard focus.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        int dismissed = 0;
        InstantContextMenu::show(&window, QPointF(10, 10), {new MenuItem("a", [] {})}, 121, [&] { ++dismissed; });
        QVERIFY(InstantContextMenu::isOpen());
        // The key goes to the field, not to the menu, so the menu has to notice keys meant for
        // other widgets.
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!InstantContextMenu::isOpen());
        QCOMPARE(dismissed, 1);
    }

    void contextMenuItemTapKeepsMenuUntilCallerCloses()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        int taps = 0;
        auto *item = new MenuItem("复制", [&] { ++taps; });
        InstantContextMenu::show(&window, QPointF(100, 100), {item}, 121);
        QCOMPARE(InstantContextMenu::surface()->pos(), QPoint(100, 100));
        // The tap runs the item's action but leaves the menu open, unlike the popup menu, so the
        // test has to dismiss it.
        QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(20, 10));
        QCOMPARE(taps, 1);
        QVERIFY(InstantContextMenu::isOpen());
        InstantContextMenu::dismiss();
    }

    void popupTapClosesThenRuns()
    {
        QWidget window;
        window.resize(1080, 720);
        auto *anchor = new QLabel("anchor", &window);
        anchor->setGeometry(400, 600, 40, 40);
        window.show();
        // Starts as true so that an action that never runs fails the test as well.
        bool wasOpenDuringTap = true;
        PopupMenuOverlay::show(anchor, {{"检查更新", std::nullopt, true, {}},
                                        {"退出登录", QColor(Qt::red), std::nullopt,
                                         [&] { wasOpenDuringTap = PopupMenuOverlay::isOpen(); }}});
        QVERIFY(PopupMenuOverlay::isOpen());
        QWidget *body = PopupMenuOverlay::body();
        QCOMPARE(body->pos(), QPoint(360, 600 - 72 - 6));
        QCOMPARE(body->height(), 2 * 30 + 12);
        auto rows = body->findChildren<QWidget *>("popupItem");
        QCOMPARE(rows.size(), 2);
        QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(30, 14));
        QVERIFY(!wasOpenDuringTap);
        QVERIFY(!PopupMenuOverlay::isOpen());
    }

    void popupWithHiddenAnchorOpensNothing()
    {
        QWidget window;
        auto *anchor = new QLabel("anchor", &window);
        // An explicit hide() outlasts the window's show(), so the anchor is still hidden when the
        // menu is asked for.
        anchor->hide();
        window.show();
        PopupMenuOverlay::show(anchor, {{"a", std::nullopt, std::nullopt, {}}});
        QVERIFY(!PopupMenuOverlay::isOpen());
    }
};

PEXO_TEST_MAIN(TestMenuPositioning)
#include "test_menu_positioning.moc"
