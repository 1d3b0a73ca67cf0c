/*
 * Drives the one StorageService instance against an INI file in a temporary directory, and
 * compares what it answers from memory with what has reached the disk. Reopening stands for a
 * restart of the client: close the store, set a token protector, then await initAt, in that order.
 * Tokens pass through the protector on their way to the file, so the tests choose one that works,
 * fails or keeps to memory, or one backed by a fake secret store that outlives the reopening. As
 * the instance is shared by the tests, it is closed after each of them.
 */
#include "test_main.h"
#include <QTest>
#include <QSettings>

#include "recording_server.h"
#include "secret_store_fakes.h"
#include "service/storage_service.h"
#include "service/token_protector.h"
#include "utils/clock.h"
#include "utils/json_reader.h"

using test_support::await;
using test_support::FakeTokenProtector;

namespace {

// The values matter to userIsWrittenAsOrderedJson, which spells out the start of the JSON made
// from them: change id, phone or accid here and there together.
User sampleUser()
{
    User u;
    u.id = 3;
    u.phone = QStringLiteral("13800000000");
    u.accid = QStringLiteral("u3");
    u.nickname = QStringLiteral("三");
    u.nameInitial = QStringLiteral("S");
    return u;
}

} // namespace

// Qt Test calls init before and cleanup after every test function, and for a data-driven one
// around each row, so no row sees the preferences of another.
class TestStorageService : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Not owned: the store holds the protector, and this points to the one set by the latest
    // open(). Tests that set a protector themselves leave it stale, so read it only after open().
    FakeTokenProtector *m_protector = nullptr;

    StorageService &storage() { return StorageService::instance(); }
    QString file() const { return m_dir->filePath(QStringLiteral("prefs.ini")); }
    // Reads the bytes on disk past the store, so writes still pending do not show. A file that
    // cannot be opened reads as empty: only a check that text is present proves that something was
    // written.
    QByteArray fileText() const
    {
        QFile f(file());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }
    // Restarts the store on the same file within a test. What the former run left pending is
    // written by close(), so the new run reads it back from disk.
    void open(bool failProtect = false)
    {
        storage().close();
        auto p = std::make_unique<FakeTokenProtector>();
        // Set before initAt, which may already have to protect a clear-text token it finds in the
        // file.
        p->failProtect = failProtect;
        // Taken before the move below leaves p empty.
        m_protector = p.get();
        storage().setTokenProtector(std::move(p));
        await(storage().initAt(file()));
    }

private slots:
    // Replacing the pointer deletes the former directory with its files; cleanup has closed the
    // store by then, so nothing is left to write there.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { storage().close(); }

    // A closed store answers with defaults: no token, an empty draft, not muted. Setting mute
    // completes without an error, yet the value read afterwards is still false.
    void beforeInitReadsAreAbsentAndWritesDoNothing()
    {
        storage().close();
        QVERIFY(!storage().isInitialized());
        QVERIFY(!storage().getToken());
        QCOMPARE(storage().getDraft(QStringLiteral("c")), QString());
        QCOMPARE(storage().isMute(), false);
        await(storage().setMute(true));
        QCOMPARE(storage().isMute(), false);
        const QString a = await(storage().getOrCreateDeviceId());
        const QString b = await(storage().getOrCreateDeviceId());
        // With nowhere to keep an id, each call makes a new one, and neither getter has one to
        // give.
        QVERIFY(a != b);
        QVERIFY(!storage().getDeviceId());
        QVERIFY(!storage().deviceId());
    }

    // A write to a store that is not open is lost; it is reported, never dropped silently.
    void writesToAClosedStoreAreReported_data()
    {
        // "write" selects the branch in the test, "key" is the name the warning must carry. The
        // two differ where a key is derived, as with draft "c", stored as draft_c; a sign-out is
        // reported under auth_token.
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("key");
        QTest::newRow("mute") << "mute" << "mute";
        QTest::newRow("draft") << "draft" << "draft_c";
        QTest::newRow("removed draft") << "emptyDraft" << "draft_c";
        QTest::newRow("setting") << "string" << "last_image_directory";
        QTest::newRow("token") << "token" << "auth_token";
        QTest::newRow("device id") << "deviceId" << "device_id";
        QTest::newRow("sign-out") << "clearLoginData" << "auth_token";
    }
    // The expected message is the whole check: Qt Test fails a row whose announced warning does
    // not come, so it has to be announced before the write. Row "draft" expects: store not open,
    // "draft_c" not written.
    void writesToAClosedStoreAreReported()
    {
        QFETCH(QString, write);
        QFETCH(QString, key);
        storage().close();
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[StorageService] store not open, \"%1\" not written").arg(key)));
        if (write == "mute")
            await(storage().setMute(true));
        else if (write == "draft")
            await(storage().setDraft(QStringLiteral("c"), QStringLiteral("hi")));
        else if (write == "emptyDraft")
            await(storage().setDraft(QStringLiteral("c"), QString()));
        else if (write == "string")
            await(storage().setString(QLatin1String(StorageService::kLastImageDirectory), QStringLiteral("/tmp")));
        else if (write == "token")
            await(storage().setToken(QStringLiteral("t")));
        else if (write == "deviceId")
            await(storage().setDeviceId(QStringLiteral("d")));
        else
            await(storage().clearLoginData());
    }

    // Sets the store up by hand rather than through open(), so that both messages are announced
    // right before the initAt that must log them.
    void initLogsItsSteps()
    {
        storage().close();
        storage().setTokenProtector(std::make_unique<FakeTokenProtector>());
        QTest::ignoreMessage(QtDebugMsg, "[StorageService] 初始化...");
        QTest::ignoreMessage(QtDebugMsg, "[StorageService] 初始化完成");
        await(storage().initAt(file()));
    }

    // Looks at the file twice: the token's own text must be missing, and the mark "fake:" of the
    // fake protector present, which shows that a protected form was written and not just nothing.
    void tokenIsStoredOnlyProtected()
    {
        open();
        await(storage().setToken(QStringLiteral("secret-token-123")));
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("secret-token-123")));
        QVERIFY(!fileText().contains("secret-token-123"));
        QVERIFY(fileText().contains("fake:"));

        // A new run has only the file to go by, so this shows that the protected form can be
        // turned back.
        open();
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("secret-token-123")));
    }

    // Starts from a file that holds the token unprotected. The first run must return it and
    // replace it on disk; the second then reads the protected form and must arrive at the same
    // token.
    void clearTextTokenIsUsedOnceThenProtected()
    {
        {
            // The block ends the QSettings object, which writes its value to the file before the
            // store reads it.
            QSettings s(file(), QSettings::IniFormat);
            s.setValue(QStringLiteral("auth_token"), QStringLiteral("plain-tok"));
        }
        open();
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("plain-tok")));
        QVERIFY(!fileText().contains("plain-tok"));
        open();
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("plain-tok")));
    }

    // When protecting fails, the token still serves the running client, but neither its text nor
    // its key reaches the file. The price is a new sign-in after a restart, which the second
    // opening shows.
    void withoutProtectionTheTokenStaysInMemory()
    {
        open(/*failProtect=*/true);
        await(storage().setToken(QStringLiteral("mem-only")));
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("mem-only")));
        QVERIFY(!fileText().contains("mem-only"));
        QVERIFY(!fileText().contains("auth_token"));
        open(true);
        QVERIFY(!storage().getToken());

        // A clear-text token found while protection is unavailable leaves the file.
        {
            QSettings s(file(), QSettings::IniFormat);
            s.setValue(QStringLiteral("auth_token"), QStringLiteral("plain-tok"));
        }
        open(true);
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("plain-tok")));
        QVERIFY(!fileText().contains("plain-tok"));
    }

    // Through the keychain plug-in against the session's secret service; skipped where none
    // answers (no session bus, or no unlocked collection).
    void desktopSecretServiceKeepsTheToken()
    {
#ifdef Q_OS_WIN
        QSKIP("DPAPI on Windows");
#else
        // Checked first, since without a session bus there is no service to ask.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no session bus");
        const std::unique_ptr<TokenProtector> protector = makeDefaultTokenProtector();
        const std::optional<QString> marker =
            await(protector->protect(QStringLiteral("tok-1"), QStringLiteral("0123456789abcdef0123456789abcdef")));
        // No marker means the service did not take the secret, which says something about the
        // desktop and not about the protector, so the test is skipped instead of failed.
        if (!marker)
            QSKIP("no secret service answers");
        // The marker is what goes into the preferences: it must be recognisable as protected, must
        // not hold the token, and must lead back to it.
        QVERIFY(protector->isProtected(*marker));
        QVERIFY(!marker->contains(QStringLiteral("tok-1")));
        QCOMPARE(await(protector->unprotect(*marker)), std::optional<QString>(QStringLiteral("tok-1")));
        // Takes the test's entry out of the real secret service again, and shows that a marker
        // without its entry yields no token.
        await(protector->remove(*marker));
        QCOMPARE(await(protector->unprotect(*marker)), std::nullopt);
#endif
    }

    // Two homes on one desktop session share its secret service: each preference store keeps,
    // reads and clears only its own token, whichever signed in last.
    void homesOnOneSessionKeepTheirOwnTokens()
    {
        // Declared outside openHome so that its entries last from one opening to the next, as a
        // desktop's secret service outlives the client.
        test_support::FakeSecretStore secrets;
        QTemporaryDir homes;
        const QString a = homes.filePath(QStringLiteral("a/prefs.ini"));
        const QString b = homes.filePath(QStringLiteral("b/prefs.ini"));
        const auto openHome = [&](const QString &prefs) {
            storage().close();
            storage().setTokenProtector(makeSecretServiceTokenProtector([&secrets] { return &secrets; }));
            await(storage().initAt(prefs));
            // Gives the home its device id before any token is set; on later openings the id is
            // read back.
            await(storage().getOrCreateDeviceId());
        };
        openHome(a);
        await(storage().setToken(QStringLiteral("token-of-a")));
        openHome(b);
        await(storage().setToken(QStringLiteral("token-of-b")));
        // The deciding step: b signed in last, so if both homes used one entry, a would now read
        // token-of-b.
        openHome(a);
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("token-of-a")));
        openHome(b);
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("token-of-b")));
        // Clearing has to remove b's entry and leave a's alone; both homes are opened again to see
        // the two effects.
        await(storage().clearToken());
        openHome(a);
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("token-of-a")));
        openHome(b);
        QVERIFY(!storage().getToken());
        // Goes through the stored values whatever their keys are, so a leftover under an
        // unexpected name is found too.
        for (const QString &text : std::as_const(secrets.entries))
            QVERIFY(text != QStringLiteral("token-of-b"));
    }

    // A token kept under the entry every store shared still signs in once, and moves to the
    // store's own entry: the shared one is gone, and the next start reads the moved one.
    void sharedEntryOfTheOldFormIsMoved()
    {
        test_support::FakeSecretStore secrets;
        // The old form has two halves: this entry holds the token, and the marker
        // "keychain:pexo/auth_token" in the preferences points to it.
        secrets.entries.insert({QStringLiteral("pexo"), QStringLiteral("auth_token")}, QStringLiteral("old-token"));
        {
            QSettings prefs(file(), QSettings::IniFormat);
            prefs.setValue(QStringLiteral("auth_token"), QStringLiteral("keychain:pexo/auth_token"));
            // Put in the file beforehand, so this openHome need not create an id as the one in the
            // test above does.
            prefs.setValue(QStringLiteral("device_id"), QStringLiteral("0123456789abcdef0123456789abcdef"));
        }
        const auto openHome = [&] {
            storage().close();
            storage().setTokenProtector(makeSecretServiceTokenProtector([&secrets] { return &secrets; }));
            await(storage().initAt(file()));
        };
        openHome();
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("old-token")));
        QVERIFY(!secrets.entries.contains({QStringLiteral("pexo"), QStringLiteral("auth_token")}));
        // The line break belongs to the check: it matches the old marker only as a whole value at
        // the end of its line, and not a longer marker that begins with the same text.
        QVERIFY(!fileText().contains("keychain:pexo/auth_token\n"));
        QVERIFY(!fileText().contains("old-token"));
        // The shared entry is gone by now, so the token can only come from the place it was moved
        // to.
        openHome();
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("old-token")));
        // Another home still marked with the old form finds nothing, and signs in anew.
        QTemporaryDir other;
        {
            QSettings prefs(other.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
            prefs.setValue(QStringLiteral("auth_token"), QStringLiteral("keychain:pexo/auth_token"));
        }
        // The first home has taken the shared entry along, so this marker leads to nothing. That
        // must read as signed out, while initAt still completes.
        storage().close();
        storage().setTokenProtector(makeSecretServiceTokenProtector([&secrets] { return &secrets; }));
        await(storage().initAt(other.filePath(QStringLiteral("prefs.ini"))));
        QVERIFY(!storage().getToken());
    }

    // The token is readable in the same run but absent from the file, though nothing failed: this
    // protector just offers no form that could be stored.
    void memoryOnlyProtectorNeverWrites()
    {
        storage().close();
        storage().setTokenProtector(std::make_unique<MemoryOnlyTokenProtector>());
        await(storage().initAt(file()));
        await(storage().setToken(QStringLiteral("t-1")));
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("t-1")));
        QVERIFY(!fileText().contains("t-1"));
    }

    // Fills the store with one value of each kind, signs in and out, and checks both sides: the
    // sign-in's keys are gone, all the others unchanged. The reopening at the end repeats part of
    // this from the file, as the first checks may be answered from memory.
    void clearLoginDataKeepsEverythingElse()
    {
        open();
        const QString id = await(storage().getOrCreateDeviceId());
        await(storage().setMute(true));
        // The bars in the key and the Chinese text both need escaping or encoding in an INI file;
        // reading them after the reopening shows that they survive it.
        await(storage().setDraft(QStringLiteral("a|1|b"), QStringLiteral("草稿")));
        await(storage().setString(QStringLiteral("last_image_directory"), QStringLiteral("/tmp/img")));
        await(storage().setString(QStringLiteral("last_document_directory"), QStringLiteral("/tmp/doc")));
        await(storage().saveLoginData(QStringLiteral("tok"), sampleUser()));
        QVERIFY(storage().getString(QStringLiteral("user_data")));

        await(storage().clearLoginData());
        QVERIFY(!storage().getToken());
        QVERIFY(!storage().getString(QStringLiteral("user_data")));
        // Asks for the raw key, as getToken alone would not tell a removed entry from one that can
        // no longer be read.
        QVERIFY(!storage().getString(QStringLiteral("auth_token")));
        // The protector must be told once to forget its secret; removing the key alone could leave
        // the secret behind. This must come before the next open(), which sets a new fake with its
        // own count.
        QCOMPARE(m_protector->removeCalls, 1);
        QCOMPARE(storage().getDeviceId(), std::optional<QString>(id));
        QCOMPARE(storage().isMute(), true);
        QCOMPARE(storage().getDraft(QStringLiteral("a|1|b")), QStringLiteral("草稿"));
        QCOMPARE(storage().getString(QStringLiteral("last_image_directory")), std::optional<QString>("/tmp/img"));
        QCOMPARE(storage().getString(QStringLiteral("last_document_directory")), std::optional<QString>("/tmp/doc"));

        open();
        QCOMPARE(storage().getDraft(QStringLiteral("a|1|b")), QStringLiteral("草稿"));
        QCOMPARE(storage().getDeviceId(), std::optional<QString>(id));
    }

    // Compares the start of the raw text because the order of the fields is part of the format. A
    // QJsonObject would sort its keys and put accid before id. Parsing the text back then covers
    // the fields the prefix does not spell out.
    void userIsWrittenAsOrderedJson()
    {
        open();
        await(storage().setUser(sampleUser()));
        const QString text = *storage().getString(QStringLiteral("user_data"));
        QVERIFY(text.startsWith(QStringLiteral(R"({"id":3,"phone":"13800000000","accid":"u3",)")));
        QCOMPARE(User::fromJson(*json::parse(text.toUtf8())), sampleUser());
    }

    // An empty text deletes draft_c1 instead of storing an empty value. getDraft answers an empty
    // string for a missing key, so its callers see no difference.
    void emptyDraftRemovesTheKey()
    {
        open();
        await(storage().setDraft(QStringLiteral("c1"), QStringLiteral("x")));
        QCOMPARE(storage().getString(QStringLiteral("draft_c1")), std::optional<QString>("x"));
        await(storage().setDraft(QStringLiteral("c1"), QString()));
        QVERIFY(!storage().getString(QStringLiteral("draft_c1")));
        QCOMPARE(storage().getDraft(QStringLiteral("c1")), QString());
        QCOMPARE(StorageService::draftKey(QStringLiteral("x")), QStringLiteral("draft_x"));
    }

    void draftsAreGatheredIntoOneWrite()
    {
        // Faked before the store opens, so that the delay before a write is measured on this clock
        // and passes only when the test moves it.
        utils::ScopedFakeClock fake;
        open();
        for (const char *text : {"草", "草稿", "草稿一"})
            await(storage().setDraft(QStringLiteral("c1"), QString::fromUtf8(text)));
        // Reads see the newest text at once, while the file does not have the key yet; only the
        // write is put off.
        QCOMPARE(storage().getDraft(QStringLiteral("c1")), QStringLiteral("草稿一"));
        QVERIFY(storage().hasPendingWrites());
        QVERIFY(!fileText().contains("draft_c1"));

        // No fake time passed between the three calls, so one full delay is enough to have the
        // last text written.
        fake.clock.advance(StorageService::kFlushDelayMs);
        QVERIFY(!storage().hasPendingWrites());
        QVERIFY(fileText().contains("draft_c1"));

        // The sign-in data never waits.
        await(storage().setDraft(QStringLiteral("c2"), QStringLiteral("x")));
        // Signing-in data is written at once, and the write takes all pending keys along: the
        // draft set just before is on disk without the clock moving.
        await(storage().setUser(sampleUser()));
        QVERIFY(fileText().contains("user_data"));
        QVERIFY(fileText().contains("draft_c2")); // written with it
        QVERIFY(!storage().hasPendingWrites());

        // Closing writes what is pending.
        await(storage().setMute(true));
        storage().close();
        QVERIFY(fileText().contains("mute=true"));
    }

    // An empty id counts as none, so setting one first makes the next call create an id. Its form
    // is 32 lower-case hex digits, and a second call must return the same one.
    void deviceIdIsCreatedOnceAnd32Hex()
    {
        open();
        await(storage().setDeviceId(QString()));
        const QString id = await(storage().getOrCreateDeviceId());
        static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY2(re.match(id).hasMatch(), qPrintable(id));
        QCOMPARE(await(storage().getOrCreateDeviceId()), id);
        QCOMPARE(storage().getDeviceId(), std::optional<QString>(id));
    }

    // The id the requests of a fresh profile carry is on disk as soon as it is made, with no
    // other write and the store still open (a client killed then keeps it), and stays the same
    // through the sign-in's write or the store's closing.
    void newDeviceIdIsWrittenWhenMade_data()
    {
        // Chooses what follows the second id: a sign-in that writes more keys, or just closing the
        // store.
        QTest::addColumn<bool>("signIn");
        QTest::newRow("sign-in") << true;
        QTest::newRow("close") << false;
    }
    void newDeviceIdIsWrittenWhenMade()
    {
        QFETCH(bool, signIn);
        open();
        // Unlike getDeviceId, which only reads, deviceId makes an id when the open store has none,
        // and returns it without being awaited.
        const std::optional<QString> id = storage().deviceId();
        static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}$"));
        QVERIFY(id && re.match(*id).hasMatch());
        QCOMPARE(storage().deviceId(), id);
        QCOMPARE(storage().getDeviceId(), id);
        // The call gives no task to wait for, so the file is polled for up to 1 s. The store stays
        // open meanwhile, so the text cannot come from close().
        QTRY_VERIFY_WITH_TIMEOUT(fileText().contains(("device_id=" + *id).toUtf8()), 1000);
        QVERIFY(!storage().hasPendingWrites());
        QCOMPARE(await(storage().getOrCreateDeviceId()), *id);
        // Empties the id to go through the creation once more in the same run; the new id must
        // differ from the first and replace it on disk.
        await(storage().setDeviceId(QString()));

        const std::optional<QString> next = storage().deviceId();
        QVERIFY(next && *next != *id);
        QTRY_VERIFY_WITH_TIMEOUT(fileText().contains(("device_id=" + *next).toUtf8()), 1000);
        // Parsed by a separate QSettings to compare the exact value; the text search above would
        // also accept a line with more characters after the id.
        QCOMPARE(QSettings(file(), QSettings::IniFormat).value(QStringLiteral("device_id")).toString(), *next);
        if (signIn)
            await(storage().saveLoginData(QStringLiteral("tok"), sampleUser()));
        else
            storage().close();
        QVERIFY(fileText().contains(("device_id=" + *next).toUtf8()));
        open();
        QCOMPARE(storage().deviceId(), next);
    }

    // Without a stored key the answer is false. The true set here is still pending when open()
    // closes the store, which writes it for the next run.
    void freshInstallIsNotMuted()
    {
        open();
        QCOMPARE(storage().isMute(), false);
        await(storage().setMute(true));
        open();
        QCOMPARE(storage().isMute(), true);
    }

    // Starts two token writes and waits for the later one first, then for the earlier. Whichever
    // protection ends last, the file must hold "b"; the reopening makes sure the answer comes from
    // there.
    void aLaterSetWinsOverAnEarlierProtection()
    {
        open();
        auto first = storage().setToken(QStringLiteral("a"));
        await(storage().setToken(QStringLiteral("b")));
        await(std::move(first));
        open();
        QCOMPARE(storage().getToken(), std::optional<QString>(QStringLiteral("b")));
    }
};

PEXO_TEST_GUILESS_MAIN(TestStorageService)
#include "test_storage_service.moc"
