// The debug log: every line, exactly as logged, in a file written by a worker thread in batches;
// stderr gets warnings and errors, and the other lines only when asked; the files stay within
// their bound; nothing logged before shutdown is lost, from any thread.

#include "test_main.h"
#include "utils/log_sink.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

Q_LOGGING_CATEGORY(lcLogTest, "pexo.test")

namespace {

// A file that cannot be opened reads as empty, which lets allFiles() ask for numbered files that
// may not exist.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Captures the time, the level and the category, in that order. The category takes no blanks, so
// it cannot run on into the text of the message.
const QRegularExpression kLead(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) (debug|info|warning|critical|fatal) (\\S+): "));

// The texts as logged: each line's lead (time, level, category) taken off.
QByteArray texts(const QByteArray &file)
{
    QByteArray out;
    // A message with a line break has a lead on its first line alone, so a line without one is
    // taken over unchanged.
    for (const QByteArray &line : file.split('\n')) {
        const QString text = QString::fromUtf8(line);
        const auto m = kLead.match(text);
        out += (m.hasMatch() ? text.mid(m.capturedLength()) : text).toUtf8() + '\n';
    }
    // The file ends in a line end, so split() yields an empty last piece and the loop writes one
    // line end too many: a file of one line gives two pieces and so two line ends.
    out.chop(1);
    return out;
}
QByteArray readTexts(const QString &path) { return texts(readAll(path)); }

// Collects what the sink sends to stderr.
struct StderrCapture {
    // The writer may be called on another thread than the test's, hence the mutex. Both members
    // are shared pointers so that the writer function keeps them alive by itself and copies of
    // this struct collect into the same text.
    std::shared_ptr<QMutex> mutex = std::make_shared<QMutex>();
    std::shared_ptr<QByteArray> text = std::make_shared<QByteArray>();
    std::function<void(const QByteArray &)> writer() const
    {
        return [m = mutex, t = text](const QByteArray &bytes) {
            QMutexLocker lock(m.get());
            *t += bytes;
        };
    }
    // Returns a copy and clears nothing, so a later call includes the same text again.
    QByteArray taken() const
    {
        QMutexLocker lock(mutex.get());
        return *text;
    }
};

utils::LogSink::Options optionsIn(const QString &folder, const StderrCapture &err)
{
    utils::LogSink::Options o;
    o.folder = folder;
    o.stderrWriter = err.writer();
    return o;
}

// A line of about 40 bytes, Chinese included, numbered.
QByteArray numbered(int n) { return QStringLiteral("[ConvListBloc] 会话更新 %1").arg(n, 6, 10, QLatin1Char('0')).toUtf8(); }

// Old files first, then the current one.
QByteArray allFiles(const QString &path, int kept)
{
    QByteArray all;
    // The highest number is the oldest file, so counting down to .1 and ending with the unnumbered
    // file gives the lines in the order they were logged.
    for (int n = kept; n >= 1; --n)
        all += readAll(path + QLatin1Char('.') + QString::number(n));
    return all + readAll(path);
}

} // namespace

// Tests either install() the sink and log through Qt's macros or call handle() on it directly. The
// worker writes later than the call returns, so a test that reads the file first calls flush() or
// shutdown() or destroys the sink; aWarningIsWrittenAtOnce() polls instead, as the wait is what it
// checks. Each sink gets a temporary folder of its own, except where several are meant to meet in
// one.
class TestLogSink : public QObject {
    Q_OBJECT
private slots:
    // The pattern puts the category in front only when it is not the default one. On stderr that
    // marks just the lcLogTest line, while in the file every line names its category.
    void initTestCase() { qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}")); }

    // Through Qt's message functions, as the client logs.
    void fileGetsTheLinesExactlyAndStderrOnlyWhatItShould_data()
    {
        QTest::addColumn<bool>("asked");
        QTest::newRow("not asked: warnings only") << false;
        QTest::newRow("asked: every line") << true;
    }
    void fileGetsTheLinesExactlyAndStderrOnlyWhatItShould()
    {
        QFETCH(bool, asked);
        QTemporaryDir dir;
        StderrCapture err;
        auto options = optionsIn(dir.path(), err);
        options.debugToStderr = asked;
        utils::LogSink sink(options);
        sink.install();
        qDebug().noquote() << QStringLiteral("[main] 准备调用 autoLogin...");
        qDebug().noquote() << QStringLiteral("[API Error] /auth/login/password: 密码错误 (badResponse)");
        qInfo().noquote() << QStringLiteral("NIM V2 Login Success");
        qCInfo(lcLogTest).noquote() << "[im] reconnect failed: 408 ";
        qWarning().noquote() << QStringLiteral("clearConversationUnreadCount failed: 500");
        qCritical().noquote() << "[StorageService] writing the store failed";
        qDebug().noquote() << QStringLiteral("a line\nwith two parts");
        sink.flush();
        sink.uninstall();

        QCOMPARE(readTexts(sink.filePath()),
                 QStringLiteral("[main] 准备调用 autoLogin...\n"
                                "[API Error] /auth/login/password: 密码错误 (badResponse)\n"
                                "NIM V2 Login Success\n"
                                "[im] reconnect failed: 408 \n"
                                "clearConversationUnreadCount failed: 500\n"
                                "[StorageService] writing the store failed\n"
                                "a line\nwith two parts\n")
                         .toUtf8());
        // Info lines are not among them: without debugToStderr the level has to be warning or
        // above.
        const QByteArray serious = QByteArray("clearConversationUnreadCount failed: 500\n"
                                              "[StorageService] writing the store failed\n");
        // stderr gets the text in the local encoding, the file in UTF-8, hence toLocal8Bit() here
        // and toUtf8() above.
        if (asked)
            QCOMPARE(err.taken(), QStringLiteral("[main] 准备调用 autoLogin...\n"
                                                 "[API Error] /auth/login/password: 密码错误 (badResponse)\n"
                                                 "NIM V2 Login Success\n"
                                                 "pexo.test: [im] reconnect failed: 408 \n"
                                                 "clearConversationUnreadCount failed: 500\n"
                                                 "[StorageService] writing the store failed\n"
                                                 "a line\nwith two parts\n")
                                      .toLocal8Bit());
        else
            QCOMPARE(err.taken(), serious);
    }

    void stderrIsAskedForByTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value"); // empty: not set
        QTest::addColumn<bool>("wanted");
        QTest::newRow("not set") << QByteArray() << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("1") << QByteArray("1") << true;
    }
    void stderrIsAskedForByTheEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, wanted);
        const QByteArray before = qgetenv("PEXO_LOG_STDERR");
        // qgetenv() returns an empty value for a variable that is unset as well as for one set to
        // nothing, so whether it was set is asked separately.
        const bool wasSet = qEnvironmentVariableIsSet("PEXO_LOG_STDERR");
        if (value.isEmpty())
            qunsetenv("PEXO_LOG_STDERR");
        else
            qputenv("PEXO_LOG_STDERR", value);
        // The answer is taken and the environment put back before the comparison, because a
        // failing QCOMPARE returns at once and would leave the changed value to later tests.
        const bool got = utils::LogSink::stderrWanted();
        if (wasSet)
            qputenv("PEXO_LOG_STDERR", before);
        else
            qunsetenv("PEXO_LOG_STDERR");
        QCOMPARE(got, wanted);
    }

    // The calling thread only appends; a worker writes, many lines at a time.
    void batchesAreWrittenByTheWorker()
    {
        QTemporaryDir dir;
        StderrCapture err;
        utils::LogSink sink(optionsIn(dir.path(), err));
        const QMessageLogContext context;
        constexpr int kLines = 200;
        for (int i = 0; i < kLines; ++i)
            sink.handle(QtDebugMsg, context, QString::fromUtf8(numbered(i)));
        sink.flush();
        // Without this check two null pointers would pass the next comparison.
        QVERIFY(sink.lastWriter() != nullptr);
        QVERIFY(sink.lastWriter() == sink.worker());
        QVERIFY(sink.lastWriter() != QThread::currentThread());
        // At most 200 / 10 = 20 batches, so ten lines or more on average; one write for each line
        // would be 200.
        QVERIFY2(sink.batchesWritten() <= kLines / 10, qPrintable(QString::number(sink.batchesWritten())));
        QCOMPARE(readAll(sink.filePath()).count('\n'), kLines);
    }

    // A warning does not wait for the batch's delay.
    void aWarningIsWrittenAtOnce()
    {
        QTemporaryDir dir;
        StderrCapture err;
        utils::LogSink sink(optionsIn(dir.path(), err));
        const QMessageLogContext context;
        sink.handle(QtDebugMsg, context, QStringLiteral("before"));
        sink.handle(QtWarningMsg, context, QStringLiteral("[API Error] sign-out handler failed"));
        // No flush() here, as it would hide a warning that was left waiting. The debug line logged
        // first must come out along with the warning and in front of it.
        QTRY_COMPARE_WITH_TIMEOUT(readTexts(sink.filePath()), QByteArray("before\n[API Error] sign-out handler failed\n"),
                                  1000);
        QVERIFY(sink.lastWriter() == sink.worker());
    }

    void linesRightBeforeShutdownAreKept()
    {
        QTemporaryDir dir;
        StderrCapture err;
        utils::LogSink sink(optionsIn(dir.path(), err));
        sink.install();
        qDebug().noquote() << QStringLiteral("[AuthService] 已登出");
        qDebug().noquote() << QStringLiteral("[main] the last line");
        // No flush() comes before it: shutdown() itself has to write what is still waiting.
        sink.shutdown();
        QCOMPARE(readTexts(sink.filePath()), QStringLiteral("[AuthService] 已登出\n[main] the last line\n").toUtf8());
        // After it (the static destructors at exit) a line is written at once, by the thread that logs it.
        qDebug().noquote() << "after shutdown";
        sink.uninstall();
        QCOMPARE(readTexts(sink.filePath()),
                 QStringLiteral("[AuthService] 已登出\n[main] the last line\nafter shutdown\n").toUtf8());
        QVERIFY(sink.lastWriter() == QThread::currentThread());
        QVERIFY(err.taken().isEmpty());
    }

    void linesFromManyThreadsAreAllKeptInTheirOrder()
    {
        QTemporaryDir dir;
        StderrCapture err;
        utils::LogSink sink(optionsIn(dir.path(), err));
        sink.install();
        constexpr int kThreads = 4;
        constexpr int kLines = 500;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create([t] {
                for (int i = 0; i < kLines; ++i)
                    qDebug().noquote() << QStringLiteral("thread %1 line %2").arg(t).arg(i);
            }));
            threads.back()->start();
        }
        for (auto &t : threads)
            QVERIFY(t->wait(10000));
        // The threads are joined first, so every line was logged before the sink shuts down.
        sink.shutdown();
        sink.uninstall();
        const QList<QByteArray> lines = readTexts(sink.filePath()).split('\n');
        QCOMPARE(lines.size(), kThreads * kLines + 1); // and the empty rest after the last line end
        std::vector<int> next(kThreads, 0);
        for (const QByteArray &line : lines) {
            if (line.isEmpty())
                continue;
            const QList<QByteArray> words = line.split(' ');
            QCOMPARE(words.size(), 4);
            const int t = words.at(1).toInt();
            QCOMPARE(words.at(3).toInt(), next[std::size_t(t)]++);
        }
        for (int n : next)
            QCOMPARE(n, kLines);
    }

    // The folder never holds more than (kept + 1) files of at most the limit each, and the
    // newest lines survive, whole and in order, wherever the cut falls.
    void rotationKeepsTheBound_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("existingBytes"); // a file left by the last run
        // 400 texts of 35 bytes are 14000 bytes even without their leads, far more than three
        // files of 1000 can hold, so the oldest lines must go.
        QTest::newRow("several old files") << 1000 << 2 << 400 << 0;
        QTest::newRow("no old files") << 1000 << 0 << 400 << 0;
        QTest::newRow("within the first file") << 100000 << 2 << 50 << 0;
        // 900 of the 1000 bytes are taken at the start, so at most two new lines fit before the
        // first rotation.
        QTest::newRow("the last run's file continues") << 1000 << 3 << 60 << 900;
    }
    void rotationKeepsTheBound()
    {
        QFETCH(int, limit);
        QFETCH(int, kept);
        QFETCH(int, lines);
        QFETCH(int, existingBytes);
        QTemporaryDir dir;
        StderrCapture err;
        auto options = optionsIn(dir.path(), err);
        options.fileLimit = limit;
        options.keptFiles = kept;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("pexo.log"));
        QByteArray written;
        if (existingBytes > 0) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // 899 letters and a line end make the 900 bytes. They also start written, since they
            // count as the oldest history.
            written = QByteArray(existingBytes - 1, 'x') + '\n';
            old.write(written);
        }
        {
            // The inner block ends the sink before the files are examined, so its destructor has
            // to bring out the lines not flushed yet.
            utils::LogSink sink(options);
            const QMessageLogContext context;
            for (int i = 0; i < lines; ++i) {
                sink.handle(QtDebugMsg, context, QString::fromUtf8(numbered(i)));
                written += numbered(i) + '\n';
                if (i % 37 == 0)
                    sink.flush(); // batches of several sizes
            }
        }
        qint64 total = 0;
        // With kept = 2 this goes over pexo.log, .1 and .2, and then demands that .3 does not
        // exist.
        for (int n = 0; n <= kept + 1; ++n) {
            const QString file = n == 0 ? path : path + QLatin1Char('.') + QString::number(n);
            if (n == kept + 1) {
                QVERIFY2(!QFile::exists(file), qPrintable(file));
                break;
            }
            // QFileInfo gives 0 for a file that does not exist, so fewer files than allowed pass
            // as well.
            const qint64 size = QFileInfo(file).size();
            QVERIFY2(size <= limit, qPrintable(file + QStringLiteral(": ") + QString::number(size)));
            total += size;
        }
        QVERIFY(total <= qint64(kept + 1) * limit);
        const QByteArray kept_ = texts(allFiles(path, kept));
        QVERIFY(!kept_.isEmpty());
        QVERIFY(kept_.endsWith(numbered(lines - 1) + '\n'));
        // Being the end of everything logged means no gap, no repetition and no change of order
        // among the lines that are left.
        QVERIFY(written.endsWith(kept_));
        // Whole lines only: what is kept starts where a line starts.
        QVERIFY(kept_.size() == written.size() || written.at(written.size() - kept_.size() - 1) == '\n');
        // No .1 file means nothing was rotated out, and then every line must still be there. With
        // kept = 0 a missing .1 file is expected either way, so it says nothing.
        if (kept > 0 && !QFile::exists(path + QStringLiteral(".1")))
            QCOMPARE(readTexts(path), written);
    }

    // A line longer than a whole file keeps its start, cut between two characters.
    void aLineLongerThanAFileIsCutBetweenCharacters()
    {
        QTemporaryDir dir;
        StderrCapture err;
        auto options = optionsIn(dir.path(), err);
        options.fileLimit = 100;
        options.keptFiles = 1;
        QString path;
        {
            utils::LogSink sink(options);
            path = sink.filePath();
            const QMessageLogContext context;
            sink.handle(QtDebugMsg, context, QStringLiteral("short"));
            // Each of the 60 characters takes three bytes in UTF-8, 180 in all, so the line cannot
            // fit into 100 bytes.
            sink.handle(QtDebugMsg, context, QStringLiteral("[API Error Details] Data: ") + QString(60, QChar(0x4E2D)));
            sink.handle(QtDebugMsg, context, QStringLiteral("after"));
        }
        // The cut line takes a file to itself and "after" pushes it to .1. With one kept file
        // "short" is gone by then.
        QCOMPARE(readTexts(path + QStringLiteral(".1")).left(26), QByteArray("[API Error Details] Data: "));
        const QByteArray cut = readAll(path + QStringLiteral(".1"));
        QVERIFY(cut.size() <= 100);
        QVERIFY(cut.endsWith('\n'));
        // Decoding replaces an incomplete character with U+FFFD, so the bytes come back unchanged
        // only if the cut fell between two characters.
        QCOMPARE(QString::fromUtf8(cut.chopped(1)).toUtf8(), cut.chopped(1)); // no broken character
        QCOMPARE(readTexts(path), QByteArray("after\n"));
    }

    // Nowhere to write: no file, no complaint, and warnings still reach stderr.
    void anUnwritableFolderLeavesStderr_data()
    {
        QTest::addColumn<QString>("where"); // "file": the folder is a regular file; "none": no folder
        QTest::newRow("the folder is a file") << "file";
        QTest::newRow("no folder known") << "none";
    }
    void anUnwritableFolderLeavesStderr()
    {
        QFETCH(QString, where);
        QTemporaryDir dir;
        // A regular file with this name makes it impossible to create the folder data/log below
        // it.
        const QString blocker = dir.filePath(QStringLiteral("data"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        StderrCapture err;
        auto options = optionsIn(where == QLatin1String("file") ? QDir(blocker).filePath(QStringLiteral("log")) : QString(), err);
        {
            utils::LogSink sink(options);
            sink.install();
            qDebug().noquote() << "a debug line";
            qWarning().noquote() << "a warning";
            sink.flush();
            qDebug().noquote() << "after the flush";
            sink.uninstall();
        }
        QCOMPARE(err.taken(), QByteArray("a warning\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("data")});
    }

    // While the worker cannot write, memory stays bounded and the file later says what is missing.
    void unwrittenLinesAreBounded()
    {
        QTemporaryDir dir;
        StderrCapture err;
        auto options = optionsIn(dir.path(), err);
        // Large, to keep rotation out of a test that reads the current file alone.
        options.fileLimit = 64 * 1024 * 1024;
        utils::LogSink sink(options);
        QSemaphore stuck;
        // holder lives on the worker's thread, so the queued call runs there and blocks the worker
        // in acquire() until the test releases it. deleteLater() then deletes holder on that same
        // thread.
        auto *holder = new QObject;
        holder->moveToThread(const_cast<QThread *>(sink.worker()));
        QMetaObject::invokeMethod(
            holder,
            [&stuck, holder] {
                stuck.acquire();
                holder->deleteLater();
            },
            Qt::QueuedConnection);
        const QMessageLogContext context;
        const QString line = QString(99, QLatin1Char('a'));
        const int lines = int(utils::LogSink::kMaxUnwrittenBytes / 100) + 1000; // past the bound: lines have a lead too
        for (int i = 0; i < lines; ++i)
            sink.handle(QtDebugMsg, context, line);
        // Must come before flush(), which waits for the worker and would hang while it is blocked.
        stuck.release();
        sink.flush();
        const QByteArray text = readTexts(sink.filePath());
        // The lead has a fixed width for one level and category, so the time passed here does not
        // matter. The bound divided by this length gives the number of lines that fit.
        const qsizetype lineBytes = utils::LogSink::fileLine(QtDebugMsg, context, line, QDateTime::currentDateTime()).size();
        const qsizetype keptLines = utils::LogSink::kMaxUnwrittenBytes / lineBytes;
        QVERIFY(text.startsWith(QByteArray(99, 'a') + '\n'));
        // The lines that came first are kept and the late ones dropped; the note takes their place
        // at the end with their exact count.
        QVERIFY(text.endsWith("[LogSink] " + QByteArray::number(lines - keptLines)
                              + " lines left out: the log file could not keep up\n"));
        QCOMPARE(text.count('\n'), keptLines + 1);
    }
    // Each line leads with its local time to the millisecond, its level and its category.
    void eachLineSaysWhenHowAndWhere()
    {
        QTemporaryDir dir;
        StderrCapture err;
        utils::LogSink sink(optionsIn(dir.path(), err));
        sink.install();
        const QDateTime before = QDateTime::currentDateTime();
        qDebug().noquote() << QStringLiteral("[main] 准备调用 autoLogin...");
        qCInfo(lcLogTest).noquote() << "[im] reconnect failed: 408 ";
        qCWarning(lcLogTest).noquote() << QStringLiteral("clearConversationUnreadCount failed: 500");
        qCritical().noquote() << "[StorageService] writing the store failed";
        const QDateTime after = QDateTime::currentDateTime();
        sink.flush();
        sink.uninstall();
        const QList<QByteArray> lines = readAll(sink.filePath()).split('\n');
        QCOMPARE(lines.size(), 5);
        const QStringList levels{"debug", "info", "warning", "critical"};
        const QStringList categories{"default", "pexo.test", "pexo.test", "default"};
        for (int i = 0; i < 4; ++i) {
            const auto m = kLead.match(QString::fromUtf8(lines.at(i)));
            QVERIFY2(m.hasMatch(), lines.at(i).constData());
            const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
            // One millisecond of slack on each side, since the file holds the time in whole
            // milliseconds.
            QVERIFY2(at >= before.addMSecs(-1) && at <= after.addMSecs(1), lines.at(i).constData());
            QCOMPARE(m.captured(2), levels.at(i));
            QCOMPARE(m.captured(3), categories.at(i));
        }
        // Single digits are padded: 9:03:07 with 45 milliseconds has to read 09:03:07.045.
        QCOMPARE(utils::LogSink::fileLine(QtWarningMsg, QMessageLogContext(nullptr, 0, nullptr, "pexo.im"),
                                          QStringLiteral("登录失败"), QDateTime(QDate(2024, 5, 1), QTime(9, 3, 7, 45))),
                 QStringLiteral("2024-05-01 09:03:07.045 warning pexo.im: 登录失败\n").toUtf8());
    }

    // A second sink on the folder (a second start beside the running client) leaves the first
    // one's file alone and writes none of its own; once the first is gone, the folder is free.
    void aSecondSinkLeavesTheFileAlone()
    {
        QTemporaryDir dir;
        StderrCapture err;
        StderrCapture secondErr;
        auto first = std::make_unique<utils::LogSink>(optionsIn(dir.path(), err));
        const QMessageLogContext context;
        first->handle(QtDebugMsg, context, QStringLiteral("the running client"));
        first->flush();
        {
            utils::LogSink second(optionsIn(dir.path(), secondErr));
            // An empty path is how a sink says that it has no file.
            QVERIFY(second.filePath().isEmpty());
            // This line goes nowhere: the sink has no file, and debug lines are not asked for on
            // stderr.
            second.handle(QtDebugMsg, context, QStringLiteral("[main] another instance is running"));
            second.handle(QtWarningMsg, context, QStringLiteral("a second start's warning"));
            second.flush();
        }
        QCOMPARE(secondErr.taken(), QByteArray("a second start's warning\n"));
        first->handle(QtDebugMsg, context, QStringLiteral("still the running client"));
        first->flush();
        const QString path = first->filePath();
        QCOMPARE(readTexts(path), QByteArray("the running client\nstill the running client\n"));
        // The lock file sits beside the log while a sink holds the folder. No pexo.log.1 may
        // appear, as the second sink must not rotate the first one's file either.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("pexo.log*")}, QDir::Files),
                 (QStringList{QStringLiteral("pexo.log"), QStringLiteral("pexo.log.lock")}));
        first.reset();
        // Gets the same path again, which second could not: destroying first gave the folder up.
        utils::LogSink next(optionsIn(dir.path(), err));
        QCOMPARE(next.filePath(), path);
    }

    // Flushes on other threads while the sink shuts down all return, and every line is in.
    void aFlushBesideAShutdownReturns()
    {
        // Whether a flush meets the shutdown at an awkward moment depends on timing, so the race
        // is run many times.
        constexpr int kRounds = 200;
        constexpr int kFlushers = 4;
        for (int round = 0; round < kRounds; ++round) {
            QTemporaryDir dir;
            StderrCapture err;
            auto sink = std::make_unique<utils::LogSink>(optionsIn(dir.path(), err));
            const QMessageLogContext context;
            std::atomic<int> started{0};
            std::atomic<bool> stop{false};
            std::vector<std::unique_ptr<QThread>> flushers;
            for (int t = 0; t < kFlushers; ++t) {
                flushers.emplace_back(QThread::create([&, t] {
                    sink->handle(QtDebugMsg, context, QStringLiteral("flusher %1").arg(t));
                    // Counted after handle(), so once started reaches 4 every flusher's line was
                    // logged before shutdown() begins.
                    ++started;
                    while (!stop)
                        sink->flush();
                }));
                flushers.back()->start();
            }
            while (started < kFlushers)
                QThread::yieldCurrentThread();
            sink->shutdown();
            // Set after shutdown(), so the threads go on calling flush() during it and until they
            // see the flag, and each of these calls has to return.
            stop = true;
            for (auto &f : flushers) {
                if (!f->wait(5000)) {
                    // Never joined: the process ends with the test.
                    for (auto &g : flushers)
                        g.release();
                    // Destroying a QThread that still runs aborts the process, and the hung thread
                    // is still inside the sink. Both are given up so that the failure can be
                    // reported.
                    sink.release();
                    QFAIL(qPrintable(QStringLiteral("a flush hung beside the shutdown in round %1").arg(round)));
                }
            }
            QCOMPARE(readTexts(sink->filePath()).count('\n'), kFlushers);
        }
    }
};

PEXO_TEST_GUILESS_MAIN(TestLogSink)
#include "test_log_sink.moc"
