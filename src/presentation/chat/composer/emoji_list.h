#pragma once

#include <QStringList>

// The 90 emoji the emoji picker offers and the text view draws larger, in their fixed order.
const QStringList &emojiList();
