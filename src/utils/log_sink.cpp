/*
 * Turns Qt log messages into lines of text and writes them to a size-limited file, normally on a
 * worker thread. handle() runs on the logging thread: it appends to m_batch under m_batchMutex and
 * posts a turn to the worker, where workerWake() writes at once or starts the timer. File output
 * goes through writeBatch(), which holds m_fileMutex while writeToFile() opens, fills and rotates
 * the file. flush() compares the counters m_handled and m_written to learn when its lines are
 * done. Once shutdown() has set m_stopped, logging threads call writeBatch() themselves.
 */
#include "utils/log_sink.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace utils {

namespace {

std::atomic<LogSink *> g_installed{nullptr};

// Set while a thread writes the file: a line that writing logs reaches stderr only.
thread_local bool t_writing = false;

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (LogSink *sink = g_installed.load(std::memory_order_acquire))
        sink->handle(type, context, message);
}

bool serious(QtMsgType type)
{
    return type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
}

// Where a cut at `at` would split a UTF-8 sequence, the cut moves back to its first byte.
qsizetype utf8Boundary(const QByteArray &text, qsizetype at)
{
    // Bytes of the form 10xxxxxx continue a character. With E2 82 AC at 5 to 7, a cut at 7 steps
    // back over AC and 82 and stops at 5.
    while (at > 0 && (static_cast<unsigned char>(text.at(at)) & 0xC0) == 0x80)
        --at;
    return at;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "debug";
}

} // namespace

QByteArray LogSink::fileLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                             const QDateTime &at)
{
    QByteArray line = at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
    line += ' ';
    line += levelName(type);
    line += ' ';
    // The category may be null, as in the empty context writeBatch() passes for its own line.
    line += context.category ? context.category : "default";
    line += ": ";
    line += message.toUtf8();
    line += '\n';
    return line;
}

LogSink::LogSink(Options options) : m_options(std::move(options))
{
    // One client writes a folder's log: a second start beside it writes none.
    if (!m_options.folder.isEmpty() && QDir().mkpath(m_options.folder)) {
        m_lock = std::make_unique<QLockFile>(QDir(m_options.folder).filePath(m_options.fileName + QStringLiteral(".lock")));
        // Zero turns off expiry by age; otherwise a second start could take over a lock that is
        // merely old while its owner still runs.
        m_lock->setStaleLockTime(0);
        if (!m_lock->tryLock(0)) {
            m_lock.reset();
            // With the folder empty, filePath() is empty and openFile() fails, which leaves stderr
            // as the only output.
            m_options.folder.clear();
        }
    }
    m_worker = new QObject;
    // As a child of m_worker, the timer moves to m_thread with it and is deleted with it.
    m_timer = new QTimer(m_worker);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kWriteAfterMs);
    QObject::connect(m_timer, &QTimer::timeout, m_worker, [this] { writeBatch(); });
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("pexo-log"));
    m_thread.start();
}

LogSink::~LogSink()
{
    uninstall();
    shutdown();
}

LogSink &LogSink::installForProcess()
{
    // Never destroyed: lines logged by the static destructors at exit still reach the file.
    static LogSink *sink = [] {
        Options options;
        options.folder = defaultFolder();
        options.debugToStderr = stderrWanted();
        auto *made = new LogSink(std::move(options));
        made->install();
        return made;
    }();
    return *sink;
}

QString LogSink::defaultFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return data.isEmpty() ? QString() : QDir(data).filePath(QStringLiteral("log"));
}

bool LogSink::stderrWanted()
{
    return qEnvironmentVariableIntValue("PEXO_LOG_STDERR") != 0;
}

void LogSink::install()
{
    // A second install would store messageHandler itself as m_previous, and uninstall() would then
    // put it back.
    if (m_installed)
        return;
    m_installed = true;
    // Stored before the handler goes in, so the first message already finds its sink; uninstall()
    // goes in the opposite order.
    g_installed.store(this, std::memory_order_release);
    m_previous = qInstallMessageHandler(messageHandler);
}

void LogSink::uninstall()
{
    if (!std::exchange(m_installed, false))
        return;
    qInstallMessageHandler(m_previous);
    g_installed.store(nullptr, std::memory_order_release);
}

QString LogSink::filePath() const
{
    return m_options.folder.isEmpty() ? QString() : QDir(m_options.folder).filePath(m_options.fileName);
}

void LogSink::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (serious(type) || m_options.debugToStderr)
        toStderr(type, context, message);
    // Queuing this line would make each write cause another, and a direct writeBatch() would wait
    // for the m_fileMutex this thread already holds.
    if (t_writing)
        return;
    QByteArray line = fileLine(type, context, message, QDateTime::currentDateTime());
    bool direct = false;
    {
        QMutexLocker lock(&m_batchMutex);
        // A line left out is not added to m_handled, so flush() never waits for it. Fatal lines
        // are taken whatever the size.
        if (type != QtFatalMsg && m_batch.size() + line.size() > kMaxUnwrittenBytes) {
            ++m_leftOut;
            return;
        }
        m_batch += line;
        ++m_handled;
        direct = m_stopped || type == QtFatalMsg;
        // Posted under the lock: shutdown() stops the worker only after taking it.
        if (!direct) {
            // The first debug line arms the worker and later ones only append; a warning after
            // them posts one more turn, the urgent one. m_urgent is never set without m_armed, and
            // writeBatch() clears both.
            const bool now = serious(type) || m_batch.size() >= kBatchBytes;
            if (now && !m_urgent) {
                m_urgent = m_armed = true;
                wakeWorker();
            } else if (!m_armed) {
                m_armed = true;
                wakeWorker();
            }
        }
    }
    // A fatal message ends the process when the handler returns.
    if (direct)
        writeBatch();
}

void LogSink::toStderr(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString formatted = qFormatLogMessage(type, context, message);
    if (formatted.isNull())
        return;
    QByteArray bytes = formatted.toLocal8Bit();
    bytes += '\n';
    if (m_options.stderrWriter) {
        m_options.stderrWriter(bytes);
        return;
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void LogSink::wakeWorker()
{
    // Both callers hold m_batchMutex, so this may only post. They have also checked m_stopped,
    // after which m_worker becomes null.
    QMetaObject::invokeMethod(m_worker, [this] { workerWake(); }, Qt::QueuedConnection);
}

void LogSink::workerWake()
{
    bool now = false;
    {
        QMutexLocker lock(&m_batchMutex);
        now = m_urgent;
    }
    // The lock is released by now: writeBatch() takes m_fileMutex first and then m_batchMutex
    // itself.
    if (now) {
        m_timer->stop();
        // A timer already running is not restarted, so a steady flow of lines cannot keep putting
        // off the write.
        writeBatch();
    } else if (!m_timer->isActive()) {
        m_timer->start();
    }
}

void LogSink::flush()
{
    QMutexLocker lock(&m_batchMutex);
    // Fixed at the call, so lines other threads log meanwhile do not prolong the wait.
    const quint64 target = m_handled;
    if (m_written >= target)
        return;
    // Without a running worker nobody would end the wait, and the worker waiting here would block
    // the very thread that has to write.
    if (m_stopped || QThread::currentThread() == &m_thread) {
        lock.unlock();
        writeBatch();
        return;
    }
    // The worker writes it; a shutdown meanwhile writes it as well, so the wait always ends.
    if (!m_urgent) {
        m_urgent = m_armed = true;
        wakeWorker();
    }
    while (m_written < target)
        m_writtenChanged.wait(&m_batchMutex);
}

void LogSink::shutdown()
{
    {
        QMutexLocker lock(&m_batchMutex);
        if (m_stopped)
            return;
    }
    flush();
    {
        // Checked again because flush() ran without the lock, and another thread may have finished
        // its own shutdown() check meanwhile.
        QMutexLocker lock(&m_batchMutex);
        if (m_stopped)
            return;
        m_stopped = true;
    }
    m_thread.quit();
    // workerWake() uses m_timer, so the thread must have ended before the pointers are cleared.
    // The objects themselves go through deleteLater when the thread finishes.
    m_thread.wait();
    m_worker = nullptr;
    m_timer = nullptr;
    // What came in between.
    writeBatch();
}

void LogSink::writeBatch()
{
    // Held from taking the batch to the end of the write, so two writers cannot put their batches
    // into the file in the wrong order.
    QMutexLocker fileLock(&m_fileMutex);
    QByteArray text;
    qint64 leftOut = 0;
    quint64 taken = 0;
    {
        QMutexLocker lock(&m_batchMutex);
        // The swap keeps m_batchMutex only briefly, so threads can go on logging during the disk
        // write. The count and flags change under the same lock: taken covers just the lines
        // removed so far, and the next line arms a new turn.
        text.swap(m_batch);
        leftOut = std::exchange(m_leftOut, 0);
        taken = m_handled;
        m_armed = false;
        m_urgent = false;
    }
    if (leftOut > 0)
        text += fileLine(QtWarningMsg, QMessageLogContext(),
                         QStringLiteral("[LogSink] %1 lines left out: the log file could not keep up").arg(leftOut),
                         QDateTime::currentDateTime());
    if (!text.isEmpty()) {
        t_writing = true;
        writeToFile(text);
        t_writing = false;
        m_lastWriter.store(QThread::currentThread());
        ++m_batches;
    }
    QMutexLocker lock(&m_batchMutex);
    // m_written advances even if the file could not be written, so flush() ends without a usable
    // folder too. It never goes back, and wakeAll() lets each waiter check its own target.
    if (taken > m_written) {
        m_written = taken;
        m_writtenChanged.wakeAll();
    }
}

void LogSink::writeToFile(const QByteArray &text)
{
    if (!m_file.isOpen() && !openFile())
        return;
    // Two bytes are the least that hold one byte of a cut line and its line end.
    const qint64 limit = qMax<qint64>(m_options.fileLimit, 2);
    qsizetype at = 0;
    while (at < text.size() && m_file.isOpen()) {
        // With a limit of 10, 6 bytes in the file and lines of 4 and 6 bytes to write, room is 4:
        // the first line goes in, the file rotates, and the second fits the new one. Room can be
        // negative when the file found on opening exceeds the limit.
        const qint64 room = limit - m_fileSize;
        const qsizetype rest = text.size() - at;
        QByteArray piece;
        qsizetype next = 0;
        if (rest <= room) {
            piece = text.mid(at);
            next = text.size();
        } else if (const qsizetype end = room > 0 ? text.lastIndexOf('\n', at + room - 1) : -1; end >= at) {
            // The whole lines that fit.
            piece = text.mid(at, end + 1 - at);
            next = end + 1;
        } else if (m_fileSize > 0) {
            // The next pass sees an empty file, so this branch cannot repeat; if reopening failed,
            // the loop condition ends it.
            rotate();
            continue;
        } else {
            // One line longer than a whole file: its start, cut between characters.
            const qsizetype cut = utf8Boundary(text, at + limit - 1);
            piece = text.mid(at, cut - at) + '\n';
            const qsizetype lineEnd = text.indexOf('\n', at);
            next = lineEnd < 0 ? text.size() : lineEnd + 1;
        }
        // The rest of this text is given up; closing the file makes the next batch go through
        // openFile() again.
        if (m_file.write(piece) != piece.size()) {
            // Tried again with the next batch.
            m_file.close();
            return;
        }
        m_fileSize += piece.size();
        at = next;
        if (at < text.size())
            rotate();
    }
}

bool LogSink::openFile()
{
    const QString path = filePath();
    if (path.isEmpty() || !QDir().mkpath(m_options.folder))
        return false;
    m_file.setFileName(path);
    // It holds phone numbers and message texts: the user's own.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // Text from earlier runs counts towards the limit.
    m_fileSize = m_file.size();
    return true;
}

void LogSink::rotate()
{
    m_file.close();
    const QString path = filePath();
    const int kept = m_options.keptFiles;
    if (kept > 0) {
        const auto old = [&path](int n) { return path + QLatin1Char('.') + QString::number(n); };
        // With keptFiles at 4, .4 is removed, .3 becomes .4, .2 becomes .3, .1 becomes .2 and the
        // current file .1. The highest number goes first because QFile::rename() does not
        // overwrite.
        QFile::remove(old(kept));
        for (int n = kept - 1; n >= 1; --n)
            QFile::rename(old(n), old(n + 1));
        QFile::rename(path, old(1));
    }
    // Truncated: where a rename failed, the file starts again rather than growing past its bound.
    m_file.setFileName(path);
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        m_fileSize = 0;
}

} // namespace utils
