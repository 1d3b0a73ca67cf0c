// Cold start of the client: time from process start to the first painted
// sign-in page, and resident memory then, against a bare Qt Widgets window of
// the same size started the same way in the same run.
//
// Usage: bench_cold_start [path/to/pexo] [runs]

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

long residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The reference: a plain window of the client's size that reports its first paint.
class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_done)
            return;
        m_done = true;
        QTimer::singleShot(0, qApp, [] {
            std::printf("first-paint rss-kb=%ld\n", residentKb());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    }

private:
    bool m_done = false;
};

int runBare(int argc, char **argv)
{
    QApplication app(argc, argv);
    BareWindow w;
    w.resize(1080, 720);
    w.show();
    return app.exec();
}

struct Sample {
    double ms = -1;
    long rssKb = -1;
};

Sample startOnce(const QString &program, const QStringList &args)
{
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PEXO_BENCH_FIRST_PAINT"), QStringLiteral("1"));
    env.insert(QStringLiteral("PEXO_INSTANCE_KEY"), QStringLiteral("pexo-bench-") + QUuid::createUuid().toString(QUuid::Id128));
    // A fresh user: no stored sign-in, so the sign-in page is the first page.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return {};
    Sample s;
    QByteArray out;
    while (p.state() != QProcess::NotRunning || p.bytesAvailable()) {
        if (!p.waitForReadyRead(20000) && p.state() == QProcess::NotRunning && !p.bytesAvailable())
            break;
        out += p.readAllStandardOutput();
        const int at = out.indexOf("first-paint rss-kb=");
        if (at >= 0 && out.indexOf('\n', at) > 0) {
            s.ms = clock.nsecsElapsed() / 1e6;
            s.rssKb = out.mid(at + 19, out.indexOf('\n', at) - at - 19).trimmed().toLong();
            break;
        }
        if (clock.elapsed() > 30000)
            break;
    }
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
    }
    return s;
}

Sample median(std::vector<Sample> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](const Sample &s) { return s.ms < 0; }), v.end());
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end(), [](const Sample &a, const Sample &b) { return a.ms < b.ms; });
    Sample m = v[v.size() / 2];
    long maxRss = 0;
    for (const auto &s : v)
        maxRss = std::max(maxRss, s.rssKb);
    m.rssKb = maxRss;
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--bare")
        return runBare(argc, argv);

    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    QString client = argc > 1 ? QString::fromLocal8Bit(argv[1])
                              : QFileInfo(self).absolutePath() + QStringLiteral("/../src/pexo");
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    if (!QFileInfo::exists(client)) {
        std::fprintf(stderr, "client not found: %s\n", qPrintable(client));
        return 2;
    }

    std::vector<Sample> bare, pexo;
    for (int i = 0; i < runs; ++i) {
        bare.push_back(startOnce(self, {QStringLiteral("--bare")}));
        pexo.push_back(startOnce(client, {}));
    }
    const Sample b = median(bare);
    const Sample c = median(pexo);
    if (b.ms < 0 || c.ms < 0) {
        std::fprintf(stderr, "a start did not report its first paint (bare %.1f ms, pexo %.1f ms)\n", b.ms, c.ms);
        return 1;
    }
    const double ratio = c.ms / b.ms;
    const double mib = c.rssKb / 1024.0;
    std::printf("bare window : %8.1f ms  %7.1f MiB\n", b.ms, b.rssKb / 1024.0);
    std::printf("pexo sign-in: %8.1f ms  %7.1f MiB\n", c.ms, mib);
    std::printf("ratio %.2f (target <= 1.5), memory %.1f MiB (target < 80)\n", ratio, mib);
    return (ratio <= 1.5 && mib < 80.0) ? 0 : 1;
}
