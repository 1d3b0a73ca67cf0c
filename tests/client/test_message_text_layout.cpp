// A long text laid out in pieces and turns reads as the same text laid out in one go: the same
// lines, drawn the same, the same height; and in its bubble, selected through the window and
// copied, it gives all of itself.

#include "test_main.h"

#include "presentation/chat/history/message/pieced_text_layout.h"
#include "presentation/chat/history/message/text_message_content.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

namespace {

QString repeatedTo(const QString &unit, int n)
{
    QString s;
    while (s.size() < n)
        s += unit;
    s.truncate(n);
    return s;
}

// As a message text's document is set up.
void setUp(QTextDocument &doc, const QFont &font, int width)
{
    doc.setUndoRedoEnabled(false);
    doc.setDefaultFont(font);
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc.setDefaultTextOption(option);
    doc.setDocumentMargin(0);
    doc.setTextWidth(width);
}

// Inserts text as a message bubble does: each emoji (a pair of surrogates) a span of its own,
// drawn at the bubble's emoji size.
void insertAsBubble(QTextCursor &c, const QString &text, bool bigEmoji)
{
    if (!bigEmoji) {
        c.insertText(text);
        return;
    }
    QTextCharFormat emoji;
    emoji.setProperty(QTextFormat::FontPixelSize, TextMessageContent::kEmojiSize);
    int plain = 0;
    for (int i = 0; i < text.size(); ++i) {
        if (!text.at(i).isHighSurrogate() || i + 1 >= text.size())
            continue;
        if (i > plain)
            c.insertText(text.mid(plain, i - plain), QTextCharFormat());
        c.insertText(text.mid(i, 2), emoji);
        plain = ++i + 1;
    }
    if (plain < text.size())
        c.insertText(text.mid(plain), QTextCharFormat());
}

QImage drawn(QAbstractTextDocumentLayout *layout, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette.setColor(QPalette::Text, Qt::black);
    ctx.clip = QRectF(QPointF(0, 0), QSizeF(size));
    layout->draw(&p, ctx);
    return image;
}

// The first pixel row where two images differ, -1 when none does.
int firstDifferentRow(const QImage &a, const QImage &b)
{
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return y;
    return -1;
}

} // namespace

class TestMessageTextLayout : public QObject {
    Q_OBJECT
private slots:
    void linesAsInOneGo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("bigEmoji");
        const QString chinese = repeatedTo(QStringLiteral("打手阿杰今晚十点前上到王者，明天继续冲分。"), 2600);
        const QString words = repeatedTo(QStringLiteral("the quick brown fox jumps over the lazy dog "), 2600);
        const QString digits = repeatedTo(QStringLiteral("0123456789"), 2600);
        QTest::newRow("Chinese") << chinese << 360 << false;
        QTest::newRow("Chinese, narrow") << chinese << 97 << false;
        QTest::newRow("Latin words") << words << 360 << false;
        QTest::newRow("Latin words, narrow") << words << 97 << false;
        QTest::newRow("no break points") << digits << 360 << false;
        // Runs longer than a line between the words: cut anywhere, only where they run out.
        QTest::newRow("long runs between words")
            << repeatedTo(QStringLiteral("看这个 https://pexo.example/orders/") + digits.left(300) + QStringLiteral(" 好的 "), 3000)
            << 360 << false;
        QTest::newRow("emoji") << repeatedTo(QStringLiteral(u"好的\U0001F600今晚\U0001F680上分 "), 1500) << 360 << false;
        // Each emoji a span of its own at the bubble's emoji size, as the bubble shows the picker's.
        QTest::newRow("emoji spans") << repeatedTo(QStringLiteral(u"好的\U0001F600今晚\U0001F680"), 3000) << 360 << true;
        QTest::newRow("emoji spans, narrow") << repeatedTo(QStringLiteral(u"好的\U0001F600今晚\U0001F680上分 "), 1500) << 97 << true;
        QTest::newRow("emoji spans alone")
            << repeatedTo(QStringLiteral(u"\U0001F600\U0001F680\U0001F44D"), 2000) << 360 << true;
        QTest::newRow("paragraphs") << chinese + QStringLiteral("\n\n") + words + QStringLiteral("\n短的一行\n") + digits << 300 << false;
        QTest::newRow("right to left") << repeatedTo(QStringLiteral(u"שלום עולם מה נשמע 123 "), 2600) << 360 << false;
    }
    // Fed a thousand characters at a time, as a message text is, and laid out turn by turn.
    void linesAsInOneGo()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(bool, bigEmoji);
        const QFont font = QApplication::font();
        QTextDocument whole;
        setUp(whole, font, width);
        {
            QTextCursor c(&whole);
            insertAsBubble(c, text, bigEmoji);
        }

        QTextDocument doc;
        setUp(doc, font, width);
        auto *pieced = new PiecedTextLayout(&doc);
        doc.setDocumentLayout(pieced);
        int fed = 0;
        pieced->setFeed([&] {
            QTextCursor c(&doc);
            c.beginEditBlock();
            c.movePosition(QTextCursor::End);
            int take = std::min<int>(1000, int(text.size()) - fed);
            if (fed + take < text.size() && text.at(fed + take - 1).isHighSurrogate())
                ++take;
            insertAsBubble(c, text.mid(fed, take), bigEmoji);
            c.endEditBlock();
            fed += take;
            return fed < text.size();
        });
        pieced->documentSize();
        QVERIFY(!pieced->isComplete());
        for (int turn = 0; turn < 10000 && !pieced->isComplete(); ++turn)
            QCoreApplication::processEvents();
        QVERIFY(pieced->isComplete());
        QVERIFY(pieced->pieceCount() > 4);
        QCOMPARE(doc.toPlainText(), whole.toPlainText());

        const qreal height = whole.documentLayout()->documentSize().height();
        QCOMPARE(pieced->documentSize().height(), height);
        const QSize size(width, int(std::ceil(height)));
        const QImage expected = drawn(whole.documentLayout(), size);
        const QImage actual = drawn(pieced, size);
        QCOMPARE(actual.size(), expected.size());
        const int row = firstDifferentRow(actual, expected);
        QVERIFY2(row < 0, qPrintable(QStringLiteral("drawn otherwise from pixel row %1 of %2").arg(row).arg(size.height())));
    }

    // Dragged over from its first character to past its last, through the window, a long text
    // is selected whole; Ctrl+C copies all of it, as Ctrl+A then Ctrl+C does.
    void longTextSelectedAndCopiedWhole()
    {
        const QString text = repeatedTo(QStringLiteral("打手阿杰今晚十点前上到王者，明天继续冲分。"), 2500) + QStringLiteral("\n") +
                             repeatedTo(QStringLiteral("the quick brown fox jumps over the lazy dog "), 1800);
        im::Message m;
        m.messageClientId = QStringLiteral("long-select");
        m.conversationId = QStringLiteral("me|1|u1");
        m.senderId = QStringLiteral("u1");
        m.messageType = im::MessageType::Text;
        m.text = text;
        QWidget top;
        auto *c = new TextMessageContent(m, false, false, TextMessageContent::Reader{"me", "Me"}, &top);
        c->fitTo(400);
        top.show();
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        // Measured again as it is laid out further, as the message list does.
        for (int turn = 0; turn < 10000 && (!c->isLaidOut() || c->height() != c->heightForWidth(c->width())); ++turn) {
            c->resize(c->width(), c->heightForWidth(c->width()));
            top.resize(c->size() + QSize(0, 20));
            QCoreApplication::processEvents();
        }
        QVERIFY(c->isLaidOut());
        QCOMPARE(c->plainText(), text);

        // The bubble at the one-go layout's height: no line broken where a piece ended.
        QTextDocument whole;
        setUp(whole, c->font(), c->width());
        whole.setPlainText(text);
        QCOMPARE(c->height(), int(std::ceil(whole.documentLayout()->documentSize().height())));

        QWindow *window = top.windowHandle();
        const QPoint first = c->mapTo(&top, QPoint(1, 2));
        const QPoint pastLast = c->mapTo(&top, QPoint(c->width() - 1, c->height() - 2));
        QTest::mousePress(window, Qt::LeftButton, {}, first);
        QTest::mouseMove(window, c->mapTo(&top, c->rect().center()));
        QTest::mouseMove(window, pastLast);
        QTest::mouseRelease(window, Qt::LeftButton, {}, pastLast);
        QVERIFY(c->hasFocus());
        QCOMPARE(c->selectedText().size(), text.size());
        // As the document holds it: a paragraph separator for each line break.
        QCOMPARE(c->selectedText(), QString(text).replace(QLatin1Char('\n'), QChar::ParagraphSeparator));
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);

        QTest::mouseClick(window, Qt::LeftButton, {}, c->mapTo(&top, c->rect().center()));
        QVERIFY(!c->hasSelectedText());
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }
};

PEXO_TEST_MAIN(TestMessageTextLayout)
#include "test_message_text_layout.moc"
