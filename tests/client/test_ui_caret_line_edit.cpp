// The line edit's own caret: its blink on the shared clock, where it shows, that Qt's blink
// no longer wakes the loop, and that a blink changes the caret's strip and nothing else.

#include "test_main.h"
#include "ui/caret_line_edit.h"
#include "utils/clock.h"

#include "test_support.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QBackingStore>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QPaintEvent>
#include <QStyleHints>
#include <QTest>

using test_support::settle;

namespace {

// Differs from the window's grey background, so a pixel of this colour can be taken as the
// caret's.
const QColor kCaret(0x22, 0x88, 0xff);
constexpr int kCaretWidth = 2;
constexpr int kCaretHeight = 16;

// Length in milliseconds of one on or off phase; Qt's flash time covers both.
qint64 half() { return QGuiApplication::styleHints()->cursorFlashTime() / 2; }

// Records the regions the line edit was painted in.
class PaintLog : public QObject {
public:
    QList<QRegion> regions;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            regions << static_cast<QPaintEvent *>(e)->region();
        // Lets the event through, so the field still paints itself while being watched.
        return false;
    }
};

// A window with a background and the field as the search bar sets it up, with focus.
struct Window {
    // The first member, so the fake clock is in place before the field is built and is destroyed
    // after it.
    utils::ScopedFakeClock clock;
    QWidget root;
    CaretLineEdit *field = nullptr;
    QLineEdit *other = nullptr;
    PaintLog paints;

    Window()
    {
        root.resize(320, 80);
        QPalette pal = root.palette();
        pal.setColor(QPalette::Window, QColor(0xf4, 0xf4, 0xf4));
        root.setPalette(pal);
        // The field itself is transparent. What a blink has to restore under the caret is
        // therefore this background, which must be painted for the pictures to be comparable.
        root.setAutoFillBackground(true);
        field = new CaretLineEdit(kCaret, kCaretWidth, kCaretHeight, &root);
        field->setGeometry(10, 10, 240, 28);
        field->setPlaceholderText(QStringLiteral("搜索"));
        field->setFrame(false);
        field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
        other = new QLineEdit(&root);
        other->setGeometry(10, 44, 240, 28);
        root.show();
        // Focus takes effect in the active window, and the caret needs the focus to show.
        QApplication::setActiveWindow(&root);
        field->setFocus();
        settle();
        // Installed after settle(), so the paints of the first showing are not in the log.
        field->installEventFilter(&paints);
    }

    // caretRect() is empty in the off half as well as without focus, so a case that needs the
    // strip's position must read it while the caret is on.
    bool caretShown() const { return !field->caretRect().isEmpty(); }

    QImage screen() const
    {
        // Lets pending updates reach the backing store first. The store is read directly because a
        // grab would paint the whole window anew and hide what a partial repaint left behind. The
        // cast relies on a raster store, whose paint device is a QImage, and copy() keeps later
        // painting out of the result.
        settle();
        return static_cast<const QImage *>(root.backingStore()->paintDevice())->copy();
    }
};

// Where two pictures differ.
QRect changedRect(const QImage &a, const QImage &b)
{
    // Uniting single pixels gives the bounding rectangle of the differences, empty for equal
    // pictures. The second picture must be at least as large as the first.
    QRect changed;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    return changed;
}

// Recognises Qt's blink by its interval, half the flash time. The widget's descendants are
// searched too, since the timer belongs to an object inside the line edit; findChildren() leaves
// out the widget itself, so it is appended.
bool qtBlinkRegistered(const QWidget *w)
{
    auto *dispatcher = QAbstractEventDispatcher::instance();
    QList<QObject *> objects = w->findChildren<QObject *>();
    objects << const_cast<QWidget *>(w);
    for (const QObject *o : std::as_const(objects)) {
        for (const auto &t : dispatcher->registeredTimers(const_cast<QObject *>(o)))
            if (t.interval == half())
                return true;
    }
    return false;
}

} // namespace

class TestCaretLineEdit : public QObject {
    Q_OBJECT
private slots:
    // A flash time of 0 means no blinking, and every step of half() would then be no step at all.
    void init() { QVERIFY(half() > 0); }

    void blinksInHalvesOfTheFlashTime()
    {
        Window w;
        QVERIFY(w.field->hasFocus());
        const QStringList expected = {QStringLiteral("on"), QStringLiteral("off"), QStringLiteral("on"),
                                      QStringLiteral("off")};
        QStringList seen;
        for (int i = 0; i < expected.size(); ++i) {
            seen << (w.caretShown() ? QStringLiteral("on") : QStringLiteral("off"));
            // Stops one millisecond before the phase ends, and the second advance crosses the
            // border. Together they pin the change to exactly half().
            w.clock.clock.advance(half() - 1);
            QCOMPARE(w.caretShown(), seen.last() == QLatin1String("on")); // not before the half is over
            w.clock.clock.advance(1);
        }
        QCOMPARE(seen, expected);
        // Drawn as set: colour and size, centred on the cursor.
        const QRect caret = w.field->caretRect();
        // Four halves have passed, so the caret is on again and its rectangle is not empty.
        QCOMPARE(caret.size(), QSize(kCaretWidth, kCaretHeight));
        QCOMPARE(caret.x(), w.field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x());
        QCOMPARE(caret.center().y(), w.field->rect().center().y());
        const QImage shot = w.screen();
        // The caret's rectangle is in the field's coordinates and the picture in the window's,
        // hence the mapping.
        QCOMPARE(QColor(shot.pixel(w.field->mapTo(&w.root, caret.center()))), kCaret);
    }

    void aMovedCursorShowsAtOnceAndBlinksFromThere_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("typed") << QStringLiteral("typed");
        QTest::newRow("arrow key") << QStringLiteral("arrow key");
        QTest::newRow("click") << QStringLiteral("click");
        QTest::newRow("set by code") << QStringLiteral("set by code");
    }
    void aMovedCursorShowsAtOnceAndBlinksFromThere()
    {
        QFETCH(QString, how);
        Window w;
        w.field->setText(QStringLiteral("abcdef"));
        w.field->setCursorPosition(3);
        // Setting the cursor began an on half, so three halves later the phases on, off, on are
        // over and the caret is hidden.
        w.clock.clock.advance(half() * 3); // the off half
        QVERIFY(!w.caretShown());
        // Goes to the middle of the off half. If the move did not restart the blink, the next
        // change would come after half() / 2 and the check at half() - 1 would fail.
        w.clock.clock.advance(half() / 2);
        if (how == QLatin1String("typed"))
            QTest::keyClick(w.field, Qt::Key_X);
        else if (how == QLatin1String("arrow key"))
            QTest::keyClick(w.field, Qt::Key_Left);
        else if (how == QLatin1String("click"))
            QTest::mouseClick(w.field, Qt::LeftButton, {}, QPoint(2, w.field->height() / 2));
        else
            w.field->setCursorPosition(1);
        QVERIFY(w.caretShown());
        w.clock.clock.advance(half() - 1);
        QVERIFY(w.caretShown());
        w.clock.clock.advance(1);
        QVERIFY(!w.caretShown());
    }

    void noCaretWithoutFocusOrWhenReadOnly()
    {
        Window w;
        QVERIFY(w.caretShown());
        // Read before the focus leaves, because the rectangle is empty afterwards. Moved by the
        // field's position, it addresses the same pixels in the window's picture.
        const QRect strip = w.field->caretRect().translated(w.field->pos());
        w.other->setFocus();
        QVERIFY(!w.caretShown());
        w.clock.clock.advance(half() * 5);
        QVERIFY(!w.caretShown());
        // An empty caretRect() does not prove that the caret was erased, so the pixels of its old
        // place are looked at too.
        const QImage unfocused = w.screen();
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x)
                QVERIFY(QColor(unfocused.pixel(x, y)) != kCaret);

        w.field->setFocus(); // back with focus: shown at once
        QVERIFY(w.caretShown());
        w.field->setReadOnly(true);
        QVERIFY(!w.caretShown());
        // Checked after each of two halves, so a blink still running would be caught in whichever
        // phase it was.
        w.clock.clock.advance(half());
        QVERIFY(!w.caretShown());
        w.clock.clock.advance(half());
        QVERIFY(!w.caretShown());
    }

    // Qt's own blink would wake the loop twice a flash for a cursor nobody sees.
    void qtsBlinkStaysStopped_data()
    {
        QTest::addColumn<QString>("how");
        for (const char *how : {"focus", "typed", "arrow key", "click", "input method", "read-only off", "text set"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }
    void qtsBlinkStaysStopped()
    {
        QFETCH(QString, how);
        // Set before the window exists, so that a complaint from Qt about a timer, such as one
        // killed twice, fails the case wherever it is raised.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*[Tt]imer.*")));
        Window w;
        w.field->setText(QStringLiteral("abc"));
        if (how == QLatin1String("focus")) {
            w.other->setFocus();
            w.field->setFocus();
        } else if (how == QLatin1String("typed")) {
            QTest::keyClick(w.field, Qt::Key_X);
        } else if (how == QLatin1String("arrow key")) {
            QTest::keyClick(w.field, Qt::Key_Left);
        } else if (how == QLatin1String("click")) {
            QTest::mouseClick(w.field, Qt::LeftButton, {}, QPoint(4, w.field->height() / 2));
        } else if (how == QLatin1String("input method")) {
            // A composition comes first, then the commit that replaces it, so both ways an input
            // method moves the cursor are covered.
            QInputMethodEvent e(QStringLiteral("zh"), {});
            QApplication::sendEvent(w.field, &e);
            QInputMethodEvent commit;
            commit.setCommitString(QStringLiteral("中"));
            QApplication::sendEvent(w.field, &commit);
        } else if (how == QLatin1String("read-only off")) {
            w.field->setReadOnly(true);
            w.field->setReadOnly(false);
            // Qt restarts its blink here without an event: stopped at its first tick.
            QTest::qWait(int(half()) + 50);
        } else {
            w.field->setText(QStringLiteral("abcdef"));
        }
        QVERIFY(!qtBlinkRegistered(w.field));
        // Editing is still Qt's.
        QTest::keyClick(w.field, Qt::Key_End);
        // The End key comes first because some rows leave the cursor inside the text: after the
        // arrow key it stands before the "c".
        QTest::keyClicks(w.field, QStringLiteral("z"));
        QVERIFY(w.field->text().endsWith(QLatin1Char('z')));
        w.other->setFocus(); // the control kills its timer as usual, without a warning
        w.field->setFocus();
        QVERIFY(!qtBlinkRegistered(w.field));
    }

    // A blink repaints the caret's strip only, and puts back exactly what was under it.
    void aBlinkChangesTheCaretsStripOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        // With no text the caret stands at the start of the placeholder, so its glyphs are what
        // the blink must put back.
        QTest::newRow("placeholder") << QString() << 0;
        QTest::newRow("between glyphs") << QStringLiteral("搜索订单ABC") << 2;
    }
    void aBlinkChangesTheCaretsStripOnly()
    {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        Window w;
        w.field->setText(text);
        w.field->setCursorPosition(cursor);
        // Taking the picture also settles the paints caused by setting the text and cursor, which
        // keeps them out of the log cleared below.
        const QImage on = w.screen();
        // Kept in two coordinate systems: the field's for the logged paint regions, the window's
        // for comparing pictures.
        const QRect strip = w.field->caretRect();
        const QRect caret = strip.translated(w.field->pos());
        QVERIFY(!caret.isEmpty());
        w.paints.regions.clear();

        w.clock.clock.advance(half());
        const QImage off = w.screen();
        // One paint, bounded by the strip: a second update or a full repaint of the field would
        // fail here even if the pixels came out the same.
        QCOMPARE(w.paints.regions.size(), 1);
        QCOMPARE(w.paints.regions.first(), QRegion(strip));
        QCOMPARE(changedRect(on, off), caret);
        // What the blink put back is what a full paint draws with the caret off.
        w.field->repaint();
        QCOMPARE(w.screen(), off);

        // The caret returns to the very picture it started from, so nothing accumulates from one
        // flash to the next.
        w.clock.clock.advance(half());
        QCOMPARE(w.screen(), on);
    }
};

PEXO_TEST_MAIN(TestCaretLineEdit)
#include "test_ui_caret_line_edit.moc"
