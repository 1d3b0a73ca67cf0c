// Stand-in for the composer: a white strip at the bottom of the pane.

#include "presentation/chat/detail/chat_detail_slots.h"

#include <QPainter>
#include <QWidget>

namespace {
constexpr int kHeight = 160;

class StandInInputBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.fillRect(QRect(0, 0, width(), 1), QColor(0xE5, 0xE5, 0xE5));
    }
};
} // namespace

QWidget *createChatInputBar(ChatType, PexoAppBlocs &, QWidget *parent)
{
    auto *w = new StandInInputBar(parent);
    w->setObjectName(QStringLiteral("chatInputBar"));
    w->setFixedHeight(kHeight);
    return w;
}
