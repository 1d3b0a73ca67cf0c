#include "ui/notice.h"

#include "utils/clock.h"
#include "ui/theme.h"

#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <deque>

namespace utils {
namespace {

constexpr int kBottomMargin = 48;
constexpr int kMaxWidth = 560;
constexpr int kRadius = 6;
constexpr int kPaddingH = 16;
constexpr int kPaddingV = 10;
constexpr int kFontSize = 14;
const char *kHostName = "pexo_notice_host";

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

class NoticeHost : public QLabel {
public:
    explicit NoticeHost(QWidget *window) : QLabel(window)
    {
        setObjectName(kHostName);
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFont(theme::font(kFontSize));
        hide();
        window->installEventFilter(this);
    }

    void enqueue(const QString &text, NoticeKind kind, int ms)
    {
        m_queue.push_back({text, kind, ms});
        if (!m_timer.isActive())
            showNext();
    }

    QString current() const { return isVisible() ? text() : QString(); }

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        if (obj == parent() && ev->type() == QEvent::Resize && isVisible())
            place();
        return QLabel::eventFilter(obj, ev);
    }

private:
    struct Item {
        QString text;
        NoticeKind kind;
        int ms;
    };

    void showNext()
    {
        if (m_queue.empty()) {
            hide();
            return;
        }
        Item item = m_queue.front();
        m_queue.pop_front();
        setText(item.text);
        setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: %2px; padding: %3px %4px; }")
                          .arg(theme::cssColor(backgroundFor(item.kind)))
                          .arg(kRadius)
                          .arg(kPaddingV)
                          .arg(kPaddingH));
        place();
        show();
        raise();
        emit NoticeBus::instance().displayed(item.text, item.kind);
        QPointer<NoticeHost> self(this);
        m_timer.start(item.ms, [self] {
            if (self)
                self->showNext();
        });
    }

    void place()
    {
        auto *w = parentWidget();
        if (!w)
            return;
        const int maxW = std::min(kMaxWidth, std::max(120, w->width() - 48));
        setMaximumWidth(maxW);
        setMinimumWidth(0);
        adjustSize();
        const int width = std::min(sizeHint().width(), maxW);
        const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
        setGeometry((w->width() - width) / 2, w->height() - kBottomMargin - height, width, height);
    }

    std::deque<Item> m_queue;
    Timer m_timer;
};

NoticeHost *hostFor(QWidget *context, bool create)
{
    if (!context)
        return nullptr;
    // Dialogs close soon after their notice; show it on the window below them.
    QWidget *window = context->window();
    while (window->isWindow() && window->parentWidget() && window != window->parentWidget()->window())
        window = window->parentWidget()->window();
    if (auto *h = window->findChild<NoticeHost *>(kHostName, Qt::FindDirectChildrenOnly))
        return h;
    return create ? new NoticeHost(window) : nullptr;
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
    if (auto *h = hostFor(context, true))
        h->enqueue(text, kind, durationMs);
    else
        qDebug().noquote() << "[Notice]" << text;
}

QString currentNotice(QWidget *context)
{
    auto *h = hostFor(context, false);
    return h ? h->current() : QString();
}

} // namespace utils

#include "moc_notice.cpp"
