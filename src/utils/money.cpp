/*
 * Converts between typed or floating amounts of yuan and whole cents held in qint64, and formats
 * cents as text again. parse() does the reading: it first passes its input through asciiDigits()
 * and reports malformed and too large separately, while parseCents() reduces both to an empty
 * optional. Results of parse() and fromDouble() stay within kMaxCents on either side of zero.
 */
#include "money.h"

#include <QRegularExpression>

#include <cmath>

namespace money {

QString asciiDigits(QStringView text)
{
    QString out = text.toString();
    for (QChar &c : out) {
        // Only full-width digits and the full-width point are mapped; a full-width sign stays as
        // it is and parse() rejects it.
        if (c.unicode() >= u'０' && c.unicode() <= u'９')
            c = QChar(u'0' + (c.unicode() - u'０'));
        else if (c == u'．')
            c = u'.';
    }
    return out;
}

Parsed parse(QStringView text)
{
    const QString ascii = asciiDigits(text);
    const QStringView s = QStringView(ascii).trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    qint64 whole = 0;
    int wholeDigits = 0;
    bool tooLarge = false;
    while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128) {
        if (whole > kMaxCents)
            tooLarge = true;       // keep reading: the text may still be malformed
        else
            whole = whole * 10 + (s[i].unicode() - '0');
        ++wholeDigits;
        ++i;
    }
    int fraction[3] = {0, 0, 0};
    int fractionDigits = 0;
    if (i < s.size() && s[i] == u'.') {
        ++i;
        while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128) {
            const int d = s[i].unicode() - '0';
            if (fractionDigits < 3)
                fraction[fractionDigits] = d;
            // Digits past the third are counted but not stored, so 0.0149 gives 1 cent.
            ++fractionDigits;
            ++i;
        }
    }
    // Digits on one side of the point are enough: ".5" is 50 cents and "5." is 500, but "." alone
    // is no number.
    if (i != s.size() || (wholeDigits == 0 && fractionDigits == 0))
        return {ParseStatus::NotANumber, 0};
    if (tooLarge)
        return {ParseStatus::TooLarge, 0};
    qint64 cents = whole * 100 + fraction[0] * 10 + fraction[1];
    // The third decimal alone decides: 5 or more is at least half a cent.
    if (fraction[2] >= 5)
        ++cents;
    if (cents > kMaxCents)
        return {ParseStatus::TooLarge, 0};
    // The sign comes after rounding, so halves move away from zero: 1.005 gives 101 and -1.005
    // gives -101.
    return {ParseStatus::Ok, negative ? -cents : cents};
}

bool isNumberOutOfPlainForm(QStringView text)
{
    static const QRegularExpression exponent(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)[eE][+-]?\d+$)"));
    static const QRegularExpression special(QStringLiteral(R"(^[+-]?(inf|infinity|nan)$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Forms such as "1e5" or "nan", which parse() reports as NotANumber, are recognised here.
    const QString s = asciiDigits(text.trimmed());
    return exponent.match(s).hasMatch() || special.match(s).hasMatch();
}

std::optional<qint64> parseCents(QStringView text)
{
    const Parsed p = parse(text);
    if (!p.ok())
        return std::nullopt;
    return p.cents;
}

QString text(qint64 cents)
{
    const bool negative = cents < 0;
    // Adding 1 before negating keeps the lowest qint64 from overflowing. For -5 this gives 4 + 1 =
    // 5, printed as "-0.05".
    const quint64 a = negative ? quint64(-(cents + 1)) + 1 : quint64(cents);
    return (negative ? QStringLiteral("-") : QString()) + QString::number(a / 100) + QLatin1Char('.')
           + QStringLiteral("%1").arg(int(a % 100), 2, 10, QLatin1Char('0'));
}

QString wholeYuanText(qint64 cents)
{
    // floor((cents + 50) / 100) without floating point.
    const qint64 shifted = cents + 50;
    // Division truncates towards zero, so a negative remainder needs one step down: -151 shifts to
    // -101, gives -1 and becomes -2. Halves go up: 150 gives 2 and -150 gives -1.
    qint64 q = shifted / 100;
    if (shifted % 100 != 0 && shifted < 0)
        --q;
    return QString::number(q);
}

std::optional<qint64> fromDouble(double yuan)
{
    if (!std::isfinite(yuan))
        return std::nullopt;
    const double c = std::round(yuan * 100.0);
    // Checked while still a double, since converting a value outside the qint64 range is
    // undefined.
    if (c > double(kMaxCents) || c < -double(kMaxCents))
        return std::nullopt;
    return qint64(c);
}

QString shortText(qint64 cents)
{
    const QString full = text(cents);
    if (full.endsWith(QLatin1String("00")))
        return full.chopped(1);
    if (full.endsWith(QLatin1Char('0')))
        return full.chopped(1);
    return full;
}

} // namespace money
