/*
 * Keeps a table from source file name to the suites registered under it, and runs one entry per
 * process. Registrations fill the table before main starts; run then looks up its first argument,
 * creates a single application object that fits all suites of that file, and passes them the
 * remaining arguments. A missing or unknown name prints the known ones and returns 2.
 */
#include "test_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test_main {
namespace {

struct Suite {
    AppKind kind;
    SuiteRun run;
};

// Built on first use: registrations run during static initialisation, in any file order.
std::map<std::string, std::vector<Suite>> &suites()
{
    static std::map<std::string, std::vector<Suite>> all;
    return all;
}

// Drops the folder and the last suffix, so "tests/tst_login.cpp" becomes "tst_login". Files of the
// same name in different folders of one executable would share an entry.
std::string fileKey(const char *sourceFile) { return QFileInfo(QString::fromUtf8(sourceFile)).completeBaseName().toStdString(); }

} // namespace

bool registerSuite(const char *sourceFile, AppKind kind, SuiteRun run)
{
    suites()[fileKey(sourceFile)].push_back({kind, run});
    return true;
}

int run(int argc, char **argv)
{
    const auto usage = [&] {
        std::fprintf(stderr, "usage: %s <suite> [Qt Test arguments]\nsuites:\n", argc > 0 ? argv[0] : "tests");
        for (const auto &[name, list] : suites())
            std::fprintf(stderr, "  %s\n", name.c_str());
        return 2;
    };
    if (argc < 2)
        return usage();
    const auto found = suites().find(argv[1]);
    if (found == suites().end())
        return usage();

    // Qt Test sees the arguments without the suite name.
    std::vector<char *> args{argv[0]};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    // Counted before the closing null is added. The application object keeps a reference to this
    // variable, so it must outlive app.
    int count = int(args.size());
    args.push_back(nullptr);

    bool gui = false;
    // One gui suite is enough to give the whole file a QApplication.
    for (const auto &s : found->second)
        gui = gui || s.kind == AppKind::gui;
    std::unique_ptr<QCoreApplication> app;
    // The offscreen platform's own screen (800 x 800) is smaller than the window: the suites get a
    // desktop's, as on the Xvfb runs (tests/support/on-xvfb), or PEXO_TEST_SCREEN's (WxH).
    QTemporaryFile screens;
    if (gui && qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens.open()) {
        const QByteArray size = qEnvironmentVariableIsSet("PEXO_TEST_SCREEN") ? qgetenv("PEXO_TEST_SCREEN")
                                                                              : QByteArray("1600x1000");
        const QList<QByteArray> wh = size.split('x');
        screens.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": )" + wh.value(0) + R"(, "height": )"
                      + wh.value(1) + R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        // The platform plug-in reads the file by name when the application is constructed, so the
        // text must be on disk and the variable set before then.
        screens.flush();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens.fileName()));
    }
    if (gui) {
        auto widgets = std::make_unique<QApplication>(count, args.data());
        widgets->setAttribute(Qt::AA_Use96Dpi, true);
        app = std::move(widgets);
    } else {
        app = std::make_unique<QCoreApplication>(count, args.data());
    }

    int status = 0;
    // A failing suite does not stop the later ones. The codes are combined bitwise, so 1 and 2
    // give 3: non-zero means failure, but the number is not a count.
    for (const auto &s : found->second)
        status |= s.run(count, args.data());
    return status;
}

} // namespace test_main

int main(int argc, char **argv) { return test_main::run(argc, argv); }
