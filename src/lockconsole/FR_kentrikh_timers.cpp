// The lock window's two timers: the idle tidy-up and action, and the watchdog supervision.
#include "FR_kentrikh.h"

#include "settings/Conversions.h"
#include "common/Logging.h"

#include <QLabel>
#include <QLineEdit>
#include <QTimer>

namespace {
// Window style 2 of the start call: minimised, with the focus.
constexpr qint32 kMinimizedWithFocus = 2;
// Reboot (2) plus force (4).
constexpr qint32 kForcedReboot = 6;

// One look at the watchdog companion, a failing step skipped. Returns what failed in this
// tick as one text, empty when nothing did, so that a cause that stays is said once.
QString superviseWatchdog(ProcessUtility *utility, const QString &programFolder)
{
    if (utility == nullptr)
        return QStringLiteral("no process utility");
    try {
        if (utility->FindProcess(QStringLiteral("vb6.exe")) != 0)
            return {};
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what()); // a failing first look skips the tick
    }

    QStringList failures;
    bool running = false;
    try {
        running = utility->FindProcess(QStringLiteral("watchdog.exe")) != 0;
    } catch (const std::exception &error) {
        failures << QString::fromUtf8(error.what());
    }
    if (!running) {
        // A failing StartMode skips the start as well.
        try {
            const qint32 mode = utility->StartMode();
            utility->StartProgram(programFolder + QStringLiteral("/watchdog.exe"), QString(), mode);
        } catch (const std::exception &error) {
            failures << QString::fromUtf8(error.what());
        }
    }
    return failures.join(QStringLiteral("; "));
}
} // namespace

void FR_kentrikh::Timer1_Timer()
{
    m_timer1->stop();
    m_text1->clear();
    m_text2->clear();
    m_label3->clear();
    coverScreen();
    raise();

    // From here on a failing step is skipped and the tick goes on.
    if (m_closeProgramsOnIdle || m_restartOnIdle) {
        try {
            m_idleTicks = Convert::checkedAdd(m_idleTicks, 1);
        } catch (const ConversionError &error) {
            qCWarning(lcLockConsole) << "Idle count:" << error.what();
        }
    }
    if (m_idleTicks >= m_idleTickLimit) {
        if (m_restartOnIdle) {
            try {
                requireUtility()->RestartSystem(kForcedReboot);
            } catch (const std::exception &error) {
                qCWarning(lcLockConsole) << "Idle restart failed:" << error.what();
            }
            // The timer stays off until the lock window is activated again.
            return;
        }
        if (m_closeProgramsOnIdle) {
            const QString program = m_services.programFolder + QStringLiteral("/CloseAllWindows.exe");
            try {
                requireUtility()->StartProgram(program, QString(), kMinimizedWithFocus);
            } catch (const std::exception &error) {
                qCWarning(lcLockConsole).noquote()
                    << "Cannot start" << program << ":" << QString::fromUtf8(error.what());
            }
        }
        m_idleTicks = 0;
    }
    m_timer1->start();
}

void FR_kentrikh::logWatchFailure(const QString &cause)
{
    // The tick runs every 300 ms: say each cause once, not three times a second.
    if (cause == m_lastWatchFailure)
        return;
    m_lastWatchFailure = cause;
    if (!cause.isEmpty())
        qCWarning(lcLockConsole).noquote() << "Watchdog supervision:" << cause;
}

void FR_kentrikh::WatchTimer_Timer()
{
    m_watchTimer->stop();
    logWatchFailure(superviseWatchdog(m_utility.get(), m_services.programFolder));
    m_watchTimer->start();
}
