/*
 * Keeps one client process alive. It adopts the oldest running copy or starts one, and watches it
 * through a pid fd. When the client ends, the ScreenCover holds the screen first, and the client
 * is then restarted at once, or after a doubling delay while it keeps dying before it is sound.
 * Adopted clients and clients that held their lock count as sound. A timer kills a client found
 * stopped on two looks kStopLimit apart. Failures are logged once per distinct message.
 */
#include "Watchdog.h"

#include "ScreenCover.h"
#include "WatchdogLog.h"
#include "platform/process/ProcessTable.h"

#include <QFileInfo>
#include <QSocketNotifier>

#include <signal.h>

#include <algorithm>
#include <cstring>

// Defines the lcWatchdog category that ScreenCover also logs to.
Q_LOGGING_CATEGORY(lcWatchdog, "tollvane.watchdog")

Watchdog::Watchdog(ProcessUtilityFactory factory, ClientIdentity identity, ScreenCover *cover,
                   std::chrono::milliseconds retryInterval, QObject *parent)
    : QObject(parent), m_factory(std::move(factory)), m_identity(std::move(identity)),
      m_clientName(QFileInfo(m_identity.executable()).fileName()), m_cover(cover),
      m_retryInterval(retryInterval)
{
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, &Watchdog::adoptOrStart);
    m_stopTimer.setSingleShot(true);
    connect(&m_stopTimer, &QTimer::timeout, this, &Watchdog::checkStopped);
    if (m_cover)
        connect(m_cover, &ScreenCover::clientLockChanged, this, &Watchdog::onClientLockChanged);
}

Watchdog::~Watchdog() = default;

void Watchdog::start()
{
    qCInfo(lcWatchdog).noquote() << "watching" << m_identity.executable() << "run by uid"
                                 << m_identity.uid();
    adoptOrStart();
}

void Watchdog::adoptOrStart()
{
    // The client that started us runs already: supervise that one rather than start another.
    try {
        const std::vector<pid_t> running = m_identity.findRunning();
        if (!running.empty()) {
            if (running.size() > 1)
                qCWarning(lcWatchdog) << running.size() << "clients run; supervising the oldest";
            qCInfo(lcWatchdog) << "supervising the running client, pid" << running.front();
            // An adopted client counts as sound from the start, so its death never raises
            // m_quickDeaths.
            supervise(running.front(), true);
            return;
        }
    } catch (const ProcessError &error) {
        logFailure(QString::fromLocal8Bit(error.what()));
    }
    startClient();
}

void Watchdog::startClient()
{
    try {
        std::unique_ptr<ProcessUtility> utility = m_factory();
        const pid_t pid = utility->startProgram(m_identity.executable(), QString(),
                                                utility->startMode());
        // Cleared after a success so that the next failure is logged even when its text repeats
        // the earlier one.
        m_lastFailure.clear();
        qCWarning(lcWatchdog).noquote()
                << m_clientName << "was not running; started it again, pid" << pid;
        supervise(pid, false);
    } catch (const ProcessError &error) {
        logFailure(QString::fromLocal8Bit(error.what()));
        m_startTimer.start(m_retryInterval);
    }
}

void Watchdog::supervise(pid_t pid, bool sound)
{
    m_client = PidFd(pid);
    m_clientSound = sound;
    m_clientAge.start();
    // Fresh stop and lock state for the new pid; m_clientLocked is false here, so the first stop
    // check below waits kStopCheck.
    m_seenStopped = false;
    m_clientLocked = false;
    delete m_notifier;
    m_notifier = nullptr;
    if (m_cover)
        m_cover->setClient(pid);
    if (!m_client.isValid()) {
        // ESRCH means the process is already gone; its end is handled from the event loop, so that
        // supervise and its caller return first.
        if (m_client.error() == ESRCH) {
            // Ended before we could hold it: the same as ending right after.
            QTimer::singleShot(0, this, &Watchdog::onClientEnded);
        } else {
            logFailure(QStringLiteral("cannot watch pid %1: %2")
                               .arg(pid)
                               .arg(QString::fromLocal8Bit(std::strerror(m_client.error()))));
            m_startTimer.start(m_retryInterval);
        }
        return;
    }
    m_notifier = new QSocketNotifier(m_client.fd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Watchdog::onClientEnded);
    m_stopTimer.start(m_clientLocked ? kStopCheckLocked : kStopCheck);
}

void Watchdog::onClientEnded()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // deleteLater, not delete: this slot may be running from that notifier's own activated
        // signal.
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    m_stopTimer.stop();
    // The screen first: everything else can wait a millisecond.
    if (m_cover)
        m_cover->coverAndHold();

    const qint64 lived = m_clientAge.elapsed();
    // Without a cover no lock is ever reported, so a life of at least kShortLife also counts as
    // sound.
    const bool sound = m_clientSound || (!m_cover && lived >= kShortLife.count());
    m_quickDeaths = sound ? 0 : m_quickDeaths + 1;
    qCWarning(lcWatchdog).noquote()
            << QStringLiteral("%1 pid %2 ended, %3 ms after we began to watch it%4")
                       .arg(m_clientName)
                       .arg(m_client.pid())
                       .arg(lived)
                       .arg(sound ? QString()
                                  : QStringLiteral(", before it held keyboard and pointer"));
    m_client = PidFd();

    // The first restarts come at once; only a client that keeps dying before it ever locked
    // is tried less and less often.
    const int doublings = std::clamp(m_quickDeaths - kQuickDeathsTolerated, 0, 8);
    if (doublings == 0) {
        startClient();
        return;
    }
    // Example: with retryInterval 1000 ms and m_quickDeaths three past kQuickDeathsTolerated,
    // doublings is 3 and the next start waits 8000 ms, capped at kLongestDelay; the clamp keeps
    // the factor at 256 or less.
    const auto delay = std::min<std::chrono::milliseconds>(m_retryInterval * (1LL << doublings),
                                                           kLongestDelay);
    m_startTimer.start(delay);
}

void Watchdog::onClientLockChanged(bool held)
{
    // Once the client has held its lock, it stays sound for the rest of its life, even after a
    // session begins.
    m_clientSound = m_clientSound || held;
    m_clientLocked = held;
    // A session begins: look at the client often from now on.
    if (!held && !m_seenStopped && m_stopTimer.isActive())
        m_stopTimer.start(kStopCheck);
}

void Watchdog::checkStopped()
{
    char state = 0;
    unsigned long long startTime = 0;
    if (!m_client.isValid() || !ProcessTable::readStatus(m_client.pid(), &state, &startTime))
        return; // ending: the pid fd says so in a moment
    // 'T' marks a stopped process and 't' one stopped by a tracer, as Linux reports the state.
    const bool stopped = state == 'T' || state == 't';
    if (stopped && m_seenStopped) {
        // Two looks kStopLimit apart both found it stopped.
        qCWarning(lcWatchdog).noquote() << m_clientName << "pid" << m_client.pid()
                                        << "is stopped for more than" << kStopLimit.count()
                                        << "ms; killing it";
        // Only killed here: its end reaches onClientEnded through the pid fd, which restarts it.
        m_client.sendSignal(SIGKILL);
        return;
    }
    m_seenStopped = stopped;
    // A first stopped look schedules the confirming look kStopLimit later. A running look clears
    // the flag and returns to kStopCheckLocked while the client holds its lock, or to kStopCheck
    // otherwise.
    m_stopTimer.start(stopped ? kStopLimit : m_clientLocked ? kStopCheckLocked : kStopCheck);
}

void Watchdog::logFailure(const QString &failure)
{
    // One line per cause: a missing client would otherwise fill the journal.
    if (failure != m_lastFailure)
        qCWarning(lcWatchdog).noquote() << failure << "- trying again";
    m_lastFailure = failure;
}
