#include "app/app_tray.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "presentation/pexo_app.h"
#include "ui/theme.h"
#include "ui/toolkit_texts.h"
#include "utils/bloc.h"
#include "utils/log_sink.h"
#include "utils/stall_detector.h"

#include <QApplication>
#include <QPointer>

#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // From here on the debug lines go to the log file, not the terminal.
    utils::LogSink &log = utils::LogSink::installForProcess();
    // As early as can be: the sign-in page's first label starts the accessibility bridge,
    // which waits for the bus, and a bus that has only just started needs longer to answer
    // than the steps up to that label (the font set-up, the guard, the window) take.
    connectSessionBusAhead();
    // The tray keeps the client running while its window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    qint64 stallMs = 0;
    std::unique_ptr<utils::StallDetector> stalls;
    if (utils::StallDetector::wanted(&stallMs))
        stalls = std::make_unique<utils::StallDetector>(stallMs);
    theme::applyTextFamilies();
    ui::useToolkitTexts();

    SingleInstance guard;
    if (!guard.tryBecomeFirst()) {
        exitAsSecondInstance(guard);
        const int code = app.exec();
        log.shutdown();
        return code;
    }

    QPointer<PexoApp> window = new PexoApp(appPages());
    QObject::connect(&guard, &SingleInstance::focusRequested, window, [window] {
        window->show();
        if (window->isMinimized())
            window->showNormal();
        window->raise();
        window->activateWindow();
    });
    prepareWindow(*window);
    PexoApp *root = window;
    utils::fireAndForget("main", [root] { return startServices(*root); });
    const int code = app.exec();
    delete window.data();
    log.shutdown();
    return code;
}
