#pragma once

#include <im_types.h>

#include <QString>

namespace composer {

constexpr int kQuotePreviewChars = 30;

// At most `limit` UTF-16 units of text followed by "..." when longer; never ends inside a
// surrogate pair (the pair goes whole or not at all).
QString cutText(const QString &text, int limit);

// What the quote bar shows of the quoted message, by its kind.
QString quotePreviewText(const im::Message &message);

} // namespace composer
