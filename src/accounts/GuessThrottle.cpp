/*
 * Counts consecutive failures and derives the wait from that count and the last failure's time.
 */
#include "GuessThrottle.h"

#include <algorithm>

qint64 GuessThrottle::waitMs(qint64 nowMs) const
{
    if (m_failures < FreeFailures)
        return 0;
    const int doublings = std::min(m_failures - FreeFailures, 6); // 64 s is past the longest
    // Example: with 5 failures there are 2 doublings, so the wait is 4000 ms after the last
    // failure.
    const qint64 wait = std::min(FirstWaitMs << doublings, LongestWaitMs);
    return std::max<qint64>(0, m_lastFailure + wait - nowMs);
}

void GuessThrottle::failed(qint64 nowMs)
{
    ++m_failures;
    m_lastFailure = nowMs;
}

void GuessThrottle::succeeded()
{
    m_failures = 0;
}
