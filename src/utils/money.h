#pragma once

// Money as integer cents, the one module for every amount the client reads, checks or shows.
// Texts are read as exact decimals (never through binary floating point), rounded to cents
// with halves away from zero, and written "x.xx".

#include <QString>
#include <QStringView>

#include <optional>

namespace money {

// The largest amount accepted anywhere: one hundred million yuan, the backend's own limit.
inline constexpr qint64 kMaxCents = 10'000'000'000LL;

// Full-width digits and the full-width full stop as their ASCII forms, all else as it is: what
// a Chinese input method types into a number field reads as the same number.
QString asciiDigits(QStringView text);

enum class ParseStatus { Ok, NotANumber, TooLarge };

struct Parsed {
    ParseStatus status = ParseStatus::NotANumber;
    qint64 cents = 0;        // signed; valid only with Ok
    bool ok() const { return status == ParseStatus::Ok; }
};

// A plain decimal: optional sign, digits, optional "." and digits (".5" and "5." too),
// blanks around it ignored, full-width digits read as ASCII ones. No exponent, no "inf"/"nan", no group separators.
// Magnitudes above kMaxCents (after rounding) give TooLarge.
Parsed parse(QStringView text);
// A number that parse() refuses only for its form: exponent notation ("1e3"), or an infinity
// or NaN. Forms that read as a number elsewhere get their own message, not a silent zero.
bool isNumberOutOfPlainForm(QStringView text);
// Same as parse(); none unless it is Ok.
std::optional<qint64> parseCents(QStringView text);

// "x.xx", with a leading "-" for negative amounts.
QString text(qint64 cents);
// The nearest whole yuan, halves upwards ("100.5" gives "101", "-0.5" gives "0").
QString wholeYuanText(qint64 cents);
// A decoded floating-point amount to cents (halves away from zero); none when not finite
// or beyond kMaxCents either way.
std::optional<qint64> fromDouble(double yuan);
// The cents as a double for a JSON number; exact to the cent for every value within kMaxCents.
inline double toDouble(qint64 cents) { return double(cents) / 100.0; }

// The shortest decimal text of a cents amount that still has a fraction part
// (10000 gives "100.0", 1050 gives "10.5", 1234 gives "12.34").
QString shortText(qint64 cents);

} // namespace money
