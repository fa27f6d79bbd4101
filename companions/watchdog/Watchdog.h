#pragma once

#include "platform/process/ProcessUtility.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// Looks every interval whether a process with the client's image name runs and starts the
// client when none does. A client that keeps dying right after its start (more than
// kQuickDeathsTolerated times in a row) is started less often, up to kLongestDelay apart, so
// that a broken installation does not spin.
class Watchdog : public QObject
{
    Q_OBJECT

public:
    Watchdog(ProcessUtilityFactory factory, QString clientPath, std::chrono::milliseconds interval,
             QObject *parent = nullptr);

    void start();
    void tick();

    static constexpr std::chrono::milliseconds kLongestDelay {5000};
    static constexpr std::chrono::milliseconds kShortLife {5000};
    static constexpr int kQuickDeathsTolerated = 2;

private:
    void startClient(ProcessUtility &utility);

    ProcessUtilityFactory m_factory;
    QString m_clientPath;
    QString m_clientName;
    std::chrono::milliseconds m_interval;
    QTimer m_timer;
    QElapsedTimer m_sinceStart; // since our last start of the client
    QElapsedTimer m_sinceAttempt; // since our last attempt, to space out attempts
    int m_quickDeaths = 0;
    bool m_clientSeen = false;
    QString m_lastFailure;
};
