// Stand-in for the order feature's slot: remembers the order it was told to load and
// shows no status bar.

#include "presentation/chat/detail/chat_detail_slots.h"

#include <QWidget>

namespace {

class StandInOrderSlot final : public ChatOrderSlot {
public:
    QWidget *createStatusBar(QWidget *parent) override
    {
        auto *w = new QWidget(parent);
        w->setObjectName(QStringLiteral("orderStatusBar"));
        w->setFixedHeight(0);
        return w;
    }
    QString heldOrderNo() const override { return m_orderNo; }
    void loadOrder(const QString &orderNo) override { m_orderNo = orderNo; }
    void refreshOrder() override {}
    void clearOrder() override { m_orderNo.clear(); }

private:
    QString m_orderNo;
};

} // namespace

std::unique_ptr<ChatOrderSlot> createChatOrderSlot(ChatType, PexoAppBlocs &)
{
    return std::make_unique<StandInOrderSlot>();
}
