#include "app/startup.h"

#include "api/http_client.h"
#include "api/nim/nim_service.h"
#include "app/app_graph.h"
#include "app/composition_root.h"
#include "app/app_tray.h"
#include "app/idle_memory_trim.h"
#include "app/window_manager.h"
#include "presentation/update/update_dialog.h"
#include "app/login_bloc_port.h"
#include "presentation/auth/account_state_pages.h"
#include "presentation/auth/login_page.h"
#include "presentation/home/home_page.h"
#include "presentation/pexo_app.h"
#include "presentation/router/app_router.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/file_service.h"
#include "service/network_service.h"
#include "service/storage_service.h"
#include "service/update/update_service.h"
#include "service/biz/user_profile_service.h"
#include "utils/bloc.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <qcoro/qcorotimer.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

void log(const QString &line) { qDebug().noquote() << line; }

AppPage pageFor(AppRoute route)
{
    switch (route) {
    case AppRoute::login:
        return AppPage::login;
    case AppRoute::roleSelect:
        return AppPage::roleSelect;
    case AppRoute::locked:
        return AppPage::locked;
    case AppRoute::banned:
        return AppPage::banned;
    case AppRoute::home:
        break;
    }
    return AppPage::home;
}

// Tells the IM layer whether the window is on screen, so a hidden client still sounds
// and does not mark conversations read.
class WindowVisibilityWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        switch (ev->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange: {
            auto *w = static_cast<QWidget *>(obj);
            NimService::instance().setWindowVisible(w->isVisible() && !w->isMinimized());
            break;
        }
        default:
            break;
        }
        return QObject::eventFilter(obj, ev);
    }
};

// With PEXO_BENCH_FIRST_PAINT set, the first paint of the sign-in page is
// reported on stdout with the resident memory; the benchmark then watches the idle client.
class FirstPaintReporter : public QObject {
public:
    explicit FirstPaintReporter(PexoApp *window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        if (ev->type() == QEvent::Paint && !m_done && m_window->currentPage() == AppPage::login && m_window->page()
            && (obj == m_window->page() || m_window->page()->isAncestorOf(qobject_cast<QWidget *>(obj)))) {
            m_done = true;
            // Ahead of the work queued behind the first frame: the page is on screen now.
            QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
        }
        return QObject::eventFilter(obj, ev);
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
    static long residentKb()
    {
        const long long bytes = IdleMemoryTrim::residentBytes();
        return bytes > 0 ? long(bytes / 1024) : -1;
    }

    PexoApp *m_window;
    bool m_done = false;
};

// Resumes its coroutine after the first paint of the window it watches, once that paint
// has been handed over, outside the paint event; a window that is never exposed (started
// on a hidden desktop) must not hold the services back for long. The pages cover the
// window, so the paint is the first one of the window or of any widget inside it.
class FirstPaintWatch : public QObject {
public:
    static constexpr int kLongestWaitMs = 1000;

    FirstPaintWatch(QWidget *window, std::coroutine_handle<> h) : QObject(window), m_window(window), m_handle(h)
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(kLongestWaitMs, this, [this] { resume(); });
    }

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        if (ev->type() == QEvent::Paint && obj->isWidgetType() && static_cast<QWidget *>(obj)->window() == m_window)
            resume();
        return false;
    }

private:
    void resume()
    {
        if (!m_handle)
            return;
        qApp->removeEventFilter(this);
        QMetaObject::invokeMethod(qApp, [h = std::exchange(m_handle, {})] { h.resume(); }, Qt::QueuedConnection);
        deleteLater();
    }

    QWidget *m_window;
    std::coroutine_handle<> m_handle;
};

struct FirstPaint {
    QPointer<QWidget> window;
    bool await_ready() const { return !window; }
    void await_suspend(std::coroutine_handle<> h) const { new FirstPaintWatch(window, h); }
    void await_resume() const {}
};

QCoro::Task<> firstFrame(QPointer<PexoApp> window)
{
    const FirstPaint paint{window.data()};
    co_await paint;
}

// What the sign-in page does not need starts with the first other page, once: the
// connectivity watch, which loads the platform's network-information plug-ins (on Linux with
// GLib, GIO, libmount and SELinux), and on a fresh profile the document folders, so that
// nothing is written before the sign-in. Both wait for that page's first paint and take a
// turn each: the watch holds the GUI thread about 10 ms.
class FirstSignedInPage {
public:
    explicit FirstSignedInPage(bool foldersMade) : m_foldersMade(foldersMade) {}

    void shown(QPointer<PexoApp> window, AppPage page)
    {
        if (page == AppPage::login || std::exchange(m_started, true))
            return;
        const bool folders = !m_foldersMade;
        utils::fireAndForget("main", [window, folders]() -> QCoro::Task<> {
            co_await firstFrame(window);
            const auto turn = std::chrono::milliseconds(0);
            if (folders) {
                co_await QCoro::sleepFor(turn);
                std::vector<StartupStep> files{{"FileService.init", [] { return FileService::instance().init(); }}};
                co_await runStartupSteps(std::move(files));
            }
            co_await QCoro::sleepFor(turn);
            std::vector<StartupStep> network{{"NetworkService.init", [] { return NetworkService::instance().init(); }}};
            co_await runStartupSteps(std::move(network));
        });
    }

private:
    bool m_foldersMade;
    bool m_started = false;
};

} // namespace

void prepareWindow(PexoApp &window)
{
    // Opaque: every page paints its whole area, and a translucent backing store would be
    // cleared before each paint for nothing.
    window.placeCentred();
    window.setWindowManagerMaximizes(&windowManagerMaximizes);
    window.installEventFilter(new WindowVisibilityWatcher(&window));
    if (qEnvironmentVariableIsSet("PEXO_BENCH_FIRST_PAINT"))
        qApp->installEventFilter(new FirstPaintReporter(&window));
    QPointer<PexoApp> w(&window);
    QTimer::singleShot(0, &window, [w] {
        if (!w)
            return;
        showAndFocus(w);
        // Showing the window queued a repaint of each page widget; taken now, they join the
        // first paint instead of repainting the whole window once more right after it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
        // Briefly on top so the first start is not hidden behind other windows. On the native
        // window: the widget's own flag would re-create it, twice.
        if (QWindow *native = w->windowHandle()) {
            native->setFlags(native->flags() | Qt::WindowStaysOnTopHint);
            native->setFlags(native->flags() & ~Qt::WindowStaysOnTopHint);
        }
    });
}

void scheduleStartupUpdateCheck(PexoApp &window, UpdateService &updates)
{
    QPointer<PexoApp> w(&window);
    updates.scheduleStartupCheck([w](const UpdateInfo &found) {
        if (!w)
            return;
        try {
            UpdateDialog::open(w, found);
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("Check update error: ") + QString::fromUtf8(e.what());
        }
    });
}

QCoro::Task<> startServices(PexoApp &window)
{
    QPointer<PexoApp> w(&window);
    new IdleMemoryTrim(&window);
    scheduleStartupUpdateCheck(window, UpdateService::instance());
    composition::wireServices();

    std::vector<StartupStep> first;
    first.push_back({"StorageService.init", [] { return StorageService::instance().init(); }});
    first.push_back({"StorageService.getOrCreateDeviceId", []() -> QCoro::Task<> {
                         co_await StorageService::instance().getOrCreateDeviceId();
                     }});
    co_await runStartupSteps(std::move(first));
    if (!w)
        co_return;
    // Without a stored sign-in the router can only choose the sign-in page: paint it now, and
    // start the services it does not need once it is on screen, in their order.
    const bool signedIn = StorageService::instance().getToken().has_value();
    if (!signedIn) {
        window.showPage(AppPage::login);
        co_await firstFrame(w);
        if (!w)
            co_return;
    }

    std::vector<StartupStep> steps;
    steps.push_back({"UpdateService.initVersion", [] { return UpdateService::instance().initVersion(); }});
    if (signedIn)
        steps.push_back({"FileService.init", [] { return FileService::instance().init(); }});
    co_await runStartupSteps(std::move(steps));
    if (!w)
        co_return;

    BizDataProvider::instance().init();
    // On the sign-in page the IM layer is set up by the sign-in itself.
    if (signedIn)
        utils::fireAndForget("NimService", [] { return NimService::instance().preInitSDK(); });
    log(QStringLiteral("[main] 准备调用 autoLogin..."));
    utils::fireAndForget("AuthService", [] { return AuthService::instance().autoLogin(); });
    log(QStringLiteral("[main] autoLogin 已调用，准备启动 UI..."));

    // The root view follows the router from here on.
    static utils::Subscription routes;
    auto firstSignedIn = std::make_shared<FirstSignedInPage>(signedIn);
    routes = AppRouter::instance().routeStream().listen([w, firstSignedIn](const AppRoute &route) {
        if (!w)
            return;
        w->showPage(pageFor(route));
        firstSignedIn->shown(w, pageFor(route));
    });
    window.showPage(pageFor(AppRouter::instance().currentRoute()));
    firstSignedIn->shown(w, pageFor(AppRouter::instance().currentRoute()));
    initTrayOffGuiThread(window);
}

QCoro::Task<> runStartupSteps(std::vector<StartupStep> steps)
{
    for (const StartupStep &step : steps) {
        try {
            co_await step.run();
        } catch (const std::exception &e) {
            log(QStringLiteral("[main] start-up step ") + QLatin1String(step.name) + QStringLiteral(" failed: ")
                + QString::fromUtf8(e.what()));
        } catch (...) {
            log(QStringLiteral("[main] start-up step ") + QLatin1String(step.name) + QStringLiteral(" failed"));
        }
    }
}

PexoApp::Pages appPages()
{
    PexoApp::Pages pages;
    pages.login = [](PexoApp &) -> QWidget * {
        return new LoginPage(std::make_unique<LoginBlocPort>(std::make_unique<LoginBloc>()));
    };
    pages.roleSelect = [](PexoApp &) -> QWidget * {
        return new RoleSelectionPage([](int role) -> QCoro::Task<> {
            co_await UserProfileService::instance().selectRole(userRoleFromNumber(role));
        });
    };
    pages.locked = [](PexoApp &) -> QWidget * {
        return new LockedPage([]() -> QCoro::Task<> { co_await AuthService::instance().logout(); });
    };
    pages.banned = [](PexoApp &) -> QWidget * { return new BannedPage(); };
    pages.home = [](PexoApp &app) -> QWidget * { return new HomePage(app.blocs(), composition::homeServices()); };
    pages.features = appGraph().features();
    return pages;
}
