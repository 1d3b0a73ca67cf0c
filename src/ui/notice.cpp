#include "ui/notice.h"

#include "ui/layer_stack.h"
#include "ui/theme.h"
#include "utils/clock.h"
#include "utils/lifetime.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <deque>

namespace utils {
namespace {

constexpr int kBottomMargin = 48;
constexpr int kMaxWidth = 560;
constexpr int kMinRoom = 120;
constexpr int kSideRoom = 48;
constexpr int kRadius = 6;
constexpr int kPaddingH = 16;
constexpr int kPaddingV = 10;
constexpr int kFontSize = 14;
const char *kControllerName = "pexo_notice_host";
const char *kLabelName = "pexo_notice";

quint32 backgroundFor(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::failure:
        return theme::kDanger;
    case NoticeKind::success:
        return theme::kSuccess;
    case NoticeKind::normal:
        break;
    }
    return theme::kNoticeDefault;
}

// The outermost window: dialogs belong to the window they were opened over.
QWidget *rootOf(QWidget *w)
{
    QWidget *window = w->window();
    while (window->parentWidget() && window != window->parentWidget()->window())
        window = window->parentWidget()->window();
    return window;
}

// The page a notice belongs to: the child of the root window on the way up from the
// widget that raised it (through the dialogs opened over that page). None when it was
// raised by the root window itself or by a dialog opened straight over it.
QWidget *pageOf(QWidget *context, QWidget *root)
{
    const ui::LayerStack *layers = ui::LayerStack::existing(root);
    for (QWidget *w = context; w && w != root;) {
        if (layers && layers->holds(w)) {
            // A dialog layer belongs to the page it was opened over.
            w = layers->ownerOf(w);
            continue;
        }
        if (w->parentWidget() == root && !w->isWindow())
            return w;
        w = w->parentWidget();
    }
    return nullptr;
}

// One line as wide as its text; wrapped only past the widest a notice may be.
class NoticeLabel : public QLabel {
public:
    explicit NoticeLabel(QWidget *parent) : QLabel(parent)
    {
        setObjectName(kLabelName);
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(theme::font(kFontSize));
        setContentsMargins(kPaddingH, kPaddingV, kPaddingH, kPaddingV);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, theme::argb(theme::kWhite));
        setPalette(pal);
        hide();
    }

    void setKind(NoticeKind kind)
    {
        m_background = theme::argb(backgroundFor(kind));
        update();
    }

    void place()
    {
        QWidget *surface = parentWidget();
        if (!surface)
            return;
        const int maxW = std::min(kMaxWidth, std::max(kMinRoom, surface->width() - kSideRoom));
        setWordWrap(false);
        QSize size = sizeHint();
        if (size.width() > maxW) {
            setWordWrap(true);
            size = QSize(maxW, heightForWidth(maxW));
        }
        setGeometry((surface->width() - size.width()) / 2, surface->height() - kBottomMargin - size.height(),
                    size.width(), size.height());
    }

protected:
    void paintEvent(QPaintEvent *ev) override
    {
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(m_background);
            p.drawRoundedRect(rect(), kRadius, kRadius);
        }
        QLabel::paintEvent(ev);
    }

private:
    QColor m_background = theme::argb(theme::kNoticeDefault);
};

// The notices of one root window: one on screen at a time, the rest in turn. The notice is
// drawn on the topmost dialog over the window, so no backdrop hides it, and moves back down
// when that dialog closes.
class NoticeController : public QObject {
public:
    explicit NoticeController(QWidget *root) : QObject(root), m_root(root) { setObjectName(kControllerName); }

    void enqueue(const QString &text, NoticeKind kind, int ms, QWidget *page)
    {
        m_queue.push_back({text, kind, ms, page, page});
        if (!m_timer.isActive())
            showNext();
    }

    QString current() const { return m_label && m_label->isVisible() ? m_label->text() : QString(); }

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        if (!m_label || !obj->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(obj);
        switch (ev->type()) {
        case QEvent::Show:
            if ((w->isWindow() && w != m_label->window() && rootOf(w) == m_root) || isLayer(w))
                moveTo(surface(w, nullptr));
            break;
        case QEvent::Hide:
            if (w != m_root && ((w->isWindow() && w == m_label->window()) || w == m_label->parentWidget()))
                moveTo(surface(nullptr, w));
            break;
        case QEvent::Resize:
            if (w == m_label->parentWidget())
                m_label->place();
            break;
        default:
            break;
        }
        return false;
    }

private:
    struct Item {
        QString text;
        NoticeKind kind;
        int ms;
        QPointer<QWidget> page;
        const QObject *pageKey; // to recognise the page while it is being destroyed
        bool gone() const { return pageKey && !page; }
    };

    bool isLayer(QWidget *w) const
    {
        const ui::LayerStack *layers = ui::LayerStack::existing(m_root);
        return layers && layers->holds(w);
    }

    // The topmost dialog over the root window, or the window itself.
    QWidget *surface(QWidget *showing, QWidget *hiding) const
    {
        // Dialogs drawn as layers of the window.
        if (showing && isLayer(showing))
            return showing;
        if (const ui::LayerStack *layers = ui::LayerStack::existing(m_root))
            if (QWidget *top = layers->top(hiding))
                return top;
        auto eligible = [&](QWidget *w) {
            return w && w != hiding && w->isVisible() && w->isModal() && w->isWindow() && rootOf(w) == m_root;
        };
        if (showing && showing->isModal() && rootOf(showing) == m_root)
            return showing;
        if (QWidget *modal = QApplication::activeModalWidget(); eligible(modal))
            return modal;
        QWidget *found = m_root;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (eligible(w))
                found = w;
        return found;
    }

    void moveTo(QWidget *target)
    {
        if (!m_label || m_label->parentWidget() == target)
            return;
        const bool shown = m_label->isVisible() || m_timer.isActive();
        m_label->setParent(target);
        m_label->place();
        if (shown) {
            m_label->show();
            m_label->raise();
        }
    }

    void showNext()
    {
        m_timer.stop();
        disconnect(m_shownPage);
        while (!m_queue.empty() && m_queue.front().gone())
            m_queue.pop_front();
        if (m_queue.empty()) {
            if (m_label)
                m_label->hide();
            qApp->removeEventFilter(this);
            return;
        }
        Item item = m_queue.front();
        m_queue.pop_front();
        if (!m_label)
            m_label = new NoticeLabel(m_root);
        qApp->installEventFilter(this);
        moveTo(surface(nullptr, nullptr));
        m_label->setKind(item.kind);
        m_label->setText(item.text);
        m_label->place();
        m_label->show();
        m_label->raise();
        emit NoticeBus::instance().displayed(item.text, item.kind);
        const utils::LifetimeGuard alive = utils::guard(this);
        if (item.page) {
            // A notice of a page that goes away goes with it.
            m_shownPage = connect(item.page, &QObject::destroyed, this, [this, alive](QObject *page) {
                if (!alive)
                    return;
                std::erase_if(m_queue, [page](const Item &i) { return i.pageKey == page; });
                showNext();
            });
        }
        m_timer.start(item.ms, [this, alive] {
            if (alive)
                showNext();
        });
    }

    QWidget *m_root;
    std::deque<Item> m_queue;
    QPointer<NoticeLabel> m_label;
    QMetaObject::Connection m_shownPage;
    Timer m_timer;
};

NoticeController *controllerFor(QWidget *context, bool create)
{
    if (!context)
        return nullptr;
    QWidget *root = rootOf(context);
    if (auto *c = root->findChild<NoticeController *>(kControllerName, Qt::FindDirectChildrenOnly))
        return c;
    return create ? new NoticeController(root) : nullptr;
}

} // namespace

NoticeBus &NoticeBus::instance()
{
    static NoticeBus bus;
    return bus;
}

void showNotice(QWidget *context, const QString &text, NoticeKind kind, int durationMs)
{
    emit NoticeBus::instance().requested(text, kind, durationMs);
    if (auto *c = controllerFor(context, true))
        c->enqueue(text, kind, durationMs, pageOf(context, rootOf(context)));
    else
        qDebug().noquote() << "[Notice]" << text;
}

QString currentNotice(QWidget *context)
{
    auto *c = controllerFor(context, false);
    return c ? c->current() : QString();
}

} // namespace utils

#include "moc_notice.cpp"
