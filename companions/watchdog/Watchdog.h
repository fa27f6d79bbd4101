#pragma once

#include "platform/process/ClientIdentity.h"
#include "platform/process/PidFd.h"
#include "lockdown/ProcessUtility.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QSocketNotifier;
class ScreenCover;

// Keeps one lock client running. It supervises the client it started, or the one it found
// running (by identity, never by name), through a pid file descriptor that wakes it the moment
// the client ends; then the cover (when there is a display) takes the screen and the client
// is started again at once. Only a client that keeps dying before it ever held keyboard and
// pointer (more than kQuickDeathsTolerated times in a row) is started less often, up to
// kLongestDelay apart, so that a broken installation does not spin. A client stopped (SIGSTOP)
// for more than kStopLimit during a session is killed, and so restarted (at the lock window
// within kStopCheckLocked plus kStopLimit).
class Watchdog : public QObject
{
    Q_OBJECT

public:
    // cover may be null (no display): then a client that lived kShortLife counts as sound.
    Watchdog(ProcessUtilityFactory factory, ClientIdentity identity, ScreenCover *cover,
             std::chrono::milliseconds retryInterval, QObject *parent = nullptr);
    ~Watchdog() override;

    void start();

    static constexpr std::chrono::milliseconds kLongestDelay {5000};
    static constexpr std::chrono::milliseconds kShortLife {5000};
    static constexpr std::chrono::milliseconds kStopLimit {1000};
    static constexpr std::chrono::milliseconds kStopCheck {500};
    // While the client holds its lock a stop harms no session (its lock window and grabs
    // stay): it is looked at seldom, so that an idle lock wakes no one.
    static constexpr std::chrono::milliseconds kStopCheckLocked {5000};
    static constexpr int kQuickDeathsTolerated = 2;

private:
    void adoptOrStart();
    void startClient();
    void supervise(pid_t pid, bool sound);
    void onClientEnded();
    void checkStopped();
    void onClientLockChanged(bool held);
    void logFailure(const QString &failure);

    ProcessUtilityFactory m_factory;
    ClientIdentity m_identity;
    QString m_clientName;
    ScreenCover *m_cover;
    std::chrono::milliseconds m_retryInterval;

    PidFd m_client;
    QSocketNotifier *m_notifier = nullptr;
    bool m_clientSound = false; // held keyboard and pointer (or was found running)
    QElapsedTimer m_clientAge;
    int m_quickDeaths = 0;
    QTimer m_startTimer; // a failed or postponed start
    QTimer m_stopTimer; // looks at the client's state
    bool m_seenStopped = false;
    bool m_clientLocked = false; // holds keyboard and pointer now
    QString m_lastFailure;
};
