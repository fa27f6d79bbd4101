/*
 * Test doubles that store each lockdown or screen-hold call as one line of text in call order, so
 * tests can compare whole call sequences as string lists. Booleans are written as "true"/"false"
 * and window handles as numbers.
 */
#include "RecordingShellLock.h"

#include <stdexcept>

namespace {
// QString::arg takes a bool as an integer, which would record 1/0. This makes entries read as
// "showTaskbar(false)".
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

void RecordingShellLock::showStartButton(bool show)
{
    calls << QStringLiteral("showStartButton(%1)").arg(flag(show));
}

void RecordingShellLock::showTaskbar(bool show)
{
    calls << QStringLiteral("showTaskbar(%1)").arg(flag(show));
}

void RecordingShellLock::enableAltTab1(bool enable)
{
    calls << QStringLiteral("enableAltTab1(%1)").arg(flag(enable));
}

void RecordingShellLock::enableAltTab2(WindowId window, bool enable)
{
    calls << QStringLiteral("enableAltTab2(%1,%2)").arg(window).arg(flag(enable));
}

void RecordingShellLock::enableTaskManager(bool enable)
{
    calls << QStringLiteral("enableTaskManager(%1)").arg(flag(enable));
}

void RecordingShellLock::enableTaskSwitching(bool enable)
{
    calls << QStringLiteral("enableTaskSwitching(%1)").arg(flag(enable));
}

void RecordingShellLock::enableCtrlAltDel(bool enable)
{
    calls << QStringLiteral("enableCtrlAltDel(%1)").arg(flag(enable));
}

// Not recorded: version queries do not show up in `calls`, so call lists stay the same whatever
// version a test sets.
int RecordingShellLock::majorVersion()
{
    return reportedVersion;
}

ShellLock::WindowId RecordingShellLock::findWindow(const QString &className,
                                                   const QString &windowName)
{
    calls << QStringLiteral("findWindow(%1,%2)").arg(className, windowName);
    // The tray window gets handle 101 and every other class gets 102. A test can then tell from
    // "showWindow(101,0)" or "enableAltTab2(102,false)" which window was meant.
    return className == QLatin1String("Shell_TrayWnd") ? 101 : 102;
}

void RecordingShellLock::showWindow(WindowId window, int cmd)
{
    calls << QStringLiteral("showWindow(%1,%2)").arg(window).arg(cmd);
}

bool RecordingScreenHold::engage(QWidget &)
{
    calls << QStringLiteral("engage");
    // engage always succeeds, whatever window it gets.
    held = true;
    return true;
}

void RecordingScreenHold::release()
{
    calls << QStringLiteral("release");
    // The call is logged first, and `held` stays true when it throws. The code under test can then
    // see that the screen is still held after a failed release.
    if (releaseFails)
        throw std::runtime_error("the screen hold cannot be released in this test");
    held = false;
}
