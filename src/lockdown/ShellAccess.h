#pragma once

#include "ShellLock.h"

class IniFile;

// Takes the shell away while the lock window stands and gives it back, minus the locks the
// settings keep, for a session.
class ShellAccess
{
public:
    ShellAccess(ShellLock &lock, const IniFile &settings);

    qint16 windowsMajorVersion();
    // true: taskbar and menu shown, every combination enabled; false: all taken away.
    void enableShellAccess(bool enable, ShellLock::WindowId lockWindow);
    // Re-applies the session's locks; a setting that does not convert throws
    // ConversionError at that option, the options before it staying applied.
    void applyLockOptions(ShellLock::WindowId lockWindow);

private:
    void taskbarStep(bool show);

    ShellLock &m_lock;
    const IniFile &m_settings;
};
