// Cold start of the client: time from process start to the first painted sign-in page,
// resident memory then and after a quiet while, and the CPU time used in the seconds after it,
// against two references started the same way in the same run (bench_cold_start_bare, which
// links Qt Widgets only): an empty bare window of the same size, and the same window showing
// one line of the sign-in page's Chinese text in the client's font (so that both load fonts).
//
// Usage: [xvfb-run -a] bench_cold_start [path/to/pexo] [runs]

#include "ui/theme.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// CPU time is counted over the first seconds after the first paint (the start-up steps that
// follow the first frame, any timer of those seconds) and over a quiet window after them.
constexpr int kAfterStartMs = 5000;
constexpr int kIdleMs = 5000;

long statusKb(qint64 pid, const char *key)
{
    QFile f(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray k(key);
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(k))
            return line.mid(k.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// CPU time of a process's live threads in milliseconds, from the scheduler's nanosecond
// counts (the clock ticks of /proc/<pid>/stat are 10 ms, too coarse for a quiet client).
double cpuMs(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return -1;
    double ns = 0;
    for (const QString &id : ids) {
        QFile f(tasks.filePath(id + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            ns += f.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

struct Sample {
    double ms = -1;
    double cpuMs = -1;   // CPU time of the process up to its first paint (less noisy on a busy machine)
    long rssKb = -1;     // at the first paint
    long idleRssKb = -1; // after the quiet window
    double afterStartCpuMs = -1; // over kAfterStartMs from the first paint
    double idleCpuMs = -1;       // over the kIdleMs after that
};

Sample startOnce(const QString &program, const QStringList &args)
{
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // On the display it runs on (a private X server: xvfb-run), else offscreen.
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")) && !env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PEXO_BENCH_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("PEXO_INSTANCE_KEY"), QStringLiteral("pexo-bench-") + QUuid::createUuid().toString(QUuid::Id128));
    // A fresh user: no stored sign-in, so the sign-in page is the first page.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return {};
    Sample s;
    QByteArray out;
    while (p.state() == QProcess::Running && clock.elapsed() < 30000) {
        p.waitForReadyRead(1000);
        out += p.readAllStandardOutput();
        const int at = out.indexOf("first-paint rss-kb=");
        if (at >= 0 && out.indexOf('\n', at) > 0) {
            s.ms = clock.nsecsElapsed() / 1e6;
            const QList<QByteArray> fields = out.mid(at, out.indexOf('\n', at) - at).split(' ');
            for (const QByteArray &f : fields) {
                if (f.startsWith("rss-kb="))
                    s.rssKb = f.mid(7).toLong();
                else if (f.startsWith("cpu-us="))
                    s.cpuMs = f.mid(7).toDouble() / 1000.0;
            }
            break;
        }
    }
    if (s.ms >= 0) {
        const qint64 pid = p.processId();
        const double painted = cpuMs(pid);
        QThread::msleep(kAfterStartMs);
        const double settled = cpuMs(pid);
        QThread::msleep(kIdleMs);
        const double after = cpuMs(pid);
        if (painted >= 0 && settled >= 0 && after >= 0 && p.state() == QProcess::Running) {
            s.afterStartCpuMs = settled - painted;
            s.idleCpuMs = after - settled;
            s.idleRssKb = statusKb(pid, "VmRSS:");
        }
    }
    p.kill();
    p.waitForFinished(5000);
    return s;
}

// Median time, median idle CPU, and the largest memory figures of the runs.
Sample median(std::vector<Sample> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](const Sample &s) { return s.ms < 0; }), v.end());
    if (v.empty())
        return {};
    auto mid = [&v](auto key) {
        std::vector<double> xs;
        for (const auto &s : v)
            xs.push_back(key(s));
        std::sort(xs.begin(), xs.end());
        return xs[xs.size() / 2];
    };
    Sample m;
    m.ms = mid([](const Sample &s) { return s.ms; });
    m.idleCpuMs = mid([](const Sample &s) { return s.idleCpuMs; });
    m.afterStartCpuMs = mid([](const Sample &s) { return s.afterStartCpuMs; });
    m.cpuMs = mid([](const Sample &s) { return s.cpuMs; });
    for (const auto &s : v) {
        m.rssKb = std::max(m.rssKb, s.rssKb);
        m.idleRssKb = std::max(m.idleRssKb, s.idleRssKb);
    }
    return m;
}

void printRow(const char *name, const Sample &s)
{
    std::printf("%-22s %7.1f ms (CPU %6.1f ms)  %6.1f MiB  %6.1f MiB idle  CPU %6.1f ms in %d s after, %5.1f ms in "
                "the next %d s\n",
                name, s.ms, s.cpuMs, s.rssKb / 1024.0, s.idleRssKb / 1024.0, s.afterStartCpuMs, kAfterStartMs / 1000,
                s.idleCpuMs, kIdleMs / 1000);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QString bareWindow = QFileInfo(self).absolutePath() + QStringLiteral("/bench_cold_start_bare");
    QString client = argc > 1 ? QString::fromLocal8Bit(argv[1])
                              : QFileInfo(self).absolutePath() + QStringLiteral("/../src/pexo");
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    if (!QFileInfo::exists(client)) {
        std::fprintf(stderr, "client not found: %s\n", qPrintable(client));
        return 2;
    }

    std::vector<Sample> bare, text, pexo;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(startOnce(bareWindow, {}));
        text.push_back(startOnce(bareWindow, {QStringLiteral("--text"), theme::fontFamilies().join(QLatin1Char(','))}));
        pexo.push_back(startOnce(client, {}));
    }
    const Sample b = median(bare);
    const Sample t = median(text);
    const Sample c = median(pexo);
    if (b.ms < 0 || t.ms < 0 || c.ms < 0) {
        std::fprintf(stderr, "a start did not report its first paint (bare %.1f ms, text %.1f ms, pexo %.1f ms)\n",
                     b.ms, t.ms, c.ms);
        return 1;
    }
    std::printf("median of %d runs, first paint, memory at first paint and after %d s, CPU in the %d s after the "
                "first paint and in the %d s after those\n",
                runs, (kAfterStartMs + kIdleMs) / 1000, kAfterStartMs / 1000, kIdleMs / 1000);
    printRow("bare window", b);
    printRow("bare window with text", t);
    printRow("pexo sign-in", c);
    const double vsText = c.ms / t.ms;
    const double vsBare = c.ms / b.ms;
    const double memory = double(c.rssKb) / double(t.rssKb);
    std::printf("time: %.2f x bare window with text (target <= 1.25), %.2f x empty bare window (target <= 1.5)\n",
                vsText, vsBare);
    std::printf("CPU to first paint: %.2f x bare window with text, %.2f x empty bare window\n", c.cpuMs / t.cpuMs,
                c.cpuMs / b.cpuMs);
    std::printf("memory: %.2f x bare window with text at first paint (target <= 1.5), %.2f x after %d s; "
                "%.2f x empty bare window at first paint\n",
                memory, double(c.idleRssKb) / double(t.idleRssKb), (kAfterStartMs + kIdleMs) / 1000,
                double(c.rssKb) / double(b.rssKb));
    std::printf("CPU in the %d s after the first paint: %.1f ms against %.1f ms of the bare window with text "
                "(target: no more); in the %d s after: %.1f ms against %.1f ms\n",
                kAfterStartMs / 1000, c.afterStartCpuMs, t.afterStartCpuMs, kIdleMs / 1000, c.idleCpuMs, t.idleCpuMs);
    const double bareIdle = std::max(t.idleCpuMs, b.idleCpuMs);
    const double bareAfterStart = std::max(t.afterStartCpuMs, b.afterStartCpuMs);
    const bool ok = vsText <= 1.25 && vsBare <= 1.5 && memory <= 1.5 && c.idleCpuMs <= bareIdle + 10
        && c.afterStartCpuMs <= bareAfterStart + 10;
    return ok ? 0 : 1;
}
