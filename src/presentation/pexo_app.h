#pragma once

// The root view: the frameless main window with the client's own caption strip,
// the page the router decided, and the application-wide state holders.
// Closing the window hides it; the tray brings it back.

#include "presentation/pexo_app_blocs.h"
#include "ui/window_frame.h"
#include "utils/clock.h"
#include "utils/stream.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Registers the client's images and sounds (the resources live in a static library).
void pexoInitAssets();

enum class AppPage { login, roleSelect, locked, banned, home };

class WindowCaptionButtons;
class WindowFit;

// One caption button: 46 x 32 with a 10 px glyph.
class CaptionButton : public QWidget {
    Q_OBJECT
public:
    enum class Kind { minimize, maximize, restore, close };
    static constexpr int kWidth = window_frame::kCaptionButtonWidth;
    static constexpr int kHeight = window_frame::kCaptionHeight;
    static constexpr int kGlyph = 10;

    CaptionButton(Kind kind, std::function<void()> onTap, QWidget *parent = nullptr);
    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    bool isClose() const { return m_kind == Kind::close; }
    bool isHovering() const { return m_hovering; }
    QColor background() const;
    QColor glyphColor() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    Kind m_kind;
    std::function<void()> m_onTap;
    bool m_hovering = false;
};

class WindowCaptionButtons : public QWidget {
    Q_OBJECT
public:
    WindowCaptionButtons(QWidget *window, QWidget *parent);
    void setMaximized(bool maximized);
    bool isMaximized() const { return m_maximized; }
    CaptionButton *minimizeButton() const { return m_min; }
    CaptionButton *maximizeButton() const { return m_max; }
    CaptionButton *closeButton() const { return m_close; }

private:
    bool m_maximized = false;
    CaptionButton *m_min;
    CaptionButton *m_max;
    CaptionButton *m_close;
};

class PexoApp : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 1080;
    static constexpr int kHeight = 720;
    static constexpr int kCaptionHeight = window_frame::kCaptionHeight;
    static constexpr int kResizeEdge = 6;

    // Builds each page when the router asks for it.
    struct Pages {
        std::function<QWidget *(PexoApp &)> login;
        std::function<QWidget *(PexoApp &)> roleSelect;
        std::function<QWidget *(PexoApp &)> locked;
        std::function<QWidget *(PexoApp &)> banned;
        std::function<QWidget *(PexoApp &)> home;
        // The ports the pages' screens are built with.
        std::shared_ptr<const AppFeatures> features;
    };

    explicit PexoApp(Pages pages, QWidget *parent = nullptr);
    ~PexoApp() override;

    // Shows the page the router decided; the same page again keeps the shown one.
    void showPage(AppPage page);
    AppPage currentPage() const { return m_current; }
    QWidget *page() const { return m_page; }

    PexoAppBlocs &blocs() { return m_blocs; }
    WindowCaptionButtons *captionButtons() const { return m_buttons; }
    utils::Stream<bool> maximized() const { return m_maximizedSubject.stream(); }

    // While set, a close request hides the window instead of closing it.
    void setPreventClose(bool prevent) { m_preventClose = prevent; }

    // Asked at each maximise whether a window manager will carry it out (unset: the platform
    // does). Where none does, the window takes the screen's available geometry itself, and its
    // own again when restored.
    void setWindowManagerMaximizes(std::function<bool()> asked);
    // Maximised by the client itself, for want of a window manager.
    bool isSelfMaximized() const { return m_selfMaximized; }

    void toggleMaximized();
    // At its design size, or the screen's available area where that is smaller, centred in it.
    void placeCentred();

protected:
    void closeEvent(QCloseEvent *ev) override;
    void changeEvent(QEvent *ev) override;
    void resizeEvent(QResizeEvent *ev) override;
    bool eventFilter(QObject *obj, QEvent *ev) override;
    void mousePressEvent(QMouseEvent *ev) override;
    void mouseMoveEvent(QMouseEvent *ev) override;
    void mouseReleaseEvent(QMouseEvent *ev) override;
    void mouseDoubleClickEvent(QMouseEvent *ev) override;

private:
    Qt::Edges edgesAt(const QPoint &pos) const;
    void placeCaptionButtons();
    // The top 32 px left of the caption buttons, in window coordinates.
    bool inDragStrip(const QPoint &pos) const;
    // Follows a change of the window state where no window manager carries it out.
    void placeForState();
    void followAvailableGeometry();

    Pages m_pages;
    PexoAppBlocs m_blocs;
    AppPage m_current = AppPage::home;
    bool m_hasPage = false;
    QWidget *m_page = nullptr;
    WindowCaptionButtons *m_buttons = nullptr;
    WindowFit *m_fit = nullptr;
    // Where the pointer holds the window (from its frame's corner) between a press on the
    // drag strip and its release; set while a move may still begin.
    std::optional<QPoint> m_moveGrab;
    bool m_manualMove = false;
    std::function<bool()> m_windowManagerMaximizes;
    bool m_selfMaximized = false;
    QRect m_restoreGeometry;
    QMetaObject::Connection m_screenWatch;
    utils::ReplaySubject<bool> m_maximizedSubject{false};
    utils::SubscriptionBag m_subs;
    bool m_preventClose = true;
};
