#pragma once

#include <QtGlobal>

// Slows guessing at the login: after FreeFailures failed checks in a row (a wrong password,
// an unknown account, a wrong administrator password or quit word, which all end as an
// unknown account), each further check waits 1 s, doubling up to 60 s. A check that finds
// the pair resets it. Times are milliseconds of a monotonic clock.
class GuessThrottle
{
public:
    static constexpr int FreeFailures = 3;
    static constexpr qint64 FirstWaitMs = 1000;
    static constexpr qint64 LongestWaitMs = 60000;

    // How long the next check must wait at nowMs; 0 when it may run now.
    qint64 waitMs(qint64 nowMs) const;
    void failed(qint64 nowMs);
    void succeeded();
    int failuresInARow() const { return m_failures; }

private:
    int m_failures = 0;
    qint64 m_lastFailure = 0;
};
