#include "app/single_instance.h"
#include "app/startup.h"
#include "presentation/pexo_app.h"
#include "ui/theme.h"
#include "utils/bloc.h"

#include <QApplication>
#include <QPointer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The tray keeps the client running while its window is hidden.
    QApplication::setQuitOnLastWindowClosed(false);
    theme::applyTextFamilies();

    SingleInstance guard;
    if (!guard.tryBecomeFirst()) {
        [](SingleInstance *g) -> QCoro::Task<> {
            const int code = co_await runAsSecondInstance(*g);
            QCoreApplication::exit(code);
        }(&guard);
        return app.exec();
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
    return code;
}
