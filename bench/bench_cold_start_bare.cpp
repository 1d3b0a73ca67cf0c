// The references of bench_cold_start: a bare Qt Widgets window of the client's size that
// reports its first paint the way the client does, then stays until it is ended. With
// --text <families> it shows one line of the sign-in page's text in the first installed of
// those families (comma-separated), as the client resolves its font. Links Qt Widgets only.

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace {

const char *kSignInLine = "游戏代练，一呼百应";
constexpr int kTextPixelSize = 14;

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

class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_done)
            return;
        m_done = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
    }
    void customEvent(QEvent *) override
    {
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        std::printf("first-paint rss-kb=%ld cpu-us=%lld\n", residentKb(),
                    static_cast<long long>(cpu.tv_sec) * 1000000 + cpu.tv_nsec / 1000);
        std::fflush(stdout);
    }

private:
    bool m_done = false;
};

QString firstInstalled(const QStringList &families)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString &f : families)
        if (installed.contains(f, Qt::CaseInsensitive))
            return f;
    return QGuiApplication::font().family();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    BareWindow w;
    w.resize(1080, 720);
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--text"));
    if (at > 0 && at + 1 < args.size()) {
        QFont font(firstInstalled(args.at(at + 1).split(QLatin1Char(','))));
        font.setPixelSize(kTextPixelSize);
        auto *line = new QLabel(QString::fromUtf8(kSignInLine), &w);
        line->setFont(font);
        line->move(400, 340);
    }
    w.show();
    return app.exec();
}
