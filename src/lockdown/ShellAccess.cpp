/*
 * Drives ShellLock to take shell access away or give it back. taskbarStep shows or hides the
 * taskbar and start button. enableShellAccess switches every key combination together.
 * applyLockOptions disables only the combinations whose settings equal 1, for the session.
 */
#include "ShellAccess.h"

#include "settings/Conversions.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

namespace {

// On the version that hid its taskbar through plain windows, those windows are shown and
// hidden directly instead of through the library's taskbar operations.
constexpr qint16 kWindowTaskbarVersion = 6;

bool lockOptionIsOne(const IniFile &settings, const SettingKey &key)
{
    // Compared as a number, so any text that converts to exactly 1 counts.
    return Convert::toDouble(Settings::read(settings, key)) == 1.0;
}

} // namespace

ShellAccess::ShellAccess(ShellLock &lock, const IniFile &settings)
    : m_lock(lock), m_settings(settings)
{
}

qint16 ShellAccess::windowsMajorVersion()
{
    return static_cast<qint16>(m_lock.majorVersion());
}

void ShellAccess::taskbarStep(bool show)
{
    if (windowsMajorVersion() == kWindowTaskbarVersion) {
        const auto taskbar = m_lock.findWindow(QStringLiteral("Shell_TrayWnd"), QString());
        const auto startButton =
            m_lock.findWindow(QStringLiteral("Button"), QStringLiteral("Start"));
        // A window that findWindow did not find is 0, and showWindow then does nothing.
        const int cmd = show ? 1 : 0;
        m_lock.showWindow(taskbar, cmd);
        m_lock.showWindow(startButton, cmd);
    } else {
        m_lock.showStartButton(show);
        m_lock.showTaskbar(show);
    }
}

void ShellAccess::enableShellAccess(bool enable, ShellLock::WindowId lockWindow)
{
    taskbarStep(enable);
    m_lock.enableAltTab1(enable);
    m_lock.enableAltTab2(lockWindow, enable);
    m_lock.enableTaskManager(enable);
    // The order depends on the direction: Ctrl-Alt-Del is enabled before task switching and
    // disabled after it.
    if (enable) {
        m_lock.enableCtrlAltDel(enable);
        m_lock.enableTaskSwitching(enable);
    } else {
        m_lock.enableTaskSwitching(enable);
        m_lock.enableCtrlAltDel(enable);
    }
}

void ShellAccess::applyLockOptions(ShellLock::WindowId lockWindow)
{
    // A true TaskBarStart keeps the taskbar and start button hidden during the session.
    taskbarStep(!Convert::toBoolean(Settings::read(m_settings, Settings::TaskBarStart)));
    if (lockOptionIsOne(m_settings, Settings::AltTab)) {
        m_lock.enableAltTab1(false);
        m_lock.enableAltTab2(lockWindow, false);
    }
    if (lockOptionIsOne(m_settings, Settings::CtrlAltDel))
        m_lock.enableCtrlAltDel(false);
    if (lockOptionIsOne(m_settings, Settings::CtrlEsc)) {
        m_lock.enableTaskSwitching(false);
        m_lock.enableTaskManager(false);
    }
}
