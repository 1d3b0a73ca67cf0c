#pragma once

// Money as integer cents: typed or received amounts are turned into cents once,
// halves away from zero, and written back as "x.xx". No binary fractions in between.

#include <QString>
#include <QtGlobal>

#include <optional>

namespace money {

// 10 billion yuan: far above any wallet, far below where doubles lose cents.
inline constexpr qint64 kMaxCents = 1'000'000'000'000LL;

// Plain decimal text ("12", "12.3", ".5", "12.345") to cents; blanks around are ignored.
// None for anything else: signs, exponents, "inf", "nan", several points, no digits, or more
// than maxCents.
std::optional<qint64> parseCents(const QString &text, qint64 maxCents = kMaxCents);

// A number from the backend to cents; none when it is not finite or beyond kMaxCents.
std::optional<qint64> centsFromDouble(double value);

// "12.50", "0.05", "-3.00".
QString formatCents(qint64 cents);

// The cents as a double for a JSON number; exact to the cent for every value within kMaxCents.
inline double centsToDouble(qint64 cents) { return double(cents) / 100.0; }

} // namespace money
