// Which lockdown operation is called, in which order, with which flag: taking the shell
// away, giving it back, and the session's locks from the settings file.
#include "RecordingShellLock.h"
#include "TestSettings.h"

#include "lockdown/ShellAccess.h"
#include "settings/Conversions.h"

#include <QTest>

namespace {

// Window handle passed to every lockdown call; it reappears as the 42 in the enableAltTab2 records
// below, so changing it means changing those lists too.
constexpr ShellLock::WindowId kLockWindow = 42;

// The library's taskbar operations (any version but 6) ...
QStringList libraryTaskbar(const char *flag)
{
    // Start button comes before taskbar, and QCOMPARE on a QStringList checks order, so a swapped
    // pair fails the row. The flag text is pasted in as given, e.g. "false" gives
    // showStartButton(false).
    return {QStringLiteral("showStartButton(%1)").arg(flag),
            QStringLiteral("showTaskbar(%1)").arg(flag)};
}

// ... and version 6's windows: both looked up before either is shown or hidden.
QStringList windowTaskbar(int cmd)
{
    // cmd is the show command recorded for both windows; the rows pass 0 when the shell is taken
    // away and 1 when it is given back.
    return {QStringLiteral("findWindow(Shell_TrayWnd,)"),
            QStringLiteral("findWindow(Button,Start)"),
            QStringLiteral("showWindow(101,%1)").arg(cmd),
            QStringLiteral("showWindow(102,%1)").arg(cmd)};
}

// Disabling order; kKeysOn below puts CtrlAltDel before task switching, so taking away and giving
// back are checked as different sequences.
const QStringList kKeysOff
        = {"enableAltTab1(false)", "enableAltTab2(42,false)",
           "enableTaskManager(false)", "enableTaskSwitching(false)",
           "enableCtrlAltDel(false)"};
const QStringList kKeysOn = {"enableAltTab1(true)", "enableAltTab2(42,true)",
                             "enableTaskManager(true)", "enableCtrlAltDel(true)",
                             "enableTaskSwitching(true)"};

const QStringList kAltTabOff
        = {"enableAltTab1(false)", "enableAltTab2(42,false)"};
const QStringList kCtrlAltDelOff = {"enableCtrlAltDel(false)"};
// CtrlEsc alone disables task switching before the task manager, the reverse of their order in
// kKeysOff.
const QStringList kCtrlEscOff
        = {"enableTaskSwitching(false)", "enableTaskManager(false)"};

} // namespace

class tst_ShellAccess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void enableShellAccess_data();
    void enableShellAccess();
    void applyLockOptions_data();
    void applyLockOptions();
};

void tst_ShellAccess::enableShellAccess_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QStringList>("expected");

    // Versions 0, 5 and 10 all take the library path; 6 is the only value here that selects
    // windowTaskbar.
    QTest::newRow("v0 lock") << 0 << false << libraryTaskbar("false") + kKeysOff;
    QTest::newRow("v0 unlock") << 0 << true << libraryTaskbar("true") + kKeysOn;
    QTest::newRow("v5 lock") << 5 << false << libraryTaskbar("false") + kKeysOff;
    QTest::newRow("v5 unlock") << 5 << true << libraryTaskbar("true") + kKeysOn;
    QTest::newRow("v10 lock") << 10 << false << libraryTaskbar("false") + kKeysOff;
    QTest::newRow("v10 unlock") << 10 << true << libraryTaskbar("true") + kKeysOn;
    QTest::newRow("v6 lock") << 6 << false << windowTaskbar(0) + kKeysOff;
    QTest::newRow("v6 unlock") << 6 << true << windowTaskbar(1) + kKeysOn;
}

void tst_ShellAccess::enableShellAccess()
{
    QFETCH(int, version);
    QFETCH(bool, enable);
    QFETCH(QStringList, expected);

    RecordingShellLock lock;
    // Set before ShellAccess is built; the check below confirms that the access object reports the
    // version the lock reported.
    lock.reportedVersion = version;
    const TestSettings settings;
    ShellAccess access(lock, settings.file());
    QCOMPARE(int(access.windowsMajorVersion()), version);

    access.enableShellAccess(enable, kLockWindow);
    QCOMPARE(lock.calls, expected);

    // Nothing depends on what was done before: a second call repeats the same calls.
    access.enableShellAccess(enable, kLockWindow);
    // lock.calls keeps growing across calls, so after two calls it must hold the expected list
    // twice in a row, e.g. 7 + 7 records for "v0 lock".
    QCOMPARE(lock.calls, expected + expected);
}

void tst_ShellAccess::applyLockOptions_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("throws");

    const QStringList hidden = libraryTaskbar("false");
    const QStringList shown = libraryTaskbar("true");
    // Every row except the ones with no file is read from a [Plhktra] section.
    const auto ini = [](const QByteArray &lines) { return QByteArray("[Plhktra]\n" + lines); };

    // With no settings the taskbar is still hidden and no key is touched: an absent TaskBarStart
    // hides the taskbar, and the absent key options make no call.
    QTest::newRow("no file") << QByteArray() << 0 << hidden << false;
    QTest::newRow("keys missing") << ini("TimeToRestat=2\n") << 0 << hidden << false;
    // A key set to 0 produces no call at all; nothing is re-enabled, only the taskbar is shown.
    QTest::newRow("all keys 0") << ini("TaskBarStart=0\nAltTab=0\nCtrlAltDel=0\nCtrlEsc=0\n") << 0
                                << shown << false;
    QTest::newRow("TaskBarStart False") << ini("TaskBarStart=False\n") << 0 << shown << false;
    QTest::newRow("TaskBarStart FALSE") << ini("TaskBarStart=FALSE\n") << 0 << shown << false;
    QTest::newRow("TaskBarStart true") << ini("TaskBarStart=true\n") << 0 << hidden << false;
    QTest::newRow("TaskBarStart 1") << ini("TaskBarStart=1\n") << 0 << hidden << false;
    QTest::newRow("TaskBarStart 0, version 6")
            << ini("TaskBarStart=0\n") << 6 << windowTaskbar(1) << false;
    QTest::newRow("no file, version 6") << QByteArray() << 6 << windowTaskbar(0) << false;
    // AltTab is compared as a number, so 1, 01 and 1.0 all disable it, while -1 and 2 leave it
    // alone without an error.
    QTest::newRow("AltTab 1") << ini("AltTab=1\n") << 0 << hidden + kAltTabOff << false;
    QTest::newRow("AltTab 01") << ini("AltTab=01\n") << 0 << hidden + kAltTabOff << false;
    QTest::newRow("AltTab 1.0") << ini("AltTab=1.0\n") << 0 << hidden + kAltTabOff << false;
    QTest::newRow("AltTab -1") << ini("AltTab=-1\n") << 0 << hidden << false;
    QTest::newRow("AltTab 2") << ini("AltTab=2\n") << 0 << hidden << false;
    QTest::newRow("CtrlAltDel 1") << ini("CtrlAltDel=1\n") << 0 << hidden + kCtrlAltDelOff << false;
    QTest::newRow("CtrlEsc 1") << ini("CtrlEsc=1\n") << 0 << hidden + kCtrlEscOff << false;
    // Steps run in a fixed order (taskbar, AltTab, CtrlAltDel, CtrlEsc), whatever order the file
    // lists the keys in.
    QTest::newRow("everything, in file order reversed")
            << ini("CtrlEsc=1\nCtrlAltDel=1\nAltTab=1\nTaskBarStart=0\n") << 0
            << shown + kAltTabOff + kCtrlAltDelOff + kCtrlEscOff << false;
    // A value that is not a truth value throws before the first step, so no call is made even
    // though the other keys are valid.
    QTest::newRow("TaskBarStart maybe: nothing applied")
            << ini("TaskBarStart=maybe\nAltTab=1\nCtrlAltDel=1\nCtrlEsc=1\n") << 0 << QStringList()
            << true;
    QTest::newRow("AltTab x: only the taskbar step")
            << ini("TaskBarStart=0\nAltTab=x\nCtrlAltDel=1\nCtrlEsc=1\n") << 0 << shown << true;
    // No rollback: steps done before the failing key keep their calls, here taskbar, AltTab and
    // CtrlAltDel before CtrlEsc throws.
    QTest::newRow("CtrlEsc x: earlier options stay")
            << ini("AltTab=1\nCtrlAltDel=1\nCtrlEsc=x\n") << 0
            << hidden + kAltTabOff + kCtrlAltDelOff << true;
}

void tst_ShellAccess::applyLockOptions()
{
    QFETCH(QByteArray, content);
    QFETCH(int, version);
    QFETCH(QStringList, expected);
    QFETCH(bool, throws);

    RecordingShellLock lock;
    lock.reportedVersion = version;
    const TestSettings settings(content);
    ShellAccess access(lock, settings.file());

    bool thrown = false;
    // Only ConversionError is caught; any other exception leaves the test function and fails the
    // row.
    try {
        access.applyLockOptions(kLockWindow);
    } catch (const ConversionError &error) {
        thrown = true;
        QCOMPARE(error.kind(), ConversionError::Kind::TypeMismatch);
    }
    QCOMPARE(thrown, throws);
    // Checked on both paths, so a throwing row also pins how far the steps got.
    QCOMPARE(lock.calls, expected);
}

QTEST_GUILESS_MAIN(tst_ShellAccess)
#include "tst_shellaccess.moc"
