// A program left on the display types at the lock with XSendEvent: the real lock client
// under Xvfb + openbox takes none of it, so the right name and password sent that way open
// nothing, and the same keys typed (XTEST, as a keyboard) still log in.
#include "FolderClient.h"
#include "TrySeen.h"
#include "OwnDisplay.h"
#include "PrivateDb.h"
#include "ToolRun.h"

#include <QTest>

#include "X11TestClient.h"

using PrivateDb::TestRows;

namespace {

// Press and release of each key of text (then the named keys), sent to the focused window.
void sendKeys(X11TestClient &x, const QString &text, const QStringList &named = {})
{
    const Window target = x.inputFocus();
    QList<KeySym> keys;
    for (const QChar c : text)
        keys << KeySym(c.unicode());
    for (const QString &name : named)
        keys << XStringToKeysym(name.toLatin1().constData());
    for (const KeySym key : keys) {
        for (const int type : {KeyPress, KeyRelease}) {
            XEvent event {};
            event.xkey.type = type;
            event.xkey.display = x.display();
            event.xkey.window = target;
            event.xkey.root = x.root();
            event.xkey.same_screen = True;
            event.xkey.keycode = XKeysymToKeycode(x.display(), key);
            XSendEvent(x.display(), target, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
        }
    }
    XSync(x.display(), False);
}

} // namespace

class tst_SentInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sentKeysOpenNothing();
};

void tst_SentInput::sentKeysOpenNothing()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();

    TestRows rows;
    const QString name = QStringLiteral("sent-user");
    const QString password = QStringLiteral("sentpass");
    const int id = rows.add(name, password, 3600);

    FolderClient runner;
    runner.process.setProcessChannelMode(QProcess::MergedChannels);
    const QString problem = runner.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    TRY_VERIFY_CLOCK(ClientWindowsSeen::haveFocus(), 10000);

    X11TestClient x;
    QVERIFY(x.display() != nullptr);
    // Name, Enter, password, Enter, space on the Login button: all sent, none typed.
    sendKeys(x, name, {QStringLiteral("Return")});
    sendKeys(x, password, {QStringLiteral("Return"), QStringLiteral("space")});
    // The same keys typed reach the lock: what was sent before must not have left anything
    // in the fields, or the login below would fail.
    QVERIFY(ClientWindowsSeen::typeLogin(name, password));
    QCOMPARE(ClientWindowsSeen::countdown(), 0ULL); // the sent keys opened nothing on their own
    QVERIFY(ToolRun::xdotool({QStringLiteral("key"), QStringLiteral("space")}));
    TRY_VERIFY_CLOCK(ClientWindowsSeen::countdown() != 0, 10000);
    QCOMPARE(TestRows::tria(id), 3600);
}

QTEST_GUILESS_MAIN(tst_SentInput)
#include "tst_sentinput.moc"
