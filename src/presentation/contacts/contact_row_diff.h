#pragma once

// Turns a freshly built row vector into an edit of the shown list: the rows both share at
// the start and at the end stay (with their identity), the middle is replaced, inserted or
// removed, so a model updates one range instead of resetting.

#include "utils/list_rows.h"

#include <vector>

namespace contact_ui {

template <class Row>
utils::ListUpdate<Row> diffRows(const utils::ListRows<Row> &shown, const std::vector<Row> &next)
{
    utils::ListEditor<Row> e(shown);
    const int oldSize = shown.size();
    const int newSize = int(next.size());
    int head = 0;
    while (head < oldSize && head < newSize && *shown.at(head) == next[std::size_t(head)])
        ++head;
    int tail = 0;
    while (tail < oldSize - head && tail < newSize - head
           && *shown.at(oldSize - 1 - tail) == next[std::size_t(newSize - 1 - tail)])
        ++tail;
    const int oldMid = oldSize - head - tail;
    const int newMid = newSize - head - tail;
    const int common = std::min(oldMid, newMid);
    for (int i = 0; i < common; ++i)
        e.replace(head + i, std::make_shared<const Row>(next[std::size_t(head + i)]));
    if (oldMid > common)
        e.remove(head + common, oldMid - common);
    if (newMid > common) {
        std::vector<utils::RowPtr<Row>> added;
        for (int i = common; i < newMid; ++i)
            added.push_back(std::make_shared<const Row>(next[std::size_t(head + i)]));
        e.insert(head + common, std::move(added));
    }
    return e.update();
}

} // namespace contact_ui
