#include "presentation/conversations/bloc/conversation_list_slices.h"

#include <algorithm>
#include <utility>

ConversationListSlices::ConversationListSlices(QList<im::Conversation> records)
    : m_records(std::move(records)), m_order(std::size_t(m_records.size()))
{
    // A fresh row's list time: its last message's creation time, else the conversation's.
    std::vector<std::pair<bool, qint64>> keys(m_order.size());
    for (int i = 0; i < m_records.size(); ++i) {
        const im::Conversation &c = m_records.at(i);
        m_order[std::size_t(i)] = i;
        keys[std::size_t(i)] = {c.stickTop, c.lastMessage ? c.lastMessage->createTime : c.createTime};
    }
    std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) {
        const auto &ka = keys[std::size_t(a)];
        const auto &kb = keys[std::size_t(b)];
        return ka.first != kb.first ? ka.first : ka.second > kb.second;
    });
}

ConversationRows ConversationListSlices::take(int count, const Build &build, const std::function<bool()> &enough,
                                              int atLeast)
{
    ConversationRows out;
    out.reserve(std::min(m_order.size() - m_next, std::size_t(std::max(count, 0))));
    while (m_next < m_order.size() && int(out.size()) < count) {
        if (auto row = build(m_records.at(m_order[m_next++])))
            out.push_back(std::move(row));
        if (enough && int(out.size()) >= atLeast && enough())
            break;
    }
    return out;
}
