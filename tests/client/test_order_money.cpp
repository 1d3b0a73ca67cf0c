// Money as integer cents: parsing decimal text, formatting, and the order forms' checks.

#include "test_main.h"
#include "presentation/orders/dialogs/create_order_dialog.h"
#include "presentation/orders/dialogs/settlement_dialog.h"
#include "presentation/profile/recharge_dialog.h"
#include "utils/money.h"

#include <QTest>

#include <optional>

// Lets an optional amount be a test data column: addColumn() and QFETCH need a registered
// metatype. It has to stand at file scope, ahead of the tests that use it.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestOrderMoney : public QObject {
    Q_OBJECT

private slots:
    // For a status other than 0 the cents and wire columns are fillers, since parse() skips them.
    // Between them the rows fix the rounding (half a cent goes away from zero), the limit, and
    // which spellings count as numbers.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");   // 0 ok, 1 not a number, 2 too large
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<QString>("wire");
        QTest::newRow("half") << "0.5" << 0 << qint64(50) << "0.50";
        QTest::newRow("leading dot") << ".5" << 0 << qint64(50) << "0.50";
        QTest::newRow("trailing dot") << "5." << 0 << qint64(500) << "5.00";
        QTest::newRow("blanks") << "  12.30 " << 0 << qint64(1230) << "12.30";
        // 12.5 cents, rounded up to 13.
        QTest::newRow("third decimal up") << "0.125" << 0 << qint64(13) << "0.13";
        // As a double 1.005 is slightly below its decimal value and would round to 100 cents.
        // Working on the decimal text gives 100.5 and so 101.
        QTest::newRow("binary trap") << "1.005" << 0 << qint64(101) << "1.01";
        QTest::newRow("third decimal down") << "2.674" << 0 << qint64(267) << "2.67";
        QTest::newRow("below half") << "100.004" << 0 << qint64(10000) << "100.00";
        QTest::newRow("typed 100.005") << "100.005" << 0 << qint64(10001) << "100.01";
        QTest::newRow("cents") << "0.05" << 0 << qint64(5) << "0.05";
        // The digits after the third decimal are cut or rounded only once: 12.9999 cents give 13.
        QTest::newRow("many decimals") << "0.129999" << 0 << qint64(13) << "0.13";
        // Halves go away from zero on the negative side too: -12.5 becomes -13.
        QTest::newRow("negative half") << "-0.125" << 0 << qint64(-13) << "-0.13";
        QTest::newRow("negative") << "-3" << 0 << qint64(-300) << "-3.00";
        QTest::newRow("plus") << "+3" << 0 << qint64(300) << "3.00";
        QTest::newRow("zero") << "0" << 0 << qint64(0) << "0.00";
        // The limit itself is allowed: 100,000,000 yuan are 10,000,000,000 cents.
        QTest::newRow("bound") << "100000000" << 0 << qint64(10'000'000'000) << "100000000.00";
        QTest::newRow("over bound") << "100000000.01" << 2 << qint64(0) << "";
        // The limit applies to the rounded amount: 10,000,000,000.5 cents round to one cent over
        // it.
        QTest::newRow("rounds over") << "100000000.005" << 2 << qint64(0) << "";
        // Thirty digits do not fit a qint64. The answer must be "too large", not a wrapped number
        // and not "not a number".
        QTest::newRow("huge") << "123456789012345678901234567890" << 2 << qint64(0) << "";
        QTest::newRow("empty") << "" << 1 << qint64(0) << "";
        QTest::newRow("dot") << "." << 1 << qint64(0) << "";
        QTest::newRow("inf") << "inf" << 1 << qint64(0) << "";
        QTest::newRow("nan") << "nan" << 1 << qint64(0) << "";
        // Valid for a floating-point parser but refused here, as are inf and nan above: only plain
        // decimal notation is an amount.
        QTest::newRow("exponent") << "1e3" << 1 << qint64(0) << "";
        QTest::newRow("comma") << "1,000" << 1 << qint64(0) << "";
        QTest::newRow("two dots") << "1.2.3" << 1 << qint64(0) << "";
        QTest::newRow("letters after") << "12abc" << 1 << qint64(0) << "";
        // What a Chinese input method types reads as the ASCII number; nothing else full-width does.
        QTest::newRow("full-width digits") << "１２" << 0 << qint64(1200) << "12.00";
        QTest::newRow("full-width full stop") << "１２．５" << 0 << qint64(1250) << "12.50";
        QTest::newRow("full-width digits, ASCII dot") << " １.５ " << 0 << qint64(150) << "1.50";
        QTest::newRow("full-width rounding") << "０．１２５" << 0 << qint64(13) << "0.13";
        QTest::newRow("full-width over bound") << "１００００００００.０１" << 2 << qint64(0) << "";
        QTest::newRow("ideographic full stop") << "１２。５" << 1 << qint64(0) << "";
        QTest::newRow("full-width minus") << "－１" << 1 << qint64(0) << "";
        QTest::newRow("full-width comma") << "１，０００" << 1 << qint64(0) << "";
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(int, status);
        const money::Parsed p = money::parse(text);
        QCOMPARE(int(p.status), status);
        // The cents are compared only after a successful parse. The same value is then formatted
        // back, so each good row also checks money::text(), which writes two decimals.
        if (status == 0) {
            QTEST(p.cents, "cents");
            QTEST(money::text(p.cents), "wire");
        }
    }

    // The whole column rounds to yuan and the shortest column drops a trailing zero but keeps at
    // least one decimal, so 10000 cents read "100.0" and 1234 read "12.34".
    void formats_data()
    {
        QTest::addColumn<qint64>("cents");
        QTest::addColumn<QString>("whole");
        QTest::addColumn<QString>("shortest");
        QTest::newRow("100") << qint64(10000) << "100" << "100.0";
        QTest::newRow("100.4") << qint64(10040) << "100" << "100.4";
        QTest::newRow("100.5") << qint64(10050) << "101" << "100.5";
        QTest::newRow("12.34") << qint64(1234) << "12" << "12.34";
        // Here halves go up and not away from zero: 100.5 gives 101 but -0.5 gives 0, and only
        // -0.51 reaches -1. The parser treats negative halves differently, so the two roundings
        // cannot share one helper unchanged.
        QTest::newRow("-0.5") << qint64(-50) << "0" << "-0.5";
        QTest::newRow("-0.51") << qint64(-51) << "-1" << "-0.51";
    }
    void formats()
    {
        QFETCH(qint64, cents);
        QTEST(money::wholeYuanText(cents), "whole");
        QTEST(money::shortText(cents), "shortest");
    }

    void fromDouble_data()
    {
        QTest::addColumn<double>("yuan");
        QTest::addColumn<std::optional<qint64>>("cents");
        const std::optional<qint64> none;
        QTest::newRow("0.3") << 0.3 << std::optional<qint64>(30);
        // The sum is 0.30000000000000004 as a double and must still come out as exactly 30 cents.
        QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << std::optional<qint64>(30);
        QTest::newRow("100.5") << 100.5 << std::optional<qint64>(10050);
        // Minus half a cent goes away from zero to -1, as in the text parser.
        QTest::newRow("negative half cent") << -0.005 << std::optional<qint64>(-1);
        QTest::newRow("bound") << 100000000.0 << std::optional<qint64>(10'000'000'000);
        QTest::newRow("over bound") << 100000000.01 << none;
        // Infinity, NaN and 1e300 have no integer value, and converting such a double to qint64 is
        // undefined in C++. They have to be refused before the conversion.
        QTest::newRow("inf") << qInf() << none;
        QTest::newRow("nan") << qQNaN() << none;
        QTest::newRow("huge") << 1e300 << none;
    }
    void fromDouble()
    {
        QFETCH(double, yuan);
        QTEST(money::fromDouble(yuan), "cents");
    }

    // One limit for every amount typed: the order form and the recharge dialog agree.
    void oneLimit_data()
    {
        // An empty orderError means the order form accepts the amount; the recharge column then
        // holds the same amount in cents. Where the form reports the limit, recharge must give no
        // value.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("orderError");
        QTest::addColumn<std::optional<qint64>>("recharge");
        const QString tooLarge = QStringLiteral("金额不能超过100000000元");
        const std::optional<qint64> none;
        QTest::newRow("one cent") << "0.01" << "" << std::optional<qint64>(1);
        QTest::newRow("a million and a cent") << "1000000.01" << "" << std::optional<qint64>(100'000'001);
        QTest::newRow("at the limit") << "100000000" << "" << std::optional<qint64>(10'000'000'000);
        QTest::newRow("a cent over") << "100000000.01" << tooLarge << none;
        QTest::newRow("far over") << "1000000000000" << tooLarge << none;
        QTest::newRow("full-width") << "１２．５" << "" << std::optional<qint64>(1250);
        QTest::newRow("full-width a cent over") << "１００００００００.０１" << tooLarge << none;
    }
    void oneLimit()
    {
        QFETCH(QString, typed);
        QFETCH(QString, orderError);
        // Only the amount is filled in. The empty deposit, hours and remark fall back to their
        // defaults, so an error can come only from the amount.
        const order_form::Checked c = order_form::check({typed, QString(), QString(), QString()});
        QCOMPARE(c.error.value_or(QString()), orderError);
        // The typed text goes through the recharge dialog's own filter first, so the filter must
        // turn full-width digits into something amountCents() reads, and must not make an amount
        // over the limit look acceptable.
        QTEST(RechargeDialog::amountCents(RechargeDialog::filtered(typed)), "recharge");
    }

    // The create dialog's checks, first failure wins.
    void orderForm_data()
    {
        // The last three columns are compared only in rows without an error; in the others they
        // are fillers. The rows that pass show the defaults: an empty deposit is 0, and empty
        // hours mean 24 h, that is 1440 minutes.
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("deposit");
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("remark");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("amountCents");
        QTest::addColumn<qint64>("depositCents");
        QTest::addColumn<qint64>("minutes");
        QTest::newRow("half yuan, defaults") << "0.5" << "" << "" << "" << "" << qint64(50) << qint64(0) << qint64(1440);
        // Blanks alone count as an empty field and get the "please enter" message, not the one
        // about being above 0.
        QTest::newRow("empty amount") << "  " << "" << "" << "" << "请输入订单金额" << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("zero") << "0" << "" << "" << "" << "订单金额必须大于0" << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("negative") << "-1" << "" << "" << "" << "订单金额必须大于0" << qint64(0) << qint64(0) << qint64(0);
        // Text that is no number at all gets the same message as zero, unlike the exponent forms
        // below, which are told about the format.
        QTest::newRow("letters") << "abc" << "" << "" << "" << "订单金额必须大于0" << qint64(0) << qint64(0) << qint64(0);
        // Numbers we do not take as amounts say so, instead of claiming they are not above 0.
        const QString plainOnly = QStringLiteral("订单金额格式不正确，请填写如 100 或 99.50 的数字");
        QTest::newRow("inf") << "inf" << "" << "" << "" << plainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("exponent") << "1e300" << "" << "" << "" << plainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("small exponent") << " 1e3 " << "" << "" << "" << plainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("signed exponent") << "-2.5E-1" << "" << "" << "" << plainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("overflow") << "999999999999" << "" << "" << "" << "金额不能超过100000000元" << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("remark 144") << "1" << "" << "" << QString(144, 'x') << "" << qint64(100) << qint64(0) << qint64(1440);
        QTest::newRow("remark 145") << "1" << "" << "" << QString(145, 'x') << "备注最长144个字符" << qint64(0) << qint64(0) << qint64(0);
        // The remark is trimmed before it is counted: 148 characters typed leave 144, which is
        // still within the limit.
        QTest::newRow("remark trimmed") << "1" << "" << "" << "  " + QString(144, 'x') + "  " << "" << qint64(100) << qint64(0) << qint64(1440);
        // Hours are turned into whole minutes before the 5 minute minimum is checked: 0.08 h is
        // 4.8 minutes and rounds to 5, while 0.07 h is 4.2, rounds to 4 and is refused.
        QTest::newRow("0.08 h") << "1" << "" << "0.08" << "" << "" << qint64(100) << qint64(0) << qint64(5);
        QTest::newRow("0.07 h") << "1" << "" << "0.07" << "" << "最少要有5分钟的时效" << qint64(0) << qint64(0) << qint64(0);
        // 0.175 h is 10.5 minutes, and the half goes up to 11.
        QTest::newRow("hours half away") << "1" << "" << "0.175" << "" << "" << qint64(100) << qint64(0) << qint64(11);
        // Letters in the hours field do not stop the order: they fall back to 24 h, just as an
        // empty field does.
        QTest::newRow("hours not a number") << "1" << "" << "soon" << "" << "" << qint64(100) << qint64(0) << qint64(1440);
        // Numbers out of plain form are not taken for "no number" (24 h): they get the field's message.
        const QString hoursPlainOnly = QStringLiteral("时效格式不正确，请填写如 24 或 1.5 的数字");
        QTest::newRow("hours inf") << "1" << "" << "inf" << "" << hoursPlainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("hours -infinity") << "1" << "" << " -Infinity " << "" << hoursPlainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("hours nan") << "1" << "" << "NaN" << "" << hoursPlainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("hours exponent") << "1" << "" << "1e3" << "" << hoursPlainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("hours huge") << "1" << "" << "1e20" << "" << hoursPlainOnly << qint64(0) << qint64(0) << qint64(0);
        // Plain digits, however many, are a matter of the limit and not of the format. The value
        // must not overflow on its way to that check.
        QTest::newRow("hours huge plain") << "1" << "" << "99999999999999999999" << "" << "时效不能超过8760小时" << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("hours too many") << "1" << "" << "8761" << "" << "时效不能超过8760小时" << qint64(0) << qint64(0) << qint64(0);
        // The longest time allowed, limit included: 8760 h times 60 are 525,600 minutes.
        QTest::newRow("hours year") << "1" << "" << "8760" << "" << "" << qint64(100) << qint64(0) << qint64(525600);
        QTest::newRow("full-width hours") << "1" << "" << "１２" << "" << "" << qint64(100) << qint64(0) << qint64(720);
        QTest::newRow("full-width hours, full stop") << "1" << "" << "１２．５" << "" << "" << qint64(100) << qint64(0) << qint64(750);
        QTest::newRow("full-width hours, ASCII dot") << "1" << "" << "１.５" << "" << "" << qint64(100) << qint64(0) << qint64(90);
        QTest::newRow("full-width hours too many") << "1" << "" << "８７６１" << "" << "时效不能超过8760小时" << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("full-width hours exponent") << "1" << "" << "１e３" << "" << hoursPlainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("full-width amount and deposit") << "９９．５" << "１.５" << "" << "" << "" << qint64(9950) << qint64(150) << qint64(1440);
        // Letters in the deposit are taken as 0, where the same letters in the amount are an
        // error.
        QTest::newRow("deposit letters") << "1" << "abc" << "" << "" << "" << qint64(100) << qint64(0) << qint64(1440);
        QTest::newRow("deposit negative") << "1" << "-0.01" << "" << "" << "打手押金不能为负数" << qint64(0) << qint64(0) << qint64(0);
        // The deposit is money as the amount is: the same forms are refused, not taken as 0.
        const QString depositPlainOnly = QStringLiteral("打手押金格式不正确，请填写如 100 或 99.50 的数字");
        QTest::newRow("deposit exponent") << "1" << "1e3" << "" << "" << depositPlainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("deposit signed exponent") << "1" << " -2.5E-1 " << "" << "" << depositPlainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("full-width deposit exponent") << "1" << "１e３" << "" << "" << depositPlainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("deposit inf") << "1" << "Infinity" << "" << "" << depositPlainOnly << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("deposit overflow") << "1" << "999999999999" << "" << "" << "金额不能超过100000000元" << qint64(0) << qint64(0) << qint64(0);
        // The deposit and the hours are wrong here as well, but the amount is checked first and
        // its message is the one shown.
        QTest::newRow("two failures") << "" << "-1" << "0.01" << "" << "请输入订单金额" << qint64(0) << qint64(0) << qint64(0);
    }
    void orderForm()
    {
        QFETCH(QString, amount);
        QFETCH(QString, deposit);
        QFETCH(QString, hours);
        QFETCH(QString, remark);
        QFETCH(QString, error);
        const order_form::Checked c = order_form::check({amount, deposit, hours, remark});
        QCOMPARE(c.error.value_or(QString()), error);
        // After an error the other fields of the result are not looked at, so callers should not
        // rely on them either.
        if (!error.isEmpty())
            return;
        QTEST(c.amountCents, "amountCents");
        QTEST(c.depositCents, "depositCents");
        QTEST(c.minutes, "minutes");
        // The remark comes back trimmed, ready to be sent, and not as it was typed.
        QCOMPARE(c.remark, remark.trimmed());
    }

    // Full hours are written without a decimal and the rest with one: 90 minutes are "1.5", and
    // 1439 minutes, 23.98 h, round to "24.0" and keep the zero. A deadline already past gives the
    // smallest value, "0.1", and not a negative number.
    void initialHours_data()
    {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QString>("hours");
        QTest::newRow("120 min") << qint64(120) << "2";
        QTest::newRow("90 min") << qint64(90) << "1.5";
        QTest::newRow("5 min") << qint64(5) << "0.1";
        QTest::newRow("1439 min") << qint64(1439) << "24.0";
        QTest::newRow("expired") << qint64(-30) << "0.1";
    }
    void initialHours()
    {
        QFETCH(qint64, minutes);
        // A fixed now keeps the result independent of the real time. It is a whole second, so the
        // deadline text, which has no milliseconds, loses nothing.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        // Seconds past the minute are truncated toward zero.
        const QString deadline = now.addSecs(minutes * 60 + (minutes >= 0 ? 20 : -20)).toString("yyyy-MM-dd HH:mm:ss");
        // For 120 minutes the deadline is 7,220 s ahead, and the 20 s over must not change the
        // answer from "2". For -30 it lies 1,820 s back.
        QTEST(order_form::initialHours(deadline, now), "hours");
        // Without a readable deadline the field starts at the default of 24 hours.
        QCOMPARE(order_form::initialHours("", now), QStringLiteral("24"));
        QCOMPARE(order_form::initialHours("not a date", now), QStringLiteral("24"));
    }

    // 45 minutes after 23:30:05 is past midnight, so the date has to move on as well. The seconds
    // are kept, and the format is the one initialHours() reads back.
    void deadlineText()
    {
        const QDateTime now = QDateTime::fromString("2024-05-01 23:30:05", "yyyy-MM-dd HH:mm:ss");
        QCOMPARE(order_form::deadlineText(now, 45), QStringLiteral("2024-05-02 00:15:05"));
    }

    // The filter keeps the longest valid beginning and drops everything from the first character
    // that does not fit, so "a12" leaves nothing although digits follow.
    void settlementFilter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        // The third decimal is cut, not rounded: a value still being typed must not change the
        // digits already there.
        QTest::newRow("third decimal") << "12.345" << "12.34";
        QTest::newRow("letter after") << "12a" << "12";
        QTest::newRow("minus after") << "12-" << "12";
        QTest::newRow("minus in front") << "-12" << "";
        QTest::newRow("letter in front") << "a12" << "";
        // The trailing dot stays, or nobody could type the decimals that come after it.
        QTest::newRow("dot only after") << "12." << "12.";
        QTest::newRow("second dot") << "1.2.3" << "1.2";
        // Full-width digits and the full-width stop are kept as their ASCII forms, whereas the
        // ideographic stop two rows down ends the number.
        QTest::newRow("full-width") << "１２．３４５" << "12.34";
        QTest::newRow("full-width, ASCII dot") << "１.５" << "1.5";
        QTest::newRow("ideographic full stop") << "１２。５" << "12";
    }
    void settlementFilter()
    {
        QFETCH(QString, typed);
        QTEST(settlement_form::filter(typed), "kept");
    }

    // The rest is total minus fee minus share, all in cents: 12000 - 1000 - 11000 leaves 0.
    void remaining_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("fee");
        QTest::addColumn<QString>("share");
        QTest::addColumn<QString>("rest");
        QTest::newRow("exact") << qint64(12000) << "10" << "110" << "0.00";
        // 30 - 10 - 20 is exactly 0 in cents. In doubles, 0.3 - 0.1 - 0.2 leaves a tiny negative
        // remainder.
        QTest::newRow("tenths") << qint64(30) << "0.1" << "0.2" << "0.00";
        // A share that is too high shows as a negative rest, -1 cent here, and is not clamped to
        // 0.
        QTest::newRow("negative") << qint64(12000) << "10" << "110.01" << "-0.01";
        QTest::newRow("no share") << qint64(12000) << "10" << "" << "";
    }
    void remaining()
    {
        QFETCH(qint64, total);
        QFETCH(QString, fee);
        QFETCH(QString, share);
        const auto r = settlement_form::remaining(total, fee, share);
        // With no share typed there is no rest to show, which is not the same as a rest of 0.00,
        // so an absent value is compared as empty text.
        QTEST(r ? money::text(*r) : QString(), "rest");
    }
};

// These tests call only static and free functions of the dialogs and build no widget, so a main
// without a GUI is enough. A test that creates a dialog would need a QApplication.
PEXO_TEST_GUILESS_MAIN(TestOrderMoney)
#include "test_order_money.moc"
