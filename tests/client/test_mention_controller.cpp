// The composer's mention controller: mentions stay whole through every kind of edit.

#include "test_main.h"
#include "presentation/chat/composer/mention/mention_text_editing_controller.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Builds the controller from a pattern: "{id:Name}" stands for an inserted mention, "{*}" for
// "@所有人"; everything else is plain text. The caret ends at the end.
void build(MentionTextEditingController &c, const QString &pattern)
{
    int i = 0;
    QString text;
    while (i < pattern.size()) {
        if (pattern.at(i) == QLatin1Char('{')) {
            const int close = int(pattern.indexOf(QLatin1Char('}'), i));
            const QString body = pattern.mid(i + 1, close - i - 1);
            MentionInfo info;
            // accid stays empty for "{*}", which is how an everybody mention differs from a
            // member.
            if (body != QLatin1String("*")) {
                info.accid = body.section(QLatin1Char(':'), 0, 0);
                // Takes everything after the first colon, so a name may itself contain colons.
                info.displayName = body.section(QLatin1Char(':'), 1);
            } else {
                info.displayName = QStringLiteral("所有人");
            }
            // Types an "@" at the end with the caret behind it, because insertMention() replaces
            // the "@" before the caret. "{b:Bob}" on an empty controller becomes "@Bob " with the
            // range 0-5.
            c.setValue(TextEditingValue::collapsed(c.text() + QLatin1Char('@'), int(c.text().size() + 1)));
            QVERIFY(c.insertMention(info));
            // Runs the queued reset that ends the suppression begun by insertMention(). Without
            // it, the text typed next would neither move nor check mentions.
            QCoreApplication::processEvents();
            i = close + 1;
            continue;
        }
        // Adds one UTF-16 unit per step, so an emoji in the plain text arrives in two halves.
        c.setValue(TextEditingValue::collapsed(c.text() + pattern.at(i), int(c.text().size() + 1)));
        ++i;
    }
    Q_UNUSED(text);
}

// Writes each mention as id@start-end, with * for everybody. The end is exclusive and includes the
// trailing blank. The order is that of the controller's list, not of the text.
QString ranges(const MentionTextEditingController &c)
{
    QStringList out;
    for (const MentionInfo &m : c.mentions())
        out << (m.accid.isEmpty() ? QStringLiteral("*") : m.accid) + QLatin1Char('@') + QString::number(m.start) +
                   QLatin1Char('-') + QString::number(m.end);
    return out.join(QLatin1Char(','));
}

// Finds a surrogate without its partner, which is what a cut through the middle of an emoji would
// leave.
bool hasLoneSurrogate(const QString &s)
{
    for (int i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate()) {
            if (i + 1 >= s.size() || !s.at(i + 1).isLowSurrogate())
                return true;
            // The low half was just checked with its high half; without this skip it would be
            // reported as alone.
            ++i;
        } else if (s.at(i).isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

// One visible character but two UTF-16 units; ranges and carets count units.
const QString kSmile = QStringLiteral("\U0001F600");

} // namespace

// Each test works on a controller of its own, so no init() or cleanup() is needed. QTest feeds the
// rows of a _data slot to the slot of the same name without the suffix.
class TestMentionController : public QObject {
    Q_OBJECT
private slots:
    void edits_data();
    void edits();
    void insertMention_data();
    void insertMention();
    void limitOfFifty();
    void allMembersReplacesList();
    void skipValidationCoversOnlyTheInsert();
    void spansRenderTextOnce_data();
    void spansRenderTextOnce();
    void serverExtension_data();
    void serverExtension();
    void clearDropsMentionsAndText();
};

// An edit is the new text with its caret, as the field reports it after a key or a paste.
void TestMentionController::edits_data()
{
    // pattern gives the starting text through build(), newText and caret are the raw edit, and the
    // last three columns are what the controller must make of it.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("finalCaret");
    QTest::addColumn<QString>("mentions");

    // The edit only takes the blank at 5, which belongs to B (3-6), so all of B goes and the caret
    // lands on its old start, 3.
    QTest::newRow("backspace at the end removes the last mention only")
        << "{a:A}{b:B}" << "@A @B" << 5 << "@A " << 3 << "a@0-3";
    QTest::newRow("backspace after the first blank removes the first, the second moves")
        << "{a:A}{b:B}" << "@A@B " << 2 << "@B " << 0 << "b@0-3";
    // The edit removes units 2-7, "cd@Al", but the mention covers 4-11. Only that range is cut
    // from the old text, so "cd" comes back and the caret stands at 4.
    QTest::newRow("a deletion reaching into a mention cuts the mention only")
        << "abcd{a:Alice}tail" << "abice tail" << 2 << "abcdtail" << 4 << "";
    QTest::newRow("backspace inside a mention removes all of it")
        << "hi {b:Bob}!" << "hi @Bb !" << 5 << "hi !" << 3 << "";
    QTest::newRow("forward delete of the @ removes the mention")
        << "x{b:Bob}" << "xBob " << 1 << "x" << 1 << "";
    QTest::newRow("a deletion elsewhere moves the mention left")
        << "abc{b:Bob}" << "ac@Bob " << 1 << "ac@Bob " << 1 << "b@2-7";
    // An insertion, unlike a deletion, leaves the text alone: the range is dropped and the name
    // becomes plain text.
    QTest::newRow("typing inside the name ends the mention, text stays")
        << "{a:Alice}" << "@Alxice " << 4 << "@Alxice " << 4 << "";
    QTest::newRow("pasting before a mention moves it by the pasted length")
        << "hi {b:Bob}" << "XYZhi @Bob " << 3 << "XYZhi @Bob " << 3 << "b@6-11";
    // The insertion is at 5, the exclusive end of the range, so it counts as outside the mention.
    QTest::newRow("typing right after the blank keeps the mention")
        << "{b:Bob}" << "@Bob x" << 6 << "@Bob x" << 6 << "b@0-5";
    // An insertion exactly at the start is outside too: 0-5 becomes 1-6.
    QTest::newRow("typing right before the @ moves the mention")
        << "{b:Bob}" << "x@Bob " << 1 << "x@Bob " << 1 << "b@1-6";
    QTest::newRow("an emoji typed before a mention moves it by two units")
        << "{b:Bob}" << kSmile + "@Bob " << 2 << kSmile + "@Bob " << 2 << "b@2-7";
    QTest::newRow("backspace after a mention named by an emoji keeps the pair whole")
        << "{e:" + kSmile + "}" << "@" + kSmile << 3 << "" << 0 << "";
    // The mention covers 2-7, after the emoji's two units, so the cut must stop at 2 and leave the
    // pair whole.
    QTest::newRow("an emoji before a mention survives the mention's removal")
        << kSmile + "{a:Ann}" << kSmile + "@Ann" << 6 << kSmile << 2 << "";
    // "X" replaces units 1-7 of "ab@Cy de". The mention at 2-6 is cut from the old text and the
    // rest of the edit is discarded: "b" and "d" return, "X" does not appear.
    QTest::newRow("a selection replaced by a letter across a mention cuts the mention")
        << "ab{c:Cy}de" << "aXe" << 2 << "abde" << 2 << "";
    // A caret of -1 gives no position for the edit, and the new text is taken as it is.
    QTest::newRow("the whole text replaced without a caret forgets the mentions")
        << "{a:Ann} hello" << "new" << -1 << "new" << -1 << "";
    QTest::newRow("a caret move alone keeps everything")
        << "{a:Ann}xy" << "@Ann xy" << 2 << "@Ann xy" << 2 << "a@0-5";
}

void TestMentionController::edits()
{
    QFETCH(QString, pattern);
    QFETCH(QString, newText);
    QFETCH(int, caret);
    QFETCH(QString, text);
    QFETCH(int, finalCaret);
    QFETCH(QString, mentions);

    MentionTextEditingController c;
    build(c, pattern);
    TextEditingValue v;
    v.text = newText;
    // Both ends are equal, so this is a caret and not a selection; -1 passes through unchanged.
    v.selectionBase = v.selectionExtent = caret;
    c.setValue(v);
    QCOMPARE(c.text(), text);
    QCOMPARE(c.value().selectionBase, finalCaret);
    QCOMPARE(ranges(c), mentions);
    QVERIFY(!hasLoneSurrogate(c.text()));
    // The invariant: every listed mention reads exactly as inserted.
    for (const MentionInfo &m : c.mentions())
        QCOMPARE(c.text().mid(m.start, m.end - m.start), m.mentionText());
}

void TestMentionController::insertMention_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("accid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inserted");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("finalCaret");
    QTest::addColumn<QString>("mentions");

    // The "@" at 3 and the letters up to the caret at 6 give way to the seven units of "@Alice ",
    // hence 3-10.
    QTest::newRow("replaces the @ and the letters typed after it")
        << "abc@xy" << 6 << "u1" << "Alice" << true << "abc@Alice " << 10 << "u1@3-10";
    QTest::newRow("without an @ before the caret nothing is replaced")
        << "abc" << 3 << "u1" << "Bob" << true << "abc@Bob " << 8 << "u1@3-8";
    // The text starts as "@@Bob " with b at 1-6. Replacing one unit by the five of "@Ann " moves b
    // by 4 to 5-10. The new mention is listed last although it stands first.
    QTest::newRow("a mention after the caret moves behind the new one")
        << "@{b:Bob}" << 1 << "a" << "Ann" << true << "@Ann @Bob " << 5 << "b@5-10,a@0-5";
    // A refusal leaves the typed "@" and the caret where they were.
    QTest::newRow("the same member twice is refused")
        << "{u1:Alice}@" << 8 << "u1" << "Alice" << false << "@Alice @" << 8 << "u1@0-7";
    QTest::newRow("after @所有人 everything is refused")
        << "{*}@" << 6 << "u2" << "Bob" << false << "@所有人 @" << 6 << "*@0-5";
    // The blank that followed "@wo" stays beside the one the mention brings, so two blanks stand
    // before "world".
    QTest::newRow("the text around the caret stays")
        << "hello @wo world" << 9 << "w" << "Wang" << true << "hello @Wang  world" << 12 << "w@6-12";
    QTest::newRow("a name with an emoji counts its two units")
        << "@" << 1 << "e" << kSmile + "x" << true << "@" + kSmile + "x " << 5 << "e@0-5";
}

void TestMentionController::insertMention()
{
    QFETCH(QString, pattern);
    QFETCH(int, caret);
    QFETCH(QString, accid);
    QFETCH(QString, name);
    QFETCH(bool, inserted);
    QFETCH(QString, text);
    QFETCH(int, finalCaret);
    QFETCH(QString, mentions);

    MentionTextEditingController c;
    build(c, pattern);
    // build() leaves the caret at the end; this moves it alone, with the text unchanged, so
    // existing mentions are kept.
    c.setValue(TextEditingValue::collapsed(c.text(), caret));
    MentionInfo info;
    info.accid = accid;
    info.displayName = name;
    QCOMPARE(c.insertMention(info), inserted);
    QCOMPARE(c.text(), text);
    QCOMPARE(c.value().selectionBase, finalCaret);
    QCOMPARE(ranges(c), mentions);
}

void TestMentionController::limitOfFifty()
{
    MentionTextEditingController c;
    for (int i = 0; i < 50; ++i) {
        c.setValue(TextEditingValue::collapsed(c.text() + QLatin1Char('@'), int(c.text().size() + 1)));
        MentionInfo m;
        m.accid = QStringLiteral("u%1").arg(i);
        m.displayName = QStringLiteral("n%1").arg(i);
        QVERIFY(c.insertMention(m));
        // Ends the suppression after each insert, so that the next "@" is handled as an ordinary
        // edit.
        QCoreApplication::processEvents();
    }
    QCOMPARE(c.mentionCount(), 50);
    c.setValue(TextEditingValue::collapsed(c.text() + QLatin1Char('@'), int(c.text().size() + 1)));
    MentionInfo extra;
    extra.accid = QStringLiteral("u50");
    extra.displayName = QStringLiteral("late");
    // Taken after the "@" was typed, so the comparison shows that the refused insert did not
    // remove it.
    const QString before = c.text();
    QVERIFY(!c.insertMention(extra));
    QCOMPARE(c.text(), before);
    QCOMPARE(c.mentionCount(), 50);
    MentionInfo all;
    all.displayName = QStringLiteral("所有人");
    // The full list does not block an everybody mention, since that replaces the 50 entries with a
    // single one.
    QVERIFY(c.insertMention(all));
    QCOMPARE(c.mentionCount(), 1);
    QVERIFY(c.hasAllMention());
}

void TestMentionController::allMembersReplacesList()
{
    MentionTextEditingController c;
    build(c, QStringLiteral("{a:Ann}{b:Bob}@"));
    MentionInfo all;
    all.displayName = QStringLiteral("所有人");
    QVERIFY(c.insertMention(all));
    // The earlier names stay in the text but are no longer tracked; only the new mention at 10-15
    // is listed.
    QCOMPARE(c.text(), QStringLiteral("@Ann @Bob @所有人 "));
    QCOMPARE(ranges(c), QStringLiteral("*@10-15"));
}

// Changes made before the queued reset neither move nor check mentions; later ones do.
void TestMentionController::skipValidationCoversOnlyTheInsert()
{
    MentionTextEditingController c;
    c.setValue(TextEditingValue::collapsed(QStringLiteral("@"), 1));
    MentionInfo m;
    m.accid = QStringLiteral("a");
    m.displayName = QStringLiteral("Ann");
    QVERIFY(c.insertMention(m));
    // The event loop has not run since the insert, so the suppression still holds during this
    // edit.
    c.setValue(TextEditingValue::collapsed(QStringLiteral("x@Ann "), 1));
    QCOMPARE(ranges(c), QStringLiteral("a@0-5")); // not moved while suppressed
    QCoreApplication::processEvents();
    c.setValue(TextEditingValue::collapsed(QStringLiteral("xy@Ann "), 2));
    QCOMPARE(ranges(c), QString()); // validated again: the stale range no longer reads "@Ann "
}

void TestMentionController::spansRenderTextOnce_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("spans");
    QTest::newRow("no mentions") << "plain" << "0+5";
    // The text is "a@Bob c@Di ". Spans are written start+length, with m for a mention, so "1+5m"
    // is "@Bob " and "7+4m" is "@Di ".
    QTest::newRow("mentions between text") << "a{b:Bob}c{d:Di}" << "0+1,1+5m,6+1,7+4m";
    // No empty span may come before a mention at the very start.
    QTest::newRow("mention first") << "{b:Bob}x" << "0+5m,5+1";
}

void TestMentionController::spansRenderTextOnce()
{
    QFETCH(QString, pattern);
    QFETCH(QString, spans);
    MentionTextEditingController c;
    build(c, pattern);
    QStringList out;
    int covered = 0;
    for (const auto &s : c.buildTextSpan()) {
        out << QString::number(s.start) + QLatin1Char('+') + QString::number(s.length) + (s.mention ? "m" : "");
        // Each span has to begin where the last one ended. Together with the total below, this
        // rules out gaps, overlaps and a missing tail.
        QCOMPARE(s.start, covered);
        covered += s.length;
    }
    QCOMPARE(covered, int(c.text().size()));
    QCOMPARE(out.join(QLatin1Char(',')), spans);
}

void TestMentionController::serverExtension_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("extension");
    QTest::newRow("none") << "hello" << "";
    // The string is compared exactly, so key names, compact form and text order all count.
    QTest::newRow("users in order") << "{u2:Bo} hi {u1:Al}" << R"({"mentions":[{"accid":"u2"},{"accid":"u1"}]})";
    QTest::newRow("everybody wins") << "{*}" << R"({"at_all":true})";
}

void TestMentionController::serverExtension()
{
    QFETCH(QString, pattern);
    QFETCH(QString, extension);
    MentionTextEditingController c;
    build(c, pattern);
    // No mentions may give an empty optional; value_or() turns that into the empty string of the
    // first row.
    QCOMPARE(mentionServerExtension(c.mentions()).value_or(QString()), extension);
}

void TestMentionController::clearDropsMentionsAndText()
{
    MentionTextEditingController c;
    build(c, QStringLiteral("{a:Ann}hi"));
    c.clearMentions();
    // clearMentions() drops the tracking only, and the name stays behind as plain text.
    QCOMPARE(c.text(), QStringLiteral("@Ann hi"));
    QCOMPARE(c.mentionCount(), 0);
    // build() appends to what is there, so clear() has both the old text and a fresh mention to
    // remove.
    build(c, QStringLiteral("{b:Bo}"));
    c.clear();
    QCOMPARE(c.text(), QString());
    QCOMPARE(c.mentionCount(), 0);
}

PEXO_TEST_GUILESS_MAIN(TestMentionController)
#include "test_mention_controller.moc"
