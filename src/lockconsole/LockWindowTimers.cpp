// The lock window's two timers: the idle tidy-up and action, and the watchdog supervision.
#include "LockWindow.h"

#include "settings/Conversions.h"
#include "common/Logging.h"
#include "interaction/Balloon.h"
#include "interaction/TypedTextWipe.h"
#include "lockdown/SessionClients.h"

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
QString superviseWatchdog(ProcessUtility *utility, const QString &programFolder,
                          SessionClients &sessionClients, bool &vb6Running)
{
    if (utility == nullptr)
        return QStringLiteral("no process utility");
    try {
        const bool vb6 = utility->findProcess(QStringLiteral("vb6.exe")) != 0;
        if (vb6 != vb6Running) {
            // Said once each way: the tick comes every 300 ms.
            vb6Running = vb6;
            qCWarning(lcLockConsole) << (vb6 ? "vb6.exe runs: watchdog.exe is left alone"
                                             : "vb6.exe ended: watchdog.exe is kept running again");
        }
        if (vb6)
            return {};
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what()); // a failing first look skips the tick
    }

    QStringList failures;
    bool running = false;
    try {
        running = utility->findProcess(QStringLiteral("watchdog.exe")) != 0;
    } catch (const std::exception &error) {
        failures << QString::fromUtf8(error.what());
    }
    if (!running) {
        // A failing startMode skips the start as well.
        try {
            const qint32 mode = utility->startMode();
            sessionClients.keepCompanion(utility->startProgram(
                    programFolder + QStringLiteral("/watchdog.exe"), QString(), mode));
        } catch (const std::exception &error) {
            failures << QString::fromUtf8(error.what());
        }
    }
    return failures.join(QStringLiteral("; "));
}
} // namespace

void LockWindow::onIdleTimer()
{
    m_idleTimer->stop();
    wipeTypedText(*m_userNameField);
    wipeTypedText(*m_passwordField);
    m_messageLabel->clear();
    m_balloon->hide();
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
                requireUtility()->restartSystem(kForcedReboot);
            } catch (const std::exception &error) {
                qCWarning(lcLockConsole) << "Idle restart failed:" << error.what();
            }
            // The timer stays off until the lock window is activated again.
            return;
        }
        if (m_closeProgramsOnIdle) {
            const QString program = m_services.programFolder + QStringLiteral("/CloseAllWindows.exe");
            try {
                m_services.sessionClients.keepCompanion(
                        requireUtility()->startProgram(program, QString(), kMinimizedWithFocus));
            } catch (const std::exception &error) {
                qCWarning(lcLockConsole).noquote()
                    << "Cannot start" << program << ":" << QString::fromUtf8(error.what());
            }
        }
        m_idleTicks = 0;
    }
    m_idleTimer->start();
}

void LockWindow::logWatchFailure(const QString &cause)
{
    // The tick runs every 300 ms: say each cause once, not three times a second.
    if (cause == m_lastWatchFailure)
        return;
    m_lastWatchFailure = cause;
    if (!cause.isEmpty())
        qCWarning(lcLockConsole).noquote() << "Watchdog supervision:" << cause;
}

void LockWindow::onWatchTimer()
{
    m_watchTimer->stop();
    const QString failure = superviseWatchdog(m_utility.get(), m_services.programFolder,
                                              m_services.sessionClients, m_vb6Running);
    logWatchFailure(failure);
    // While watchdog.exe runs, a look every 300 ms would wake an idle lock three times a
    // second for nothing: its end starts the looks again. Not a look at once: a service being
    // stopped signals both of us, and our own SIGTERM must be seen before we start it again.
    ProgramEndWatch *endWatch = m_services.companionEndWatch;
    if (endWatch != nullptr && failure.isEmpty() && !m_vb6Running
        && endWatch->watch(QStringLiteral("watchdog.exe"), [this] { m_watchTimer->start(); }))
        return;
    m_watchTimer->start();
}

void LockWindow::stopWatchingCompanion()
{
    m_watchTimer->stop();
    if (m_services.companionEndWatch != nullptr)
        m_services.companionEndWatch->stop();
}
