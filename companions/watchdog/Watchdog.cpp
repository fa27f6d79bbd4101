#include "Watchdog.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcWatchdog, "tollvane.watchdog")

Watchdog::Watchdog(ProcessUtilityFactory factory, QString clientPath,
                   std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent), m_factory(std::move(factory)), m_clientPath(std::move(clientPath)),
      m_clientName(QFileInfo(m_clientPath).fileName()), m_interval(interval)
{
    // Each period counts from the end of the previous tick.
    m_timer.setSingleShot(true);
    m_timer.setInterval(m_interval);
    connect(&m_timer, &QTimer::timeout, this, &Watchdog::tick);
}

void Watchdog::start()
{
    qCInfo(lcWatchdog).noquote() << "watching" << m_clientPath << "every" << m_interval.count()
                                 << "ms";
    tick();
}

void Watchdog::tick()
{
    try {
        std::unique_ptr<ProcessUtility> utility = m_factory();
        if (utility->FindProcess(m_clientName) > 0) {
            m_clientSeen = true;
        } else {
            if (m_clientSeen && m_sinceStart.isValid()) {
                // The client we started has gone again: count how quickly.
                m_quickDeaths = m_sinceStart.elapsed() < kShortLife.count() ? m_quickDeaths + 1 : 0;
            }
            m_clientSeen = false;
            // The first restarts come at once; only a client that keeps dying within seconds of
            // its start is tried less and less often.
            const int doublings = std::clamp(m_quickDeaths - kQuickDeathsTolerated, 0, 8);
            const auto delay = std::min<std::chrono::milliseconds>(m_interval * (1LL << doublings),
                                                                   kLongestDelay);
            if (doublings == 0 || !m_sinceAttempt.isValid()
                || m_sinceAttempt.elapsed() >= delay.count())
                startClient(*utility);
        }
    } catch (const ProcessError &error) {
        const QString failure = QString::fromLocal8Bit(error.what());
        if (failure != m_lastFailure)
            qCWarning(lcWatchdog).noquote()
                    << "cannot look for" << m_clientName << ":" << failure << "- trying again";
        m_lastFailure = failure;
    }
    m_timer.start();
}

void Watchdog::startClient(ProcessUtility &utility)
{
    m_sinceAttempt.start();
    try {
        const qint32 pid = utility.StartProgram(m_clientPath, QString(), utility.StartMode());
        m_sinceStart.start();
        m_clientSeen = true;
        m_lastFailure.clear();
        qCWarning(lcWatchdog).noquote()
                << m_clientName << "was not running; started it again, pid" << pid;
    } catch (const ProcessError &error) {
        // One line per cause: a missing client would otherwise fill the journal every 300 ms.
        const QString failure = QString::fromLocal8Bit(error.what());
        if (failure != m_lastFailure)
            qCWarning(lcWatchdog).noquote() << failure << "- trying again";
        m_lastFailure = failure;
    }
}
