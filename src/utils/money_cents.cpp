/*
 * Reads amounts into integer cents and prints them again. Typed text is gathered digit by digit in
 * integers, while a double is scaled and rounded in one step; both give none past their limit, so
 * callers must test the result before using it.
 */
#include "utils/money_cents.h"

#include <cmath>

namespace money {

std::optional<qint64> parseCents(const QString &text, qint64 maxCents)
{
    const QString t = text.trimmed();
    qint64 whole = 0;
    int digits = 0;
    qsizetype i = 0;
    for (; i < t.size() && t.at(i).isDigit() && t.at(i).unicode() < 128; ++i) {
        whole = whole * 10 + (t.at(i).unicode() - '0');
        ++digits;
        // Stops a long run of digits before it can overflow; the spare 1 leaves the exact limit to
        // the check on cents below.
        if (whole > maxCents / 100 + 1)
            return std::nullopt;
    }
    int fraction[3] = {0, 0, 0};
    int fractionDigits = 0;
    bool roundUp = false;
    if (i < t.size() && t.at(i) == QLatin1Char('.')) {
        ++i;
        for (; i < t.size() && t.at(i).isDigit() && t.at(i).unicode() < 128; ++i) {
            const int d = t.at(i).unicode() - '0';
            if (fractionDigits < 2)
                fraction[fractionDigits] = d;
            else if (fractionDigits == 2)
                roundUp = d >= 5; // the first dropped digit decides: halves go up
            ++fractionDigits;
            ++digits;
        }
    }
    if (i != t.size() || digits == 0)
        return std::nullopt;
    // "12.345" gives 1200 + 30 + 4 + 1 = 1235, and ".5" gives 50.
    const qint64 cents = whole * 100 + fraction[0] * 10 + fraction[1] + (roundUp ? 1 : 0);
    if (cents > maxCents)
        return std::nullopt;
    return cents;
}

std::optional<qint64> centsFromDouble(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double scaled = std::round(value * 100.0); // std::round: halves away from zero
    // Checked before the cast, because converting an out-of-range double to an integer is
    // undefined.
    if (std::fabs(scaled) > double(kMaxCents))
        return std::nullopt;
    return qint64(scaled);
}

QString formatCents(qint64 cents)
{
    const bool negative = cents < 0;
    // Adding 1 before negating keeps the lowest qint64 from overflowing: -5 becomes 4 + 1 = 5,
    // printed "-0.05".
    const quint64 magnitude = negative ? quint64(-(cents + 1)) + 1 : quint64(cents);
    return QStringLiteral("%1%2.%3")
        .arg(negative ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(int(magnitude % 100), 2, 10, QLatin1Char('0'));
}

} // namespace money
