// The composer's hot paths: a keystroke in a long draft full of mentions, filtering the
// mention list over 2,000 members, and preparing big pictures for sending while watching how
// long the GUI thread is blocked.

#include "presentation/chat/composer/chat_input_bar.h"
#include "presentation/chat/composer/composer_text_field.h"
#include "presentation/chat/composer/mention/mention_picker.h"
#include "utils/image_processor.h"
#include "utils/temp_files.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// One set of timings in milliseconds, filled by figures() for both the keystroke and the filter
// parts. It stays all zero when there were no samples.
struct Figures {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Takes the samples by value, so the sort leaves the caller's order alone.
Figures figures(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    Figures f;
    // Must come before the lookups below: with no samples there is no element to index, and
    // v.size() - 1 would wrap round to a huge number.
    if (v.empty())
        return f;
    f.median = v[v.size() / 2];
    // The index is cut down to a whole number: the filter's 160 samples give 158.4, so v[158], the
    // second largest. The median of an even count is likewise the upper of the two middle samples,
    // here v[80].
    f.p99 = v[std::min(v.size() - 1, size_t(v.size() * 0.99))];
    f.max = v.back();
    return f;
}

// A 5,000-character draft holding 50 mentions; every keystroke runs the controller, the
// mention-list check, the highlighter and the layout of the field.
void keystrokes()
{
    auto services = std::make_shared<ComposerServices>();
    services->isSystemAccount = [](QString) { return false; };
    QWidget window;
    window.resize(900, 600);
    auto *bar = new ChatInputBar(ChatType::all, services, &window);
    bar->setGeometry(0, 230, 900, 370);
    window.show();
    auto conv = std::make_shared<im::Conversation>();
    conv->conversationId = "me|1|peer";
    bar->setConversation(UnifiedConversation::fromNIM(conv));
    auto *c = bar->controller();
    for (int i = 0; i < 50; ++i) {
        // The appended piece is 19 characters long and ends in "@", so the caret lands right
        // behind the "@", as if the user had just typed it. In the first round the draft is empty
        // and the caret is at 19.
        c->setValue(TextEditingValue::collapsed(c->text() + QStringLiteral(" words in between @"), int(c->text().size() + 19)));
        MentionInfo m;
        m.accid = QStringLiteral("u%1").arg(i);
        m.displayName = QStringLiteral("成员%1").arg(i);
        c->insertMention(m);
        QCoreApplication::processEvents();
    }
    QString filler;
    while (c->text().size() + filler.size() < 5000)
        filler += QStringLiteral("这是一段很长的草稿 long draft text ");
    // The filler overshoots, so it is cut to bring the draft to exactly 5,000 characters. The
    // caret positions passed to run() below count on that length.
    c->setValue(TextEditingValue::collapsed(c->text() + filler.left(5000 - int(c->text().size())), 5000));
    QCoreApplication::processEvents();
    std::printf("draft: %d characters, %d mentions\n", int(c->text().size()), c->mentionCount());

    // Times 400 single keystrokes at one caret position. The Backspace after each sample takes the
    // letter out again outside the timed span, so the draft does not grow from round to round.
    auto run = [&](const char *where, int caret) {
        std::vector<double> ms;
        for (int i = 0; i < 400; ++i) {
            QTextCursor cur = bar->field()->textCursor();
            cur.setPosition(caret);
            // textCursor() hands out a copy, so moving it has no effect on the field until it is
            // set back.
            bar->field()->setTextCursor(cur);
            QElapsedTimer t;
            t.start();
            QTest::keyClick(bar->field(), Qt::Key_A);
            QCoreApplication::processEvents(); // the processed state: layout and paint requests done
            ms.push_back(t.nsecsElapsed() / 1e6);
            QTest::keyClick(bar->field(), Qt::Key_Backspace);
            QCoreApplication::processEvents();
        }
        const Figures f = figures(ms);
        std::printf("keystroke %-28s median %.3f ms, p99 %.3f ms, max %.3f ms\n", where, f.median, f.p99, f.max);
    };
    run("at the end:", 5000);
    // With the caret at 0 every mention lies behind it, so each letter typed or removed moves the
    // positions of all 50.
    run("at the start (50 shifted):", 0);
    run("in the middle:", 2500);
    // Should equal the count printed before the runs; a lower one means the edits broke mentions.
    std::printf("mentions kept: %d\n", c->mentionCount());
    int longest = 0;
    // A block's length includes its separator, so an empty paragraph counts as 1.
    for (QTextBlock b = bar->field()->document()->begin(); b.isValid(); b = b.next())
        longest = std::max(longest, b.length());
    std::printf("document: %d blocks, the longest %d characters\n", bar->field()->document()->blockCount(), longest);
}

void filter()
{
    auto services = std::make_shared<ComposerServices>();
    // Stands in for the server with 2,000 members in pages. The token is simply the index of the
    // next member: with a limit of 100, the first page holds 0 to 99 and returns "100". The last
    // page sets finished and leaves the token empty.
    services->teamMembers = [](QString, im::TeamMemberQueryOption o) -> QCoro::Task<im::Result<im::TeamMemberListResult>> {
        const int start = o.nextToken.isEmpty() ? 0 : o.nextToken.toInt();
        im::TeamMemberListResult r;
        for (int i = start; i < 2000 && r.memberList.size() < o.limit; ++i) {
            im::TeamMember m;
            m.accountId = QStringLiteral("acc%1").arg(i);
            // Every third member has a team nickname, 667 in all, so the filters meet members with
            // and without one.
            if (i % 3 == 0)
                m.teamNick = QStringLiteral("群昵称%1").arg(i);
            r.memberList << m;
        }
        const int next = start + int(r.memberList.size());
        r.finished = next >= 2000;
        r.nextToken = r.finished ? QString() : QString::number(next);
        co_return im::Result<im::TeamMemberListResult>::ok(r);
    };
    services->displayName = [](QString a) { return QStringLiteral("Member ") + a; };
    QWidget window;
    window.resize(600, 600);
    auto *field = new QWidget(&window);
    field->setGeometry(0, 400, 600, 100);
    window.show();
    MentionPickerOverlay::show(field, QString(), false, {}, [](QString, QString) {}, QStringLiteral("t"), services);
    auto *list = MentionPickerOverlay::current();
    // Loads page after page before anything is timed, so each filter runs over the full list.
    // Handling events between calls lets pending loads finish.
    while (list->hasMore()) {
        list->loadMembers();
        QCoreApplication::processEvents();
    }
    std::printf("members loaded: %d\n", list->loadedCount());
    // Ranges from broad matches to "zzz", which occurs in no generated name; the last one differs
    // in case from the display name it spells.
    const QStringList filters{"a", "ac", "acc1", "acc19", "群", "群昵称1", "zzz", "MEMBER ACC1999"};
    std::vector<double> ms;
    for (int round = 0; round < 20; ++round) {
        for (const QString &f : filters) {
            QElapsedTimer t;
            t.start();
            // Only the call itself is timed; no events are handled here, so later painting is not
            // in the figure.
            list->setFilter(f);
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    const Figures f = figures(ms);
    std::printf("filter over 2000 members: median %.3f ms, p99 %.3f ms, max %.3f ms\n", f.median, f.p99, f.max);
    // The list pointer is not used after this, and the overlay goes before the field and window it
    // was shown over.
    MentionPickerOverlay::hide();
}

QByteArray encode(const QImage &img, const char *fmt, int q)
{
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, fmt);
    w.setQuality(q);
    w.write(img);
    return out;
}

// Puts an EXIF segment directly behind the JPEG's two-byte start marker, so the input must be a
// complete JPEG.
QByteArray withExif6(const QByteArray &jpeg)
{
    // The explicit size is needed because the data holds zero bytes, at which a plain string
    // conversion would stop.
    QByteArray tiff = QByteArray("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker: 26 + 6 + 2 = 34,
    // written high byte first as 0x00 0x22.
    const int len = int(app1.size()) + 2;
    QByteArray seg;
    seg += char(0xFF);
    seg += char(0xE1);
    seg += char(len >> 8);
    seg += char(len & 0xFF);
    return jpeg.left(2) + seg + app1 + jpeg.mid(2);
}

void pictures()
{
    QTemporaryDir dir;
    // Keeps temporary files inside dir, which is deleted on return; the override is therefore
    // cleared at the end, before the folder disappears.
    utils::setTempFolderOverride(dir.path());
    QImage photo(6000, 4000, QImage::Format_RGB32);
    {
        // The painter's scope ends before the picture is encoded, as painting must be finished by
        // then.
        QPainter p(&photo);
        QLinearGradient g(0, 0, 6000, 4000);
        g.setColorAt(0, Qt::red);
        g.setColorAt(1, Qt::blue);
        p.fillRect(photo.rect(), g);
        // The multipliers scatter the rectangles the same way on every run: i = 1 lands at (1919,
        // 729).
        for (int i = 0; i < 400; ++i)
            p.fillRect(QRect((i * 7919) % 6000, (i * 104729) % 4000, 200, 150), QColor::fromHsv(i % 360, 200, 200));
    }
    const QString jpgPath = dir.filePath("photo.jpg");
    {
        // Leaving this scope closes the file, so all its bytes are written before it is measured
        // and read.
        QFile f(jpgPath);
        f.open(QIODevice::WriteOnly);
        f.write(withExif6(encode(photo, "jpg", 95)));
    }
    QImage alpha(4000, 4000, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it is cleared before drawing.
    alpha.fill(Qt::transparent);
    {
        QPainter p(&alpha);
        p.setBrush(QColor(0, 160, 80, 200));
        for (int i = 0; i < 200; ++i)
            p.drawEllipse(QPoint((i * 7919) % 4000, (i * 104729) % 4000), 120, 120);
    }
    const QString pngPath = dir.filePath("alpha.png");
    alpha.save(pngPath, "PNG");
    std::printf("photo.jpg %.1f MB (6000 x 4000, EXIF turned), alpha.png %.1f MB (4000 x 4000)\n",
                QFileInfo(jpgPath).size() / 1048576.0, QFileInfo(pngPath).size() / 1048576.0);

    for (const QString &path : {jpgPath, pngPath}) {
        // A 1 ms ticker measures the longest stretch the GUI thread could not run it.
        QElapsedTimer gap;
        gap.start();
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, gap.nsecsElapsed());
            gap.restart();
        });
        ticker.start();
        QElapsedTimer total;
        total.start();
        gap.restart();
        // Waits in a nested event loop, so the ticker keeps firing whenever the GUI thread is
        // free.
        const ProcessResult r = QCoro::waitFor(ImageProcessor::processImage(path));
        // Counts the stretch since the last tick too, or a block right at the end would be missed.
        // An unblocked thread still shows about 1 ms, the ticker's own interval.
        longest = std::max(longest, gap.nsecsElapsed());
        ticker.stop();
        // Without a result file the path is empty and the image null, which prints as 0 x 0.
        const QImage out(r.file.value_or(QString()));
        std::printf("%s: %s in %.0f ms, result %d x %d, GUI thread blocked at most %.1f ms\n",
                    qPrintable(QFileInfo(path).fileName()), r.success ? "processed" : "FAILED", total.nsecsElapsed() / 1e6,
                    out.width(), out.height(), longest / 1e6);
    }
    utils::setTempFolderOverride(QString());
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // One part by name ("keys", "filter", "pictures") to profile it alone.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Without an argument all three parts run in turn; an unknown name runs none of them.
    if (only.isEmpty() || only == QLatin1String("keys"))
        keystrokes();
    if (only.isEmpty() || only == QLatin1String("filter"))
        filter();
    if (only.isEmpty() || only == QLatin1String("pictures"))
        pictures();
    return 0;
}
