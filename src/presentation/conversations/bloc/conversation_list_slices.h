#pragma once

// The records of a first load in list order, handed out a slice at a time, so that a row is
// built only when its slice comes.

#include "presentation/conversations/conversation_sort.h"

#include <im_types.h>

#include <QList>

#include <functional>
#include <vector>

class ConversationListSlices {
public:
    using Build = std::function<ConversationRowPtr(const im::Conversation &)>;

    // Ordered as sortUnifiedConversations orders fresh rows.
    explicit ConversationListSlices(QList<im::Conversation> records);

    // The next rows, at most `count` (a record that builds no row is skipped); fewer once
    // `enough` says so, asked after each row from the `atLeast`th on.
    ConversationRows take(int count, const Build &build, const std::function<bool()> &enough = {}, int atLeast = 0);
    bool done() const { return m_next >= m_order.size(); }

private:
    QList<im::Conversation> m_records;
    std::vector<int> m_order; // indexes of m_records in list order
    std::size_t m_next = 0;
};
