#pragma once

// The client's debug log. Installed as Qt's message handler, it keeps every line in a log file,
// led by its local time to the millisecond, its level and its category, then the text exactly as
// it was logged; a worker thread writes the file in batches, and the thread that logs only
// appends the line to memory. One sink writes a folder's log at a time: a second one (a second
// start of the client beside the running one) leaves that file alone and writes only stderr. Warnings, criticals and fatals
// also reach stderr at once, formatted as Qt formats them; debug and info lines do so only when
// asked (PEXO_LOG_STDERR=1). A warning or error has the batch written at once, and shutdown()
// writes what is left, so a crash-free exit loses nothing.
//
// The file is rotated by size: the current file, then <name>.1 (the newest old one) up to
// <name>.<keptFiles>, each at most fileLimit bytes, so the folder never holds more than
// (keptFiles + 1) * fileLimit bytes of log. A folder that cannot be written to leaves only
// stderr, without a word.

#include <QByteArray>
#include <QFile>
#include <QLockFile>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

class QDateTime;
class QTimer;

namespace utils {

class LogSink {
public:
    struct Options {
        QString folder;
        QString fileName = QStringLiteral("pexo.log");
        qint64 fileLimit = 2 * 1024 * 1024;
        int keptFiles = 4;
        // Debug and info lines to stderr as well.
        bool debugToStderr = false;
        // Where the stderr lines go, each with its line end; standard error when empty.
        std::function<void(const QByteArray &)> stderrWriter;
    };

    // A batch waits this long for more lines before it is written.
    static constexpr int kWriteAfterMs = 500;
    // A batch this large is written at once.
    static constexpr qsizetype kBatchBytes = 64 * 1024;
    // Lines beyond this much unwritten text are left out (a stuck disk must not grow memory).
    static constexpr qsizetype kMaxUnwrittenBytes = 4 * 1024 * 1024;

    explicit LogSink(Options options);
    // Uninstalls, then shuts down.
    ~LogSink();
    LogSink(const LogSink &) = delete;
    LogSink &operator=(const LogSink &) = delete;

    // The client's own sink, in its data folder, installed for the rest of the process; the
    // terminal gets the debug lines when PEXO_LOG_STDERR is set to a number other than 0.
    static LogSink &installForProcess();
    // <the client's data folder>/log
    static QString defaultFolder();
    static bool stderrWanted();

    // Becomes Qt's message handler; uninstall() brings back the one before.
    void install();
    void uninstall();

    // What the handler does with one message, on the thread that logged it.
    void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    // Returns once every line handled so far is in the file; safe beside a shutdown() on
    // another thread.
    void flush();
    // Writes what is left and stops the worker; lines handled later are written at once, on
    // the thread that logs them (the static destructors at exit still reach the file).
    void shutdown();

    // Empty when the sink writes no file (no folder, or another sink writes its log).
    QString filePath() const;
    // "2024-05-01 14:03:07.123 warning pexo.im: <message>\n"
    static QByteArray fileLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                               const QDateTime &at);
    // The thread that wrote the last batch, and how many batches were written (tests).
    QThread *lastWriter() const { return m_lastWriter.load(); }
    int batchesWritten() const { return m_batches.load(); }
    const QThread *worker() const { return &m_thread; }

private:
    void toStderr(QtMsgType type, const QMessageLogContext &context, const QString &message);
    // Posts a turn to the worker, which writes at once when m_urgent is set and otherwise
    // starts its timer.
    void wakeWorker();
    void workerWake();
    // Takes the whole batch and writes it, in order with any other writer.
    void writeBatch();
    void writeToFile(const QByteArray &text);
    bool openFile();
    void rotate();

    Options m_options;

    QMutex m_batchMutex; // taken after m_fileMutex, never before it
    QByteArray m_batch;
    qint64 m_leftOut = 0;
    bool m_armed = false;  // the worker will write the batch (a turn is queued or its timer runs)
    bool m_urgent = false; // a turn that writes at once is queued
    bool m_stopped = false;
    quint64 m_handled = 0; // lines taken into the batch so far
    quint64 m_written = 0; // of those, the ones a writer has taken and written
    QWaitCondition m_writtenChanged;

    QMutex m_fileMutex;
    QFile m_file;
    std::unique_ptr<QLockFile> m_lock; // held while this sink writes the folder's log
    qint64 m_fileSize = 0;

    QThread m_thread;
    QObject *m_worker = nullptr; // lives on m_thread
    QTimer *m_timer = nullptr;   // the worker's
    std::atomic<QThread *> m_lastWriter{nullptr};
    std::atomic<int> m_batches{0};
    QtMessageHandler m_previous = nullptr;
    bool m_installed = false;
};

} // namespace utils
