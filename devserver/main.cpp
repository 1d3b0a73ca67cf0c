/*
 * Turns the command line into one `DevServerConfig`, starts a `DevServer` with it and runs the Qt
 * event loop until the application quits. Each numeric option, the address and the seed name are
 * checked before the server is built, and the first bad value ends the process with status 2 and a
 * line on stderr. A server that cannot start gives status 1. The addresses go to stdout only once
 * the server has started.
 */
#include "dev_server.h"
#include "epoll_event_dispatcher.h"
#include "stores/database.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char *argv[])
{
    devserver::configureServerProcess();
    // Qt takes a custom dispatcher only before the application object exists, since that object
    // otherwise creates its own. A null result leaves Qt's default in place.
    if (QAbstractEventDispatcher *dispatcher = devserver::createServerEventDispatcher())
        QCoreApplication::setEventDispatcher(dispatcher);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pexo-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local stand-in for the pexo marketplace backend and IM service."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("18480"));
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption dbOption(QStringLiteral("db"), QStringLiteral("SQLite database file (default: in memory)."),
                                      QStringLiteral("file"));
    const QCommandLineOption uploadsOption(QStringLiteral("uploads"),
                                           QStringLiteral("Folder for uploaded media (default: a temporary folder)."),
                                           QStringLiteral("folder"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Create a demo world: \"demo\"."),
                                        QStringLiteral("name"));
    const QCommandLineOption noDevOption(QStringLiteral("no-dev-api"), QStringLiteral("Disable the /_dev/ control API."));
    const QCommandLineOption maxBodyOption(QStringLiteral("max-body-mib"),
                                           QStringLiteral("Largest request body held in memory, in MiB (default: 16)."),
                                           QStringLiteral("mib"), QStringLiteral("16"));
    const QCommandLineOption maxUploadOption(
        QStringLiteral("max-upload-mib"),
        QStringLiteral("Largest upload taken, written to disk as it arrives, in MiB (default: 4096)."),
        QStringLiteral("mib"), QStringLiteral("4096"));
    parser.addOptions(
        {portOption, hostOption, dbOption, uploadsOption, seedOption, noDevOption, maxBodyOption, maxUploadOption});
    devserver::DevServerConfig config;
    // The links' time limits, in milliseconds (the defaults are the server's own).
    devserver::LinkLimits &links = config.links;
    // Ties each option to the field it sets. The pointers lead into `config.links`, so the fields
    // serve twice: their initial values become the option defaults below, and the parsed values
    // are written back through the same pointers.
    const struct {
        const char *name;
        const char *what;
        int *value;
    } limits[] = {
        {"header-timeout-ms", "Time for a request's head, from the link's start or its first byte.", &links.headerTimeoutMs},
        {"body-timeout-ms", "Time for a request's body, from the end of its head.", &links.bodyTimeoutMs},
        {"idle-timeout-ms", "Time a keep-alive link may stay idle, or leave its answers unread.", &links.idleTimeoutMs},
        {"im-idle-timeout-ms", "Time an IM link may stay without a frame from its peer.", &links.imIdleTimeoutMs},
        {"accept-retry-ms", "Rest of the listening socket at the open-file limit.", &links.acceptRetryMs},
    };
    // Filled in the order of `limits`, because the loop after parsing pairs the two by index.
    QList<QCommandLineOption> limitOptions;
    for (const auto &l : limits)
        limitOptions.append(QCommandLineOption(QString::fromLatin1(l.name), QString::fromLatin1(l.what),
                                               QStringLiteral("ms"), QString::number(*l.value)));
    parser.addOptions(limitOptions);
    // Needs all options added by now: on an unknown option, or on --help, it prints its text and
    // exits the process itself.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);

    for (qsizetype i = 0; i < limitOptions.size(); ++i) {
        bool valid = false;
        const int ms = parser.value(limitOptions.at(i)).toInt(&valid);
        // Zero does not mean "no limit": a link phase started with 0 ms has its deadline at once,
        // and the next sweep would act on it. An option not given yields its default text here and
        // passes the same check.
        if (!valid || ms <= 0) {
            err << "invalid --" << limits[i].name << ": " << parser.value(limitOptions.at(i)) << Qt::endl;
            return 2;
        }
        *limits[i].value = ms;
    }

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // Checked before narrowing to 16 bits: 65536 would wrap to 0, which asks for any free port.
    if (!ok || port > 65535) {
        err << "invalid --port: " << parser.value(portOption) << Qt::endl;
        return 2;
    }
    config.port = quint16(port);
    // Takes literal IPv4 or IPv6 addresses only; no name is looked up, so "localhost" is refused.
    if (!config.host.setAddress(parser.value(hostOption))) {
        err << "invalid --host: " << parser.value(hostOption) << Qt::endl;
        return 2;
    }
    // A relative path is resolved against the working directory. Without the option the config
    // keeps its own default.
    if (parser.isSet(dbOption))
        config.databasePath = QDir(parser.value(dbOption)).absolutePath();
    if (parser.isSet(uploadsOption))
        config.uploadsDir = QDir(parser.value(uploadsOption)).absolutePath();
    if (parser.isSet(seedOption)) {
        config.seed = parser.value(seedOption);
        if (config.seed != QLatin1String("demo")) {
            err << "unknown --seed: " << config.seed << " (known: demo)" << Qt::endl;
            return 2;
        }
    }
    const qint64 maxBodyMib = parser.value(maxBodyOption).toLongLong(&ok);
    // The range is checked before the multiplication, so the byte count cannot overflow: 16 MiB
    // gives 16777216.
    if (!ok || maxBodyMib < 1 || maxBodyMib > 4096) {
        err << "invalid --max-body-mib: " << parser.value(maxBodyOption) << Qt::endl;
        return 2;
    }
    config.maxBodyBytes = maxBodyMib * 1024 * 1024;
    const qint64 maxUploadMib = parser.value(maxUploadOption).toLongLong(&ok);
    // The upper bound is 1 TiB. The default of 4096 MiB is 4294967296 bytes, already too large for
    // 32 bits, hence the `qint64`.
    if (!ok || maxUploadMib < 1 || maxUploadMib > 1024 * 1024) {
        err << "invalid --max-upload-mib: " << parser.value(maxUploadOption) << Qt::endl;
        return 2;
    }
    config.maxUploadBytes = maxUploadMib * 1024 * 1024;
    config.devApi = !parser.isSet(noDevOption);
    if (config.devApi && !config.host.isLoopback())
        err << "note: /_dev/ answers loopback peers only" << Qt::endl;

    // Declared after `app`, so it is destroyed before it.
    devserver::DevServer server(config);
    if (!server.start()) {
        err << "pexo-devserver: cannot start on " << config.host.toString() << ":" << config.port << Qt::endl;
        return 1;
    }
    // Asked of the server, as with --port 0 the config holds only the 0 that was requested.
    // `Qt::endl` flushes each line, so a reader on a pipe has it before the event loop blocks.
    out << "pexo-devserver listening on " << server.listenUrl() << Qt::endl;
    out << "  API:     " << server.baseUrl() << "/api/v1" << Qt::endl;
    out << "  media:   " << server.baseUrl() << "/uploads/ (" << server.uploadsDir() << ")" << Qt::endl;
    out << "  IM:      ws://" << server.baseUrl().mid(7) << "/" << Qt::endl;
    out << "  database: " << config.databasePath << Qt::endl;
    out << "  /_dev/:  " << (config.devApi ? "on" : "off") << Qt::endl;
    for (const QString &line : server.seedSummary())
        out << line << Qt::endl;
    return app.exec();
}
