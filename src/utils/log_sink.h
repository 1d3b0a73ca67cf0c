#pragma once

// The client's debug log. Installed as Qt's message handler, it keeps every line exactly as it
// was logged (no time, level or category added) in a log file that a worker thread writes in
// batches; the thread that logs only appends the line to memory. Warnings, criticals and fatals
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
#include <QMutex>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <functional>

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

    // Returns once every line handled so far is in the file.
    void flush();
    // Writes what is left and stops the worker; lines handled later are written at once, on
    // the thread that logs them (the static destructors at exit still reach the file).
    void shutdown();

    QString filePath() const;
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

    QMutex m_fileMutex;
    QFile m_file;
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
